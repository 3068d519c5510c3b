// The libtifiles checker on files laid out here by hand, byte by byte from
// the container's layout, so that the checks on the kit's files rest on a
// checker that is seen to accept a right file and refuse a wrong one.
#include <gtest/gtest.h>

#include "toolchain.h"

using toolchain::bytes;
using toolchain::le16;
using toolchain::tifcheck;

namespace {

// A program variable file: signature, comment, lengths, entry, data, sum.
std::string handmade(int type, const std::string& name, int typeid_, const std::string& prog) {
  const std::string sig = type == 1 ? "**TI82**" : type == 2 ? "**TI83**" : "**TI83F*";
  const unsigned h = type == 3 ? 74 : 72;
  const unsigned n = static_cast<unsigned>(prog.size());
  std::string f = sig + bytes({0x1A, 0x0A, 0x00});
  std::string comment = "made by hand";
  comment.resize(42, '\0');
  f += comment + le16(h + n - 55);
  f += le16(h - 61) + le16(n + 2) + static_cast<char>(typeid_);
  std::string nm = name;
  nm.resize(8, '\0');
  f += nm;
  if (type == 3) f += bytes({1, 0});
  f += le16(n + 2) + le16(n) + prog;
  unsigned sum = 0;
  for (size_t i = 55; i < f.size(); ++i) sum += static_cast<unsigned char>(f[i]);
  return f + le16(sum & 0xFFFF);
}

}  // namespace

TEST(TifCheck, ReadsEachModelFromAHandMadeFile) {
  REQUIRE_TIFCHECK();
  struct testcase { int type; const char* file; const char* model; const char* sum; };
  for (const testcase& c : {testcase{1, "a.82p", "TI82", "0122 0122"}, testcase{2, "a.83p", "TI83", "0122 0122"},
                        testcase{3, "a.8xp", "TI83+", "0125 0125"}}) {
    auto info = tifcheck(c.file, handmade(c.type, "A", 6, bytes({0xC9})));
    EXPECT_EQ(info.status, 0) << c.file << ": " << info.err;
    EXPECT_EQ(info.fields["model"], c.model);
    EXPECT_EQ(info.fields["entries"], "1");
    EXPECT_EQ(info.fields["name"], "41 00 00 00 00 00 00 00");
    EXPECT_EQ(info.fields["type"], "06");
    EXPECT_EQ(info.fields["data"], "01 00 C9");
    EXPECT_EQ(info.fields["checksum"], c.sum);
  }
}

TEST(TifCheck, RefusesAFileWithOneByteChanged) {
  REQUIRE_TIFCHECK();
  const std::string good = handmade(2, "PRG", 5, "\x01\x02\x03");
  ASSERT_EQ(tifcheck("p.83p", good).status, 0);
  // A program byte, the type id, a name byte, the checksum itself.
  for (size_t at : {size_t{74}, size_t{59}, size_t{61}, good.size() - 1}) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    auto info = tifcheck("p.83p", bad);
    EXPECT_NE(info.status, 0) << "byte " << at << " changed was accepted";
  }
  // A file that is no calculator file at all.
  EXPECT_NE(tifcheck("p.83p", "not a calculator file").status, 0);
}
