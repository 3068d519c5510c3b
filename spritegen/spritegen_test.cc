// In-process tests of spritegen's core: the listing, the console text and
// the reading of bitmaps and typed names.
#include "spritegen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "runprog.h"

using testsupport::crlf;
using testsupport::show;

namespace {

struct result {
  std::string out, err;
  int status;
};

// Runs the core inside a fresh directory holding the given files, so that
// the typed names are relative to it.
class SpritegenCore : public testsupport::intempdir {
 protected:
  void file(const std::string& name, const std::string& bytes) {
    testsupport::writefile(dir().file(name), bytes);
  }
  result run(const std::string& typed, std::vector<std::string> args = {}) {
    std::istringstream names(typed);
    std::ostringstream out, err;
    result r;
    r.status = spritegen::run(args, kitio::localstreams(names, out, err));
    r.out = out.str();
    r.err = err.str();
    return r;
  }
  // The standard error text that follows the banner.
  static std::string afterbanner(const std::string& err) {
    const std::string last = "Press Control-Z and ENTER to stop.\r\n";
    size_t p = err.find(last);
    return p == std::string::npos ? "<no banner>" : err.substr(p + last.size());
  }
};

const std::string tankpbm = "P1\n# tank\n10 2\n1 0 1 0 1 0 1 0 1 1\n0 1 0 1 0 1 0 1 0 0\n";

TEST_F(SpritegenCore, TankExampleWithSwitch) {
  file("TANK.PBM", tankpbm);
  auto r = run("TANK.PBM\n", {"t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(show(r.out), show(crlf(";;pbm converter\n"
                                   ";;picture 'TANK.PBM'\n"
                                   "TANKtype  =0\n"
                                   "actorTANK:\n"
                                   "   .db TANKtype   ;type\n"
                                   "   .db 10,2,2 ;xsize,xbytes,ylines\n"
                                   "   .db 10101010b, 11000000b\n"
                                   "   .db 01010101b, 00000000b\n"
                                   ";;end 'TANK.PBM'\n"
                                   ";;end pbm converter\n")));
  EXPECT_EQ(show(afterbanner(r.err)),
            show(crlf("Extended output on.\n"
                      "Input PBM file name to convert:P1\n# tank\n"
                      "Input PBM file name to convert:")));
}

TEST_F(SpritegenCore, TankExampleWithoutSwitch) {
  file("TANK.PBM", tankpbm);
  auto r = run("TANK.PBM\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(show(r.out), show(crlf(";;pbm converter\n"
                                   ";;picture 'TANK.PBM'\n"
                                   "actorTANK:\n"
                                   ";;;;   .db 10,2,2 ;xsize,xbytes,ylines\n"
                                   "   .db 10101010b, 11000000b\n"
                                   "   .db 01010101b, 00000000b\n"
                                   ";;end 'TANK.PBM'\n"
                                   ";;end pbm converter\n")));
  EXPECT_EQ(show(afterbanner(r.err)),
            show(crlf("Input PBM file name to convert:P1\n# tank\n"
                      "Input PBM file name to convert:")));
}

// The build's date and time, in the form "Feb 28 1998 12:10:25".
bool isbuilddate(const std::string& s) {
  static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::string form = "Mmm dd yyyy hh:mm:ss";
  if (s.size() != form.size()) return false;
  size_t m = months.find(s.substr(0, 3));
  if (m == std::string::npos || m % 3 != 0) return false;
  for (size_t k = 3; k < form.size(); ++k) {
    bool digitwanted = form[k] != ' ' && form[k] != ':';
    bool isdigit = s[k] >= '0' && s[k] <= '9';
    if (k == 4 && s[k] == ' ') continue;  // a one-digit day is padded with a blank
    if (digitwanted ? !isdigit : s[k] != form[k]) return false;
  }
  return true;
}

