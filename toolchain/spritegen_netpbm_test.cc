// spritegen on bitmaps made by netpbm, its listing through the real
// assembler. netpbm writes raw PBM (pbmmake, pbmtext) and, through
// pnmtoplainpnm, plain PBM without a comment line after the magic and without
// blanks between the pixels; each file is brought to the form spritegen
// reads with pbmplain, as a user does. The assembled bytes must be, per
// sprite, (with the t switch) the type number, width, bytes per row and
// height, then the pixel rows, eight pixels to a byte, leftmost in the top
// bit.
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "toolchain.h"

using testsupport::run;
using testsupport::show;
using toolchain::assemble;
using toolchain::rewritebinary;
using toolchain::shell;

namespace {

struct netpbmbitmap {
  std::string name;     // file name given to spritegen
  std::string plain;    // pnmtoplainpnm's output
  std::string spaced;   // after pbmplain
  int width = 0, height = 0;
  std::vector<int> pixels;
};

// netpbm's plain PBM read independently of spritegen: magic, width, height,
// then one digit per pixel, white space and comments skipped.
void parseplain(netpbmbitmap& b) {
  std::istringstream in(b.plain);
  std::string magic;
  in >> magic >> b.width >> b.height;
  ASSERT_EQ(magic, "P1");
  char c;
  while (in.get(c)) {
    if (c == '#') {
      std::string rest;
      std::getline(in, rest);
    } else if (c == '0' || c == '1') {
      b.pixels.push_back(c - '0');
    }
  }
  ASSERT_EQ(b.pixels.size(), static_cast<size_t>(b.width) * static_cast<size_t>(b.height));
}

// Makes a bitmap with a netpbm pipeline (writing raw.pbm), takes it through
// pnmtoplainpnm (for an independent reading of its pixels) and the raw file
// through pbmplain.
netpbmbitmap netpbm(const std::string& name, const std::string& make) {
  netpbmbitmap b;
  b.name = name;
  auto r = shell(make + " > raw.pbm && pnmtoplainpnm raw.pbm > plain.pbm && '" +
                 testsupport::program("pbmplain") + "' raw.pbm > spaced.pbm");
  EXPECT_EQ(r.status, 0) << r.err;
  b.plain = r.files["plain.pbm"];
  b.spaced = r.files["spaced.pbm"];
  parseplain(b);
  return b;
}

std::string rows(const netpbmbitmap& b) {
  std::string out;
  const int xbytes = (b.width + 7) / 8;
  for (int y = 0; y < b.height; ++y) {
    for (int k = 0; k < xbytes; ++k) {
      unsigned v = 0;
      for (int i = 0; i < 8; ++i) {
        int x = 8 * k + i;
        v = (v << 1) | (x < b.width ? static_cast<unsigned>(b.pixels[y * b.width + x]) : 0u);
      }
      out += static_cast<char>(v);
    }
  }
  return out;
}

std::string labelname(const std::string& file) {
  return file.substr(0, std::min(file.find('.'), size_t{8}));
}

}  // namespace

#define REQUIRE_NETPBM()                                   \
  do {                                                     \
    KIT_REQUIRE_PROGRAM("pbmmake", "netpbm");              \
    KIT_REQUIRE_PROGRAM("pbmtext", "netpbm");              \
    KIT_REQUIRE_PROGRAM("pnmtoplainpnm", "netpbm");        \
    REQUIRE_KIT_PROGRAM("pbmplain");                       \
  } while (0)

TEST(SpritegenWithNetpbm, ConvertedBitmapsAssembleToTheirPixels) {
  REQUIRE_ASSEMBLER();
  REQUIRE_NETPBM();
  REQUIRE_KIT_PROGRAM("spritegen");
  const std::vector<netpbmbitmap> bitmaps = {
      netpbm("BLANK.PBM", "pbmmake -white 8 2"),
      netpbm("BLOCK.PBM", "pbmmake -black 16 3"),
      netpbm("GRAY.PBM", "pbmmake -gray 10 5"),
      netpbm("DOT.PBM", "pbmmake -black 1 1"),
      netpbm("HI.PBM", "pbmtext Hi"),
      // Wider than the 70 columns at which netpbm breaks plain rows.
      netpbm("GREETING.PBM", "pbmtext 'Hello, calculator'"),
      netpbm("LONGNAMES.PBM", "pbmmake -gray 9 2"),
  };
  ASSERT_GT(bitmaps[5].width, 70);
  std::map<std::string, std::string> files;
  std::string names;
  for (const auto& b : bitmaps) {
    files[b.name] = b.spaced;
    names += b.name + "\n";
  }
  for (bool tank : {true, false}) {
    SCOPED_TRACE(tank ? "with t" : "without t");
    auto r = run("spritegen", tank ? std::vector<std::string>{"t"} : std::vector<std::string>{},
                 names, files);
    ASSERT_EQ(r.status, 0) << r.err;
    auto a = assemble(rewritebinary(r.out));
    ASSERT_TRUE(a.ok) << a.messages << "\n" << r.out;
    EXPECT_EQ(a.messages, "");
    std::string want;
    std::map<std::string, unsigned> labels;
    int count = 0;
    for (const auto& b : bitmaps) {
      labels["actor" + labelname(b.name)] = static_cast<unsigned>(want.size());
      // Without t the size line is a comment: the rows alone are data.
      if (tank) {
        want += static_cast<char>(count++);
        want += static_cast<char>(b.width);
        want += static_cast<char>((b.width + 7) / 8);
        want += static_cast<char>(b.height);
      }
      want += rows(b);
    }
    EXPECT_EQ(a.bytes, want) << show(a.bytes) << "\nwanted " << show(want);
    EXPECT_EQ(a.labels, labels);
  }
}

