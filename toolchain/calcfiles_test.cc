// The kit's calculator files, read by libtifiles (the link software's own
// file library, through tifcheck): rawprog's .82p, .83p and .8xp, pkgobj's
// .82P. Each is checked for model, name bytes, type id, data and checksum,
// and a copy with one byte changed must be refused by the same check.
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "toolchain.h"

using testsupport::run;
using testsupport::show;
using toolchain::bytes;
using toolchain::hexpairs;
using toolchain::le16;
using toolchain::tifcheck;

namespace {

struct expectation {
  std::string model;     // as libtifiles names it
  std::string name;      // the 8 name bytes
  std::string type;      // type id, two hex digits
  std::string version;   // version byte, two hex digits
  std::string data;      // the variable data: length word and program bytes
};

// Checks one file and then that a copy with one covered byte changed (the
// last program byte, or the program length when there is none) is refused.
void checkfile(const std::string& file, const std::string& image, const expectation& e) {
  SCOPED_TRACE(file);
  auto info = tifcheck(file, image);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.fields["model"], e.model);
  EXPECT_EQ(info.fields["entries"], "1");
  EXPECT_EQ(info.fields["name"], hexpairs(e.name));
  EXPECT_EQ(info.fields["type"], e.type);
  EXPECT_EQ(info.fields["version"], e.version);
  EXPECT_EQ(info.fields["size"], std::to_string(e.data.size()));
  EXPECT_EQ(info.fields["data"], hexpairs(e.data));
  const std::string& sums = info.fields["checksum"];
  ASSERT_EQ(sums.size(), 9u) << sums;
  EXPECT_EQ(sums.substr(0, 4), sums.substr(5, 4));

  ASSERT_GE(image.size(), 3u);
  std::string bad = image;
  size_t at = image.size() - 3;  // the byte just before the checksum
  bad[at] = static_cast<char>(bad[at] ^ 0x40);
  auto refused = tifcheck(file, bad);
  EXPECT_NE(refused.status, 0) << "a changed byte at " << at << " was accepted";
}

std::string name8(const std::string& s) {
  std::string n = s;
  n.resize(8, '\0');
  return n;
}

}  // namespace

TEST(CalcFiles, RawprogMakesThreeFilesTheLinkLibraryAccepts) {
  REQUIRE_TIFCHECK();
  REQUIRE_KIT_PROGRAM("rawprog");
  // 300 bytes of 0xFF make the checksum wrap past 65535.
  struct testcase { std::string label; std::string input; std::string calcname; std::string stored; };
  const std::vector<testcase> cases = {
      {"one byte", bytes({0xC9}), "A", "A"},
      {"empty input", "", "EMPTY", "EMPTY"},
      {"wrapping sum", std::string(300, '\xFF'), "BIGSUM", "BIGSUM"},
      {"eight-byte name", "\x3E\x01\xC9", "PROGRAM1", "PROGRAM1"},
      {"name cut to 8", "\x3E\x02\xC9", "LONGERNAME", "LONGERNA"},
      {"leading dash", "\x3E\x03\xC9", "-GAME", "\xDCGAME"},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = run("rawprog", {"in.bin", "prog", c.calcname}, {}, {{"in.bin", c.input}});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string data = le16(static_cast<unsigned>(c.input.size())) + c.input;
    checkfile("prog.82p", r.files["prog.82p"], {"TI82", name8(c.stored), "06", "00", data});
    checkfile("prog.83p", r.files["prog.83p"], {"TI83", name8(c.stored), "06", "00", data});
    checkfile("prog.8xp", r.files["prog.8xp"], {"TI83+", name8(c.stored), "06", "01", data});
  }
}