TEST_F(SpritegenCore, BannerLines) {
  auto r = run("");
  const std::string head = crlf(
      "\tspritegen ASM Converter\n\n");
  const std::string middle = crlf(
      "\n\nTakes .PBM (portable bit map) graphic files and convertsthem to .asm files.\n"
      "\nSyntax: spritegen > output.asm\nLast compiled: ");
  const std::string tail = crlf("\nPress Control-Z and ENTER to stop.\n") +
                           "Input PBM file name to convert:";
  ASSERT_EQ(r.err.rfind(head + "\t", 0), 0u) << show(r.err);
  size_t credit = r.err.find("\r\n", head.size());
  ASSERT_NE(credit, std::string::npos);
  EXPECT_GT(credit, head.size() + 1) << "an empty credit line";
  ASSERT_EQ(r.err.compare(credit, middle.size(), middle), 0) << show(r.err);
  size_t date = credit + middle.size();
  ASSERT_GE(r.err.size(), date + tail.size());
  EXPECT_TRUE(isbuilddate(r.err.substr(date, r.err.size() - tail.size() - date))) << show(r.err);
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
  // End of input at the first prompt: only the start and closing lines.
  EXPECT_EQ(r.out, crlf(";;pbm converter\n;;end pbm converter\n"));
  EXPECT_EQ(r.status, 0);
}

TEST_F(SpritegenCore, SwitchOnlyAsTheSingleArgumentTOrLowerT) {
  struct {
    std::vector<std::string> args;
    bool on;
  } cases[] = {{{"t"}, true}, {{"T"}, true}, {{"t", "x"}, false}, {{"-t"}, false},
               {{"tt"}, false}, {{}, false}};
  file("a.pbm", "P1\n#\n1 1\n1\n");
  for (const auto& c : cases) {
    auto r = run("a.pbm\n", c.args);
    std::string tail = afterbanner(r.err);
    EXPECT_EQ(tail.rfind("Extended output on.\r\n", 0) == 0, c.on) << show(tail);
    EXPECT_EQ(r.out.find("atype  =0\r\n") != std::string::npos, c.on) << show(r.out);
    EXPECT_NE(r.out.find(c.on ? "\r\n   .db 1,1,1 ;" : "\r\n;;;;   .db 1,1,1 ;"),
              std::string::npos)
        << show(r.out);
  }
}

// The rows of one bitmap, for widths that end on, before and past a byte.
TEST_F(SpritegenCore, RowsForWidths) {
  struct {
    std::string size, pixels;
    std::string sizeline, rows;
  } cases[] = {
      {"8 1", "1 1 0 0 1 0 1 1", "8,1,1", "   .db 11001011b\n"},
      {"16 1", "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1", "16,2,1", "   .db 10000000b, 00000001b\n"},
      {"10 1", "1 1 1 1 1 1 1 1 0 1", "10,2,1", "   .db 11111111b, 01000000b\n"},
      {"3 2", "1 0 1 0 1 0", "3,1,2", "   .db 10100000b\n   .db 01000000b\n"},
      {"0 3", "", "0,0,3", "   .db b\n   .db b\n   .db b\n"},
      {"8 0", "1 1 1 1 1 1 1 1", "8,1,0", ""},
      {"8 -2", "", "8,1,-2", ""},
      {"-10 2", "", "-10,0,2", "   .db b\n   .db b\n"},
      // Pixel values are printed back as read, in decimal.
      {"4 1", "01 2 -1 +1", "4,1,1", "   .db 12-110000b\n"},
      // Numbers are 16-bit: 70000 is taken modulo 65536.
      {"1 1", "70000", "1,1,1", "   .db 44640000000b\n"},
  };
  for (const auto& c : cases) {
    file("w.pbm", "P1\n# w\n" + c.size + "\n" + c.pixels + "\n");
    auto r = run("w.pbm\n");
    EXPECT_EQ(show(r.out), show(crlf(";;pbm converter\n;;picture 'w.pbm'\nactorw:\n;;;;   .db " +
                                     c.sizeline + " ;xsize,xbytes,ylines\n" + c.rows +
                                     ";;end 'w.pbm'\n;;end pbm converter\n")))
        << c.size << " / " << c.pixels;
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << c.size << show(r.err);
  }
}

