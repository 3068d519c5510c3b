// Fuzz target: spritegen's bitmap reading and typed names.
//
// Two kinds of input, picked by the first byte:
// - a well-formed plain PBM built from the fuzz data (any width up to 40,
//   height up to 20, pixel values 0, 1 and others, written as the fuzz data
//   says, a magic that may not be P1) named by a fuzzed list of typed lines
//   (good names, long names, missing names, empty lines, CR LF): the listing
//   must be exactly the one worked out here;
// - arbitrary bytes as the PBM and arbitrary typed names: the run must end
//   with a listing of the right shape (the size line's row count, CR LF
//   everywhere, the closing line), or, when its listing passes 4 MB (a
//   declared size of up to 32767 x 32767), stop with the write-failure
//   status once the output refuses more.
// Either way the bitmaps, files on a disk in memory, stay as they were and
// no file is made.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzsupport.h"
#include "spritegen.h"

using fuzzsupport::check;
using fuzzsupport::endswith;
using fuzzsupport::startswith;

namespace {

// The lines of the text, as views into it (a listing of megabytes has
// hundreds of thousands of them: a string each cost more than the run).
// Every line feed must end a CR LF, and the text must end with one.
std::vector<std::string_view> splitcrlf(const std::string& text) {
  std::vector<std::string_view> lines;
  lines.reserve(text.size() / 8);
  const char* const start = text.data();
  const char* const end = start + text.size();
  const char* at = start;
  while (at < end) {
    const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    check(lf != nullptr, "listing ends with CR LF");
    check(lf > start && lf[-1] == '\r', "no bare line feed");
    lines.emplace_back(at, static_cast<std::size_t>(lf - 1 - at));
    at = lf + 1;
  }
  return lines;
}

void structured(FuzzedDataProvider& in, bool tank, kitio::memorydisk& disk) {
  const int w = in.ConsumeIntegralInRange<int>(0, 40);
  const int h = in.ConsumeIntegralInRange<int>(0, 20);
  const int magic = in.ConsumeIntegralInRange<int>(0, 3);
  const char* magics[] = {"P1", "p1", "P4", "X"};
  std::string pbm = std::string(magics[magic]) + (in.ConsumeBool() ? "\r\n" : "\n") + "# made by the fuzzer\n" +
                    std::to_string(w) + " " + std::to_string(h) + "\n";
  std::vector<std::vector<int>> pix(h, std::vector<int>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int kind = in.ConsumeIntegralInRange<int>(0, 9);
      int v = kind < 4 ? 0 : kind < 8 ? 1 : kind == 8 ? 2 : -3;
      pix[y][x] = v;
      pbm += (kind == 7 ? "01" : std::to_string(v));
      pbm += in.ConsumeBool() ? " " : (in.ConsumeBool() ? "\t" : "\n");
    }
  }
  disk.put("b.pbm", pbm);
  disk.put("sprite_long_name.pbm", pbm);

  const char* choices[] = {"b.pbm", "sprite_long_name.pbm", "missing.pbm", ""};
  std::string typed;
  std::vector<int> picks;
  const int n = in.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < n; ++i) {
    int pick = in.ConsumeIntegralInRange<int>(0, 3);
    picks.push_back(pick);
    typed += choices[pick];
    typed += in.ConsumeBool() ? "\r\n" : "\n";
  }

  // The listing, worked out here.
  std::string want = ";;pbm converter\r\n";
  int count = 0;
  bool missing = false;
  const int xbytes = w / 8 + (w % 8 != 0 ? 1 : 0);
  for (int pick : picks) {
    if (pick == 3) continue;
    std::string name = choices[pick];
    want += ";;picture '" + name + "'\r\n";
    if (pick == 2) {
      want += ";;could not open '" + name + "'\r\n";
      missing = true;
      continue;
    }
    std::string label = pick == 0 ? "b" : "sprite_l";
    if (tank) want += label + "type  =" + std::to_string(count++) + "\r\n";
    want += "actor" + label + ":\r\n";
    if (tank) want += "   .db " + label + "type   ;type\r\n";
    want += std::string(tank ? "" : ";;;;") + "   .db " + std::to_string(w) + "," + std::to_string(xbytes) + "," +
            std::to_string(h) + " ;xsize,xbytes,ylines\r\n";
    for (int y = 0; y < h; ++y) {
      want += "   .db ";
      int x = 0;
      for (; x < w; ++x) {
        if (x > 0 && x % 8 == 0) want += "b, ";
        want += std::to_string(pix[y][x]);
      }
      for (; x % 8 != 0; ++x) want += '0';
      want += "b\r\n";
    }
    want += ";;end '" + name + "'\r\n";
  }
  want += ";;end pbm converter\r\n";

  std::istringstream names(typed);
  std::ostringstream out, err;
  int status;
  {
    kitio::usedisk use(disk);
    status = spritegen::run(tank ? std::vector<std::string>{"t"} : std::vector<std::string>{},
                            kitio::localstreams(names, out, err));
  }
  check(out.str() == want, "listing of a well-formed bitmap");
  check(disk.names() == std::vector<std::string>({"b.pbm", "sprite_long_name.pbm"}) &&
            fuzzsupport::filebytes(disk, "b.pbm") == pbm &&
            fuzzsupport::filebytes(disk, "sprite_long_name.pbm") == pbm,
        "bitmaps intact, nothing made");
  check(status == (missing ? 1 : 0), "status 1 exactly when a name could not be opened");
  check(err.str().find("numbers missing") == std::string::npos, "no missing numbers");
  bool opened = false;
  for (int p : picks) opened |= p == 0 || p == 1;
  bool warned = err.str().find("Input file might not be of correct type.") != std::string::npos;
  check(warned == (opened && magic >= 2), "magic warning exactly for a first line without P1");
}