TEST(CalcFiles, RawprogAtTheLargestSizes) {
  REQUIRE_TIFCHECK();
  REQUIRE_KIT_PROGRAM("rawprog");
  // The largest programs whose data length still fits in 16 bits.
  struct testcase { const char* file; const char* model; size_t n; const char* version; };
  for (const testcase& c : {testcase{"big.82p", "TI82", 65518, "00"}, testcase{"big.83p", "TI83", 65518, "00"},
                        testcase{"big.8xp", "TI83+", 65516, "01"}}) {
    std::string input(c.n, '\0');
    for (size_t i = 0; i < c.n; ++i) input[i] = static_cast<char>(i * 7 + 3);
    auto r = run("rawprog", {"in.bin", c.file, "BIG"}, {}, {{"in.bin", input}});
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.out;
    checkfile(c.file, r.files[c.file],
              {c.model, name8("BIG"), "06", c.version, le16(static_cast<unsigned>(c.n)) + input});
  }
}

TEST(CalcFiles, PkgobjMakesTI82FilesTheLinkLibraryAccepts) {
  REQUIRE_TIFCHECK();
  REQUIRE_KIT_PROGRAM("pkgobj");
  struct testcase {
    std::string label, arg, objfile, programfile, stored;
    std::string object;
  };
  std::string largest(65515, '\0');
  for (size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<char>(i % 251);
  const std::vector<testcase> cases = {
      {"small program", "game", "GAME.OBJ", "GAME.82P", "GAME", "\x3E\x05\xC9"},
      {"empty object file", "a", "A.OBJ", "A.82P", "A", ""},
      {"wrapping sum", "sum", "SUM.OBJ", "SUM.82P", "SUM", std::string(300, '\xFF')},
      {"eight-letter name", "program1", "PROGRAM1.OBJ", "PROGRAM1.82P", "PROGRAM1", "\xC9"},
      {"DOS path: name after the last backslash", "work\\sub\\prog", "WORK\\SUB\\PROG.OBJ",
       "WORK\\SUB\\PROG.82P", "PROG", "\xC9"},
      {"name cut to 8", "longername", "LONGERNAME.OBJ", "LONGERNAME.82P", "LONGERNA", "\xC9"},
      {"drive prefix stays in the name", "a:prog", "A:PROG.OBJ", "A:PROG.82P", "A:PROG", "\xC9"},
      {"largest object file", "big", "BIG.OBJ", "BIG.82P", "BIG", largest},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = run("pkgobj", {c.arg}, {}, {{c.objfile, c.object}});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.files.count(c.programfile), 1u) << r.out;
    const std::string data =
        le16(static_cast<unsigned>(c.object.size() + 3)) + bytes({0xD9, 0x00, 0x20}) + c.object;
    checkfile(c.programfile, r.files[c.programfile], {"TI82", name8(c.stored), "05", "00", data});
  }
}

// The kit's files against the ones libtifiles itself writes for the same
// variable: byte for byte the same, except for the comment (offsets 11 to
// 52), which the checksum does not cover.
TEST(CalcFiles, KitFilesEqualTheLinkLibrarysOwnOutsideTheComment) {
  REQUIRE_TIFCHECK();
  REQUIRE_KIT_PROGRAM("rawprog");
  REQUIRE_KIT_PROGRAM("pkgobj");
  auto outsidecomment = [](const std::string& f) {
    return f.size() < 53 ? f : f.substr(0, 11) + f.substr(53);
  };
  struct testcase { std::string label, input, calcname, stored; };
  for (const testcase& c : {testcase{"one byte", "\xC9", "A", "A"}, testcase{"empty", "", "E", "E"},
                        testcase{"eight-byte name", std::string(300, '\xFF'), "PROGRAM1", "PROGRAM1"},
                        testcase{"0xDC name byte", "\x3E\x01\xC9", "-GAME", "\xDCGAME"}}) {
    SCOPED_TRACE(c.label);
    auto r = run("rawprog", {"in.bin", "p", c.calcname}, {}, {{"in.bin", c.input}});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string data = le16(static_cast<unsigned>(c.input.size())) + c.input;
    for (const auto& [ext, model, version] :
         {std::tuple<std::string, std::string, int>{".82p", "TI82", 0}, {".83p", "TI83", 0},
          {".8xp", "TI83+", 1}}) {
      SCOPED_TRACE(model);
      const std::string lib = toolchain::tifwrite(model, 6, c.stored, version, data, "lib" + ext);
      ASSERT_FALSE(lib.empty());
      EXPECT_EQ(outsidecomment(r.files["p" + ext]), outsidecomment(lib))
          << show(r.files["p" + ext]) << "\nlibtifiles: " << show(lib);
    }
  }
  auto p = run("pkgobj", {"game"}, {}, {{"GAME.OBJ", "\x3E\x05\xC9"}});
  ASSERT_EQ(p.status, 0) << p.out;
  const std::string lib = toolchain::tifwrite("TI82", 5, "GAME", 0,
                                              le16(6) + bytes({0xD9, 0x00, 0x20, 0x3E, 0x05, 0xC9}),
                                              "lib.82p");
  EXPECT_EQ(outsidecomment(p.files["GAME.82P"]), outsidecomment(lib))
      << show(p.files["GAME.82P"]) << "\nlibtifiles: " << show(lib);
}