TEST_F(SpritegenCore, LabelNames) {
  struct {
    std::string typed, name;
  } cases[] = {
      {"TANK.PBM", "TANK"},
      {"LONGERNAME", "LONGERNA"},
      {"ABCDEFGH.PBM", "ABCDEFGH"},
      {".hidden", ""},
      {"C:\\PICS\\TANK.PBM", "C:\\PICS\\"},  // a legal file name here
      {"a", "a"},
      {"sub/dir/tank.pbm", "sub/dir/"},
      {std::string(250, 'x') + ".pbm", "xxxxxxxx"},
  };
  ASSERT_EQ(mkdir("sub", 0755), 0);
  ASSERT_EQ(mkdir("sub/dir", 0755), 0);
  for (const auto& c : cases) {
    file(c.typed, "P1\n#\n1 1\n1\n");
    auto r = run(c.typed + "\n", {"T"});
    EXPECT_EQ(show(r.out), show(crlf(";;pbm converter\n;;picture '" + c.typed + "'\n" + c.name +
                                     "type  =0\nactor" + c.name + ":\n   .db " + c.name +
                                     "type   ;type\n   .db 1,1,1 ;xsize,xbytes,ylines\n"
                                     "   .db 10000000b\n;;end '" +
                                     c.typed + "'\n;;end pbm converter\n")));
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(SpritegenCore, UnopenableNameBetweenTwoGoodOnesUsesNoNumber) {
  file("A.PBM", "P1\n#\n1 1\n1\n");
  file("B.PBM", "P1\n#\n1 1\n0\n");
  ASSERT_EQ(mkdir("DIR.PBM", 0755), 0);
  auto r = run("A.PBM\nMISSING.PBM\nDIR.PBM\nB.PBM\n", {"t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(show(r.out),
            show(crlf(";;pbm converter\n"
                      ";;picture 'A.PBM'\nAtype  =0\nactorA:\n   .db Atype   ;type\n"
                      "   .db 1,1,1 ;xsize,xbytes,ylines\n   .db 10000000b\n;;end 'A.PBM'\n"
                      ";;picture 'MISSING.PBM'\n;;could not open 'MISSING.PBM'\n"
                      ";;picture 'DIR.PBM'\n;;could not open 'DIR.PBM'\n"
                      ";;picture 'B.PBM'\nBtype  =1\nactorB:\n   .db Btype   ;type\n"
                      "   .db 1,1,1 ;xsize,xbytes,ylines\n   .db 00000000b\n;;end 'B.PBM'\n"
                      ";;end pbm converter\n")));
}

TEST_F(SpritegenCore, TypedLines) {
  file("a", "P1\n#\n1 1\n1\n");
  file("b", "P1\n#\n1 1\n1\n");
  const std::string one = ";;picture 'a'\nactora:\n;;;;   .db 1,1,1 ;xsize,xbytes,ylines\n"
                          "   .db 10000000b\n;;end 'a'\n";
  struct {
    std::string typed;
    std::string listing;  // between the start and closing lines
    int prompts;
  } cases[] = {
      {"\n\r\n\n", "", 4},          // empty lines, LF and CR LF: only prompts
      {"a", one, 2},                // one character, no line end: converted
      {"a\r\n", one, 2},            // CR LF line end removed
      {"\na\n\r\na\n", one + one, 5},
      {"b\n", ";;picture 'b'\nactorb:\n;;;;   .db 1,1,1 ;xsize,xbytes,ylines\n"
              "   .db 10000000b\n;;end 'b'\n", 2},
      {" a\n", ";;picture ' a'\n;;could not open ' a'\n", 2},  // names are used as typed
      {std::string("a\0b\n", 4), std::string(";;picture 'a\0b'\n;;could not open 'a\0b'\n", 39),
       2},
  };
  for (const auto& c : cases) {
    auto r = run(c.typed);
    EXPECT_EQ(show(r.out), show(crlf(";;pbm converter\n" + c.listing + ";;end pbm converter\n")))
        << show(c.typed);
    std::string tail = afterbanner(r.err);
    int prompts = 0;
    for (size_t p = 0; (p = tail.find("Input PBM file name to convert:", p)) != std::string::npos;
         ++p)
      ++prompts;
    EXPECT_EQ(prompts, c.prompts) << show(c.typed);
  }
  // A long typed name (a deep path) is read whole.
  std::string longname;
  for (int k = 0; k < 15; ++k) {
    longname += std::string(200, 'd');
    ASSERT_EQ(mkdir(longname.c_str(), 0755), 0);
    longname += '/';
  }
  longname += "f";
  file(longname, "P1\n#\n1 1\n1\n");
  auto r = run(longname + "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(";;end '" + longname + "'\r\n"), std::string::npos);
}

// The first two lines of the bitmap are echoed, line ends as CR LF; the
// first one is checked for "P1".
TEST_F(SpritegenCore, HeaderLines) {
  struct {
    std::string bitmap, echoed;
  } cases[] = {
      {"P1\n# c\n1 1 1\n", "P1\n# c\n"},
      {"p1 lower\n#\n1 1 1\n", "p1 lower\n#\n"},
      {"P1\r\n# dos\r\n1 1 1\r\n", "P1\n# dos\n"},
      {"P4\n#\n1 1 1\n",
       "Input file might not be of correct type.\nP4\nspritegen: warning: 'h' is a raw PBM (P4), not the "
       "plain PBM (P1) spritegen reads: convert it with pbmplain h H.PBM\n#\n"},
      {"P\n#\n1 1 1\n", "Input file might not be of correct type.\nP\n#\n"},
      {"\n#\n1 1 1\n", "Input file might not be of correct type.\n\n#\n"},
      {"P1 " + std::string(200000, 'c') + "\n#\n1 1 1\n", "P1 " + std::string(200000, 'c') + "\n#\n"},
  };
  for (const auto& c : cases) {
    file("h", c.bitmap);
    auto r = run("h\n");
    EXPECT_EQ(show(afterbanner(r.err)),
              show(crlf("Input PBM file name to convert:" + c.echoed +
                        "Input PBM file name to convert:")));
    EXPECT_NE(r.out.find(";;;;   .db 1,1,1 ;xsize,xbytes,ylines\r\n   .db 10000000b\r\n"),
              std::string::npos)
        << show(r.out);
  }
}

// A file that is no plain PBM but a raw PBM or a picture, told by its
// first bytes: the one added line after the echoed first line, giving the
// pbmplain command that converts it; the listing as ever.
TEST_F(SpritegenCore, WhatTheFileIsAndTheCommandThatConvertsIt) {
  const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  struct {
    std::string name, bitmap, line;  // line: after "spritegen: warning: '<name>' is "
  } cases[] = {
      {"ship.png", png, "a PNG picture, not the plain PBM (P1) spritegen reads: convert it with pbmplain ship.png SHIP.PBM"},
      {"ship.bmp", "BM\x36\0\0\0", "a BMP picture, not the plain PBM (P1) spritegen reads: convert it with pbmplain ship.bmp SHIP.PBM"},
      {"ship.gif", "GIF89a\x08\0\x08\0", "a GIF picture, not the plain PBM (P1) spritegen reads: convert it with pbmplain ship.gif SHIP.PBM"},
      {"old.gif", "GIF87a", "a GIF picture, not the plain PBM (P1) spritegen reads: convert it with pbmplain old.gif OLD.PBM"},
      {"g.pgm", "P5\n1 1\n255\n\0", "a PGM picture, not the plain PBM (P1) spritegen reads: convert it with pbmplain g.pgm G.PBM"},
      {"c.ppm", "P3\n1 1\n255\n0 0 0\n", "a PPM picture, not the plain PBM (P1) spritegen reads: convert it with pbmplain c.ppm C.PBM"},
      // The converted file would be the raw one itself where case folds.
      {"tank.pbm", "P4\n8 1\n\xFF", "a raw PBM (P4), not the plain PBM (P1) spritegen reads: convert it with pbmplain tank.pbm TANK_P1.PBM"},
      {"TANK.PBM", "P4 8 1 \xFF", "a raw PBM (P4), not the plain PBM (P1) spritegen reads: convert it with pbmplain TANK.PBM TANK_P1.PBM"},
      {"noext", "P4\n8 1\n\xFF", "a raw PBM (P4), not the plain PBM (P1) spritegen reads: convert it with pbmplain noext NOEXT.PBM"},
      {"art/ship.v2.png", png, "a PNG picture, not the plain PBM (P1) spritegen reads: convert it with pbmplain art/ship.v2.png art/SHIP.V2.PBM"},
      {"my ship.png", png, "a PNG picture, not the plain PBM (P1) spritegen reads: convert it with pbmplain \"my ship.png\" \"MY SHIP.PBM\""},
      {"it's.png", png, "a PNG picture, not the plain PBM (P1) spritegen reads: convert it with pbmplain \"it's.png\" \"IT'S.PBM\""},
      {"it's $5.png", png, "a PNG picture, not the plain PBM (P1) spritegen reads: convert it with pbmplain 'it'\\''s $5.png' 'IT'\\''S $5.PBM'"},
      {"-x.png", png, "a PNG picture, not the plain PBM (P1) spritegen reads: convert it with pbmplain ./-x.png ./-X.PBM"},
      // Nothing to tell: no line.
      {"plain.pbm", "P1\n#\n1 1 1\n", ""},
      {"lower.pbm", "p4\n#\n", ""},
      {"notes.txt", "P\n#\n", ""},
      {"empty", "", ""},
      {"pam.pam", "P7\nWIDTH 1\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name.find('/') != std::string::npos) mkdir("art", 0755);
    file(c.name, c.bitmap);
    auto r = run(c.name + "\n");
    const std::string added = "spritegen: warning: '" + c.name + "' is " + c.line + "\r\n";
    const size_t at = r.err.find("spritegen: warning: '" + c.name + "' is ");
    if (c.line.empty()) {
      EXPECT_EQ(at, std::string::npos) << show(r.err);
      continue;
    }
    ASSERT_NE(at, std::string::npos) << show(r.err);
    EXPECT_EQ(show(r.err.substr(at, added.size())), show(added));
    // Right after the echoed first line, and only once.
    const std::string before = r.err.substr(0, at);
    EXPECT_EQ(before.substr(before.size() - 2), "\r\n");
    EXPECT_EQ(before.find("Input file might not be of correct type.\r\n", before.rfind("convert:")),
              before.rfind("convert:") + 8);
    EXPECT_EQ(r.err.find("spritegen: warning: '" + c.name + "' is ", at + 1), std::string::npos);
  }
  // The listing of a raw PBM is what it ever was: its bytes are no
  // numbers, so the rows are zeros.
  file("raw.pbm", "P4\n#\n8 1\n\xFF");
  auto r = run("raw.pbm\n");
  EXPECT_EQ(show(r.out), show(crlf(";;pbm converter\n;;picture 'raw.pbm'\nactorraw:\n"
                                   ";;;;   .db 8,1,1 ;xsize,xbytes,ylines\n   .db 00000000b\n"
                                   ";;end 'raw.pbm'\n;;end pbm converter\n")));
}

// Header lines cut short by the end of the file: a line without its line
// end gets one on the console, a missing line shows as nothing.
TEST_F(SpritegenCore, HeaderLinesAtTheEndOfTheFile) {
  struct {
    std::string bitmap, echoed;
  } cases[] = {
      {"P1\r\n# no line end", "P1\n# no line end\n"},
      {"P1", "P1\n"},
      {"", "Input file might not be of correct type.\n"},
  };
  for (const auto& c : cases) {
    file("e", c.bitmap);
    auto r = run("e\n");
    EXPECT_EQ(show(afterbanner(r.err)),
              show(crlf("Input PBM file name to convert:" + c.echoed +
                        "Warning: numbers missing or unreadable in 'e', read as 0.\n"
                        "Input PBM file name to convert:")));
  }
}

// A bitmap without the comment line loses its size line to it: the first
// two pixel values become width and height, and a warning says so.
TEST_F(SpritegenCore, SizeOnTheSecondLine) {
  file("n.pbm", "P1\n2 2\n1 3 1 0 1 0\n");
  auto r = run("n.pbm\n");
  EXPECT_EQ(show(afterbanner(r.err)),
            show(crlf("Input PBM file name to convert:P1\n2 2\n"
                      "spritegen: warning: line 2 of 'n.pbm' does not begin with '#' but is skipped as the comment "
                      "all the same, so what it holds is not read (pbmplain brings any PBM to the form spritegen reads)\n"
                      "Input PBM file name to convert:")));
  EXPECT_NE(r.out.find(crlf(";;;;   .db 1,1,3 ;xsize,xbytes,ylines\n"
                            "   .db 10000000b\n   .db 00000000b\n   .db 10000000b\n;;end")),
            std::string::npos)
      << show(r.out);
}

// Numbers that cannot be read count as 0, and one warning follows the rows.
TEST_F(SpritegenCore, MissingOrUnreadableNumbers) {
  struct {
    std::string bitmap, sizeline, rows;
  } cases[] = {
      {"", "0,0,0", ""},
      {"P1\n", "0,0,0", ""},
      {"P1\n#\n", "0,0,0", ""},
      {"P1", "0,0,0", ""},
      {"P1\n#\n9", "9,2,0", ""},
      {"P1\n#\n3 2\n1 1", "3,1,2", "   .db 11000000b\n   .db 00000000b\n"},
      {"P1\n#\n3 2\n1 x 1 1 1 1", "3,1,2", "   .db 10000000b\n   .db 00000000b\n"},
      {"P1\n#\nwide 2\n", "0,0,0", ""},
      // A lone sign is used up; the number after it is still read.
      {"P1\n#\n3 1\n1 - 1 1", "3,1,1", "   .db 10100000b\n"},
  };
  for (const auto& c : cases) {
    file("m", c.bitmap);
    auto r = run("m\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(crlf(";;;;   .db " + c.sizeline + " ;xsize,xbytes,ylines\n" + c.rows +
                              ";;end 'm'\n")),
              std::string::npos)
        << show(c.bitmap) << "\n" << show(r.out);
    std::string tail = afterbanner(r.err);
    EXPECT_NE(tail.find("Warning: numbers missing or unreadable in 'm', read as 0.\r\n"
                        "Input PBM file name to convert:"),
              std::string::npos)
        << show(tail);
  }
}

TEST_F(SpritegenCore, ReadErrorIsReported) {
  // Reading the start of a process's own memory fails with an I/O error.
  if (access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem";
  auto r = run("/proc/self/mem\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error reading '/proc/self/mem'.\r\n"), std::string::npos) << show(r.err);
  EXPECT_NE(r.out.find(";;end '/proc/self/mem'\r\n;;end pbm converter\r\n"), std::string::npos);
}

// A failing listing stream stops the run with a message and status 2.
TEST_F(SpritegenCore, FailingListingStream) {
  file("a", "P1\n#\n8 4\n");
  std::istringstream names("a\na\n");
  std::ostringstream out, err;
  out.setstate(std::ios::badbit);
  EXPECT_EQ(spritegen::run({}, kitio::localstreams(names, out, err)), spritegen::statuswritefailed);
  EXPECT_NE(err.str().find("Error writing the sprite listing to standard output.\r\n"),
            std::string::npos);
}

TEST_F(SpritegenCore, CountWrapsAsA16BitNumber) {
  // The type number is 16-bit signed: after 32767 it goes on from -32768.
  file("a", "P1\n#\n0 0\n");
  std::string typed;
  for (int k = 0; k < 32770; ++k) typed += "a\n";
  auto r = run(typed, {"t"});
  EXPECT_EQ(r.status, 0);
  for (const char* equate : {"atype  =0\r\n", "atype  =32767\r\n", "atype  =-32768\r\n",
                             "atype  =-32767\r\n"})
    EXPECT_NE(r.out.find(equate), std::string::npos) << equate;
  EXPECT_EQ(r.out.find("atype  =32768"), std::string::npos);
  EXPECT_EQ(r.out.find("atype  =-32766"), std::string::npos);
}

}  // namespace
