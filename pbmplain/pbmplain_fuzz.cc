// Fuzz target: pbmplain's reading of a PBM bitmap.
//
// Two kinds of input, picked by the first byte:
// - a bitmap built from the fuzz data (width up to 40, height up to 20),
//   written plain or raw the way the fuzz data says (white space of every
//   kind, comments, pixels with or without blanks, padding bits set): it
//   must be read back to exactly those pixels and written exactly as
//   worked out here;
// - arbitrary bytes: the read either fails with no output, or succeeds and
//   its output, read again, gives the same bitmap, laid out in the one form
//   spritegen reads.
#include <fuzzer/FuzzedDataProvider.h>

#include <sstream>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "pbmplain.h"

using fuzzsupport::check;

namespace {

std::string white(FuzzedDataProvider& fdp) {
  static const char* const pieces[] = {" ", "\n", "\t", "\r\n", "\r", "\v", "\f", "  ",
                                       "# comment\n", "#\r", " # x #\n"};
  std::string s = pieces[fdp.ConsumeIntegralInRange<size_t>(0, 10)];
  if (fdp.ConsumeBool()) s += pieces[fdp.ConsumeIntegralInRange<size_t>(0, 10)];
  return s;
}

std::string expected(int width, int height, const std::vector<int>& px) {
  std::string s = "P1\r\n# converted by pbmplain\r\n" + std::to_string(width) + " " +
                  std::to_string(height) + "\r\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (x > 0) s += ' ';
      s += static_cast<char>('0' + px[static_cast<size_t>(y * width + x)]);
    }
    s += "\r\n";
  }
  return s;
}

void structured(FuzzedDataProvider& fdp) {
  const int width = fdp.ConsumeIntegralInRange<int>(1, 40);
  const int height = fdp.ConsumeIntegralInRange<int>(1, 20);
  const bool raw = fdp.ConsumeBool();
  std::vector<int> px(static_cast<size_t>(width * height));
  for (int& p : px) p = fdp.ConsumeBool() ? 1 : 0;
  std::string in = raw ? "P4" : "P1";
  in += white(fdp) + std::to_string(width) + white(fdp) + std::to_string(height);
  if (raw) {
    in += static_cast<char>(" \n\t\r"[fdp.ConsumeIntegralInRange<int>(0, 3)]);
    for (int y = 0; y < height; ++y) {
      const uint8_t pad = fdp.ConsumeIntegral<uint8_t>();
      for (int k = 0; k < (width + 7) / 8; ++k) {
        uint8_t b = 0;
        for (int i = 0; i < 8; ++i) {
          const int x = 8 * k + i;
          const int bit = x < width ? px[static_cast<size_t>(y * width + x)] : (pad >> i) & 1;
          b = static_cast<uint8_t>(b << 1 | bit);
        }
        in += static_cast<char>(b);
      }
    }
  } else {
    in += white(fdp);  // a digit right after the height would belong to it
    for (int p : px) {
      if (fdp.ConsumeBool()) in += white(fdp);
      in += static_cast<char>('0' + p);
    }
  }
  if (fdp.ConsumeBool()) in += white(fdp);
  std::istringstream s(in);
  pbmplain::bitmap image;
  const pbmplain::readresult r = pbmplain::readpbm(s, image);
  check(r.ok && !r.more, "a well-formed bitmap is read");
  std::ostringstream out;
  check(pbmplain::writeplain(image, out), "written");
  check(out.str() == expected(width, height, px), "the pixels as built");
}

void arbitrary(const std::string& data) {
  std::istringstream in(data), nothing;
  std::ostringstream out, err;
  const int status = pbmplain::run({}, kitio::localstreams(in, out, err));
  if (status != pbmplain::statusdone) {
    check(status == pbmplain::statusinput, "a bad bitmap is an input failure");
    check(out.str().empty(), "nothing written for a bad bitmap");
    check(err.str().rfind("pbmplain: standard input ", 0) == 0, "the message names the input");
    return;
  }
  const std::string text = out.str();
  check(text.rfind("P1\r\n# converted by pbmplain\r\n", 0) == 0, "the two header lines");
  std::istringstream again(text);
  pbmplain::bitmap image;
  const pbmplain::readresult r = pbmplain::readpbm(again, image);
  check(r.ok && !r.more, "the output is read again");
  std::ostringstream twice;
  check(pbmplain::writeplain(image, twice) && twice.str() == text, "the same bitmap again");
  // One line per row after the three header lines, every line in CR LF.
  size_t lines = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      check(i > 0 && text[i - 1] == '\r', "CR LF");
      ++lines;
    }
  }
  check(lines == 3 + static_cast<size_t>(image.height), "one line per row");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    FuzzedDataProvider fdp(data + 1, size - 1);
    structured(fdp);
  } else {
    arbitrary(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  }
  return 0;
}