// netpbm's plain output as it comes: its size line is taken for the comment
// line, the first pixel rows are read as width and height, and the sprite
// has nothing to do with the picture.
TEST(SpritegenWithNetpbm, UnconvertedNetpbmFileIsMisread) {
  REQUIRE_ASSEMBLER();
  REQUIRE_NETPBM();
  REQUIRE_KIT_PROGRAM("spritegen");
  netpbmbitmap b = netpbm("RAW.PBM", "pbmmake -black 2 2");
  ASSERT_EQ(b.plain, "P1\n2 2\n11\n11\n");
  auto r = run("spritegen", {"t"}, "RAW.PBM\n", {{"RAW.PBM", b.plain}});
  // The row "11" became the width and the row "11" the height.
  EXPECT_NE(r.out.find("\r\n   .db 11,2,11 ;xsize,xbytes,ylines\r\n"), std::string::npos)
      << show(r.out);
  auto a = assemble(rewritebinary(r.out));
  ASSERT_TRUE(a.ok) << a.messages;
  EXPECT_NE(a.bytes.substr(0, 4), std::string("\x00\x02\x01\x02", 4));
  EXPECT_EQ(a.bytes.substr(0, 4), std::string("\x00\x0B\x02\x0B", 4));
  // The same file through pbmplain gives the picture.
  auto fixed = run("spritegen", {"t"}, "RAW.PBM\n", {{"RAW.PBM", b.spaced}});
  auto f = assemble(rewritebinary(fixed.out));
  ASSERT_TRUE(f.ok) << f.messages;
  EXPECT_EQ(f.bytes, std::string("\x00\x02\x01\x02\xC0\xC0", 6));
}

// What the assembler cannot take in spritegen's listings by their design.
TEST(SpritegenWithNetpbm, ListingsTheAssemblerCannotTake) {
  REQUIRE_ASSEMBLER();
  REQUIRE_NETPBM();
  REQUIRE_KIT_PROGRAM("spritegen");
  const std::string square = "P1\n# c\n8 1\n1 1 1 1 0 0 0 0\n";
  struct testcase {
    std::string label, typed, file;
    std::vector<std::string> args;
  };
  const std::vector<testcase> refused = {
      // Labels from typed paths: actorC:\PICS\: and actorpics/squ:
      {"DOS path", "C:\\PICS\\SQUARE.PBM", square, {}},
      {"directory path", "pics/square.pbm", square, {}},
      {"blank in the name", "MY PIC.PBM", square, {}},
      // With t the name also starts the type equate: 1UPtype is no symbol.
      {"name starting with a digit, t switch", "1UP.PBM", square, {"t"}},
      // Width 0: each row is ".db" followed directly by "b".
      {"width 0", "ZERO.PBM", "P1\n# c\n0 2\n", {}},
      // A pixel value 2 makes a literal that is not binary.
      {"pixel value 2", "TWO.PBM", "P1\n# c\n8 1\n2 0 0 0 0 0 0 0\n", {}},
  };
  for (const testcase& c : refused) {
    SCOPED_TRACE(c.label);
    auto r = run("spritegen", c.args, c.typed + "\n", {{c.typed, c.file}});
    ASSERT_EQ(r.out.find(";;could not open"), std::string::npos) << show(r.out);
    auto a = assemble(rewritebinary(r.out));
    EXPECT_FALSE(a.ok) << show(r.out);
    EXPECT_NE(a.messages.find("Error"), std::string::npos) << a.messages;
  }
  // A name that starts with a digit is a fine label without t, and the
  // empty name of ".PBM" gives "actor" and "type", which assemble too.
  for (const auto& [typed, args, label] :
       {std::tuple<std::string, std::vector<std::string>, std::string>{"1UP.PBM", {}, "actor1UP"},
        {".PBM", {"t"}, "actor"}}) {
    SCOPED_TRACE(typed);
    auto r = run("spritegen", args, typed + "\n", {{typed, square}});
    auto a = assemble(rewritebinary(r.out));
    ASSERT_TRUE(a.ok) << a.messages;
    EXPECT_EQ(a.labels, (std::map<std::string, unsigned>{{label, 0}}));
    EXPECT_EQ(a.bytes, args.empty() ? std::string("\xF0") : std::string("\x00\x08\x01\x01\xF0", 5));
  }
  // Two names alike in their first 8 characters define one label twice.
  auto twice = run("spritegen", {}, "SQUARE01.PBM\nSQUARE012.PBM\n",
                   {{"SQUARE01.PBM", square}, {"SQUARE012.PBM", square}});
  auto t = assemble(rewritebinary(twice.out));
  EXPECT_FALSE(t.ok);
  EXPECT_NE(t.messages.find("actorSQUARE01"), std::string::npos) << t.messages;
  // A width above 255 does not fit the size byte of the t switch.
  netpbmbitmap wide = netpbm("WIDE.PBM", "pbmmake -white 300 1");
  auto w = run("spritegen", {"t"}, "WIDE.PBM\n", {{"WIDE.PBM", wide.spaced}});
  auto wa = assemble(rewritebinary(w.out));
  ASSERT_TRUE(wa.ok) << wa.messages;
  EXPECT_NE(wa.messages.find("Warning: 8-bit overflow (+300)"), std::string::npos) << wa.messages;
  EXPECT_EQ(wa.bytes.substr(1, 1), std::string(1, static_cast<char>(300 & 0xFF)));
}
