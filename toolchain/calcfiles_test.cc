// The kit's calculator files, read by libtifiles (the link software's own
// file library, through tifcheck): rawprog's .82p, .83p and .8xp, pkgobj's
// .82P. Each is checked for model, name bytes, type id, data and checksum,
// and a copy with one byte changed must be refused by the same check.
#include <gtest/gtest.h>

#include "toolchain.h"

using testsupport::run;
using testsupport::show;
using toolchain::bytes;
using toolchain::hexpairs;
using toolchain::le16;
using toolchain::tifcheck;

namespace {

struct Expect {
  std::string model;     // as libtifiles names it
  std::string name;      // the 8 name bytes
  std::string type;      // type id, two hex digits
  std::string version;   // version byte, two hex digits
  std::string data;      // the variable data: length word and program bytes
};

// Checks one file and then that a copy with one covered byte changed (the
// last program byte, or the program length when there is none) is refused.
void checkfile(const std::string& file, const std::string& image, const Expect& e) {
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
  struct Case { std::string label; std::string input; std::string calcname; std::string stored; };
  const std::vector<Case> cases = {
      {"one byte", bytes({0xC9}), "A", "A"},
      {"empty input", "", "EMPTY", "EMPTY"},
      {"wrapping sum", std::string(300, '\xFF'), "BIGSUM", "BIGSUM"},
      {"eight-byte name", "\x3E\x01\xC9", "PROGRAM1", "PROGRAM1"},
      {"name cut to 8", "\x3E\x02\xC9", "LONGERNAME", "LONGERNA"},
      {"leading dash", "\x3E\x03\xC9", "-GAME", "\xDCGAME"},
  };
  for (const Case& c : cases) {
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
  struct Case { const char* file; const char* model; size_t n; const char* version; };
  for (const Case& c : {Case{"big.82p", "TI82", 65518, "00"}, Case{"big.83p", "TI83", 65518, "00"},
                        Case{"big.8xp", "TI83+", 65516, "01"}}) {
    std::string input(c.n, '\0');
    for (size_t i = 0; i < c.n; ++i) input[i] = static_cast<char>(i * 7 + 3);
    auto r = run("rawprog", {"in.bin", c.file, "BIG"}, {}, {{"in.bin", input}});
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.out;
    checkfile(c.file, r.files[c.file],
              {c.model, name8("BIG"), "06", c.version, le16(static_cast<unsigned>(c.n)) + input});
  }
}