// picstrip on picture files written by libtifiles for each calculator: the
// 96 x 63 image of a netpbm bitmap (756 bytes of raw PBM rows) comes back
// byte for byte, from offset 72 of a TI-82 or TI-83 file and from offset 74
// of a TI-83 Plus one, with no warning.
TEST(CalcFiles, PicstripTakesTheImageOutOfALibtifilesPicture) {
  REQUIRE_TIFCHECK();
  KIT_REQUIRE_PROGRAM("pbmmake", "netpbm");
  REQUIRE_KIT_PROGRAM("picstrip");
  auto made = toolchain::shell("pbmmake -gray 96 63 > screen.pbm && pbmtext -builtin fixed calc"
                               " | pnmpad -white -width 96 -height 63 > text.pbm");
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* pbm : {"screen.pbm", "text.pbm"}) {
    SCOPED_TRACE(pbm);
    const std::string& p = made.files[pbm];
    ASSERT_EQ(p.rfind("P4\n96 63\n", 0), 0u) << show(p.substr(0, 12));
    const std::string image = p.substr(p.size() - 756);
    for (const auto& [model, size] : {std::pair<std::string, std::size_t>{"TI82", 830}, {"TI83", 830}, {"TI83+", 832}}) {
      SCOPED_TRACE(model);
      // Pic1 is the name byte 0x60; type id 7 is a picture.
      const std::string file = toolchain::tifwrite(model, 7, "\x60", 0, le16(756) + image, "pic.8xi");
      ASSERT_EQ(file.size(), size);
      auto r = run("picstrip", {"pic.8xi", "pic.dat"}, {}, {{"pic.8xi", file}});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.files["pic.dat"], image);
      EXPECT_EQ(r.err.find("picstrip: "), std::string::npos) << show(r.err);
    }
  }
}

// rawprog finds the type anywhere in the output name (game.82p.old is a
// TI-82 file under exactly that name), but the link software goes by the
// name's ending: it refuses the file until it is renamed to end in .82p.
TEST(CalcFiles, LinkLibraryGoesByTheNamesEnding) {
  REQUIRE_TIFCHECK();
  REQUIRE_KIT_PROGRAM("rawprog");
  auto r = run("rawprog", {"in.bin", "game.82p.old", "GAME"}, {}, {{"in.bin", "\xC9"}});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string file = r.files["game.82p.old"];
  ASSERT_EQ(file.rfind("**TI82**", 0), 0u);
  auto asis = tifcheck("game.82p.old", file);
  EXPECT_NE(asis.status, 0);
  EXPECT_NE(asis.err.find("unknown calculator type"), std::string::npos) << asis.err;
  checkfile("game.82p", file, {"TI82", name8("GAME"), "06", "00", le16(1) + "\xC9"});
}