// The listing's shape: its first and last lines, and for every converted
// file the size line's row count of rows, then the end line.
void checkshape(const std::string& text) {
  std::vector<std::string_view> l = splitcrlf(text);
  check(l.size() >= 2 && l.front() == ";;pbm converter" && l.back() == ";;end pbm converter", "start and end");
  // Every converted file: the size line's row count of rows, then the end line.
  for (std::size_t i = 0; i < l.size(); ++i) {
    const std::string_view s = l[i];
    // The size line (a typed name in a picture line may hold the same words).
    std::size_t at = startswith(s, ";;;;   .db ") ? 4 : startswith(s, "   .db ") ? 0 : std::string::npos;
    if (at == std::string::npos || !endswith(s, " ;xsize,xbytes,ylines")) continue;
    int xs = 0, xb = 0, ys = 0;
    const std::string sizes(s.substr(at + 7));
    check(sscanf(sizes.c_str(), "%d,%d,%d", &xs, &xb, &ys) == 3, "size line");
    if (xs >= 0) check(xb == (xs + 7) / 8, "bytes per row");
    int rows = ys > 0 ? ys : 0;
    check(i + rows + 1 < l.size(), "all rows present");
    for (int r = 1; r <= rows; ++r) {
      const std::string_view row = l[i + r];
      check(startswith(row, "   .db ") && row.back() == 'b', "pixel row");
      if (xs > 0) {
        // One group per byte: a "b, " between each two.
        std::size_t groups = 1;
        for (std::size_t p = 0; p + 3 <= row.size(); ++p)
          if (row[p] == 'b' && row[p + 1] == ',' && row[p + 2] == ' ') ++groups, p += 2;
        check(groups == static_cast<std::size_t>(xb), "one group per byte");
      } else {
        check(row.size() == 8 && startswith(row, "   .db b"), "row of width 0");
      }
    }
    check(startswith(l[i + rows + 1], ";;end '"), "end line after the rows");
    i += rows + 1;
  }
}

void arbitrary(FuzzedDataProvider& in, bool tank, kitio::memorydisk& disk) {
  std::string typed = in.ConsumeRandomLengthString(400);
  std::string pbm = in.ConsumeRemainingBytesAsString();
  disk.put("b.pbm", pbm);
  typed += "\nb.pbm\n";
  std::istringstream names(typed);
  static std::string kept;  // standard output, refusing more than 4 MB
  fuzzsupport::keptbuf buf(kept, 4u << 20);
  std::ostream out(&buf);
  std::ostringstream err;
  int status;
  {
    kitio::usedisk use(disk);
    status = spritegen::run(tank ? std::vector<std::string>{"T"} : std::vector<std::string>{},
                            kitio::localstreams(names, out, err));
  }
  check(disk.names() == std::vector<std::string>{"b.pbm"} && fuzzsupport::filebytes(disk, "b.pbm") == pbm,
        "bitmap intact, nothing made");
  if (buf.full()) {
    check(status == 2, "a listing that cannot be written: status 2");
    check(err.str().find("Error writing the sprite listing to standard output.") != std::string::npos,
          "write failure reported");
    return;
  }
  check(status == 0 || status == 1, "status 0 or 1");
  checkshape(buf.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzedDataProvider in(data + 1, size - 1);
  // The bitmaps are files on a disk in memory.
  fuzzsupport::inputdisk disk;
  if (data[0] & 2) {
    structured(in, (data[0] & 1) != 0, *disk);
  } else {
    arbitrary(in, (data[0] & 1) != 0, *disk);
  }
  return 0;
}
