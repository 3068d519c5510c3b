// Fuzz target: pbmplain's reading of a PBM bitmap.
//
// Two kinds of input, picked by the first byte:
// - a bitmap built from the fuzz data (width up to 40, height up to 20),
//   written plain or raw the way the fuzz data says (white space of every
//   kind, comments, pixels with or without blanks, padding bits set): it
//   must be read back to exactly those pixels and written exactly as
//   worked out here;
// - arbitrary bytes: the read either fails with no output, or succeeds and
//   its output is laid out in the one form spritegen reads and gives the
//   same bitmap written again (and read again by pbmplain itself, when it
//   holds a few thousand pixels at most).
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

// The lines of an output, every one ended with CR LF.  A check of the
// output alone, byte by byte: nothing in it to steer the fuzzer by.
FUZZ_MODEL size_t crlflines(const std::string& text) {
  size_t lines = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      check(i > 0 && text[i - 1] == '\r', "CR LF");
      ++lines;
    }
  }
  return lines;
}

// The output read in the one form pbmplain writes: the two header lines,
// "W H", then each row's pixels as 0 or 1 with one blank between them,
// every line ended with CR LF, nothing after the last row.  False for
// anything else.  The target's own reading, byte by byte of the output:
// nothing in it to steer the fuzzer by.
FUZZ_MODEL bool plainform(const std::string& text, pbmplain::bitmap& image) {
  static const std::string head = "P1\r\n# converted by pbmplain\r\n";
  if (text.compare(0, head.size(), head) != 0) return false;
  size_t at = head.size();
  auto number = [&](int32_t& v, char after) {
    v = 0;
    const size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && v <= pbmplain::largest)
      v = v * 10 + (text[at++] - '0');
    if (at == from || text[from] == '0' || v > pbmplain::largest) return false;
    return at < text.size() && text[at++] == after;
  };
  if (!number(image.width, ' ') || !number(image.height, '\r')) return false;
  if (at >= text.size() || text[at++] != '\n') return false;
  image.bits.assign(image.rowbytes() * static_cast<size_t>(image.height), 0);
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      if (x > 0 && (at >= text.size() || text[at++] != ' ')) return false;
      if (at >= text.size() || (text[at] != '0' && text[at] != '1')) return false;
      if (text[at++] == '1')
        image.bits[static_cast<size_t>(y) * image.rowbytes() + static_cast<size_t>(x) / 8] |=
            static_cast<uint8_t>(0x80 >> (x % 8));
    }
    if (text.compare(at, 2, "\r\n") != 0) return false;
    at += 2;
  }
  return at == text.size();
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
  pbmplain::bitmap image;
  check(plainform(text, image), "the output in the one plain form");
  // Read again by pbmplain itself.  Only for an output of at most a few
  // thousand pixels: its reading of a large one runs the same loops over
  // more rows, and their traced comparisons would take most of the run.
  if (text.size() <= 8192) {
    std::istringstream again(text);
    pbmplain::bitmap reread;
    const pbmplain::readresult r = pbmplain::readpbm(again, reread);
    check(r.ok && !r.more, "the output is read again");
    check(reread.width == image.width && reread.height == image.height && reread.bits == image.bits,
          "read again to the same bitmap");
  }
  std::ostringstream twice;
  check(pbmplain::writeplain(image, twice) && twice.str() == text, "the same bitmap again");
  check(crlflines(text) == 3 + static_cast<size_t>(image.height), "one line per row");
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
