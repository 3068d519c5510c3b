// The assembler harness itself: the real assembler gives the bytes of the
// kit's listing notations after the one rewrite (whose cases are in
// testsupport/support_test.cc).
#include <unistd.h>

#include <gtest/gtest.h>

#include "toolchain.h"

using toolchain::assemble;
using toolchain::bytes;
using toolchain::rewritebinary;
using testsupport::show;

TEST(AssemblerHarness, AssemblesTheKitsNotations) {
  REQUIRE_ASSEMBLER();
  // Labels, ;; comments, $hex bytes, .dw, an equate used before the bytes
  // that follow it, binary literals, CR LF and LF line ends mixed.
  const std::string listing =
      "LBL: ;;comment\r\n"
      "  .db 3 ;;number\r\n"
      "  .db  $30, $00, $FF\n"
      " .dw 300\r\n"
      "\r\n"
      "Xtype  =7\r\n"
      "   .db Xtype   ;type\r\n"
      "   .db 10101010b, 11000000b\r\n";
  auto r = assemble(rewritebinary(listing));
  ASSERT_TRUE(r.ok) << r.messages;
  EXPECT_EQ(r.messages, "");
  EXPECT_EQ(r.bytes, bytes({3, 0x30, 0x00, 0xFF, 0x2C, 0x01, 7, 0xAA, 0xC0})) << show(r.bytes);
  EXPECT_EQ(r.labels, (std::map<std::string, unsigned>{{"LBL", 0}}));
}

TEST(AssemblerHarness, ReportsWhatTheAssemblerRefuses) {
  REQUIRE_ASSEMBLER();
  // Without the rewrite 01010101b is a reference to an unknown local label.
  auto raw = assemble("   .db 01010101b\r\n");
  EXPECT_FALSE(raw.ok);
  EXPECT_NE(raw.messages.find("unknown label"), std::string::npos) << raw.messages;
  auto r = assemble(rewritebinary("   .db 01010101b\r\n"));
  EXPECT_TRUE(r.ok) << r.messages;
  EXPECT_EQ(r.bytes, bytes({0x55}));
  auto bad = assemble(rewritebinary("   .db nosuchinstruction here\r\n junk junk\r\n"));
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.messages.find("Error"), std::string::npos) << bad.messages;
}

// A test whose outside program is missing fails under CI and is skipped
// elsewhere: run this very test program with an empty PATH, once with CI set
// and once without.
TEST(AssemblerHarness, MissingAssemblerFailsUnderCiAndSkipsElsewhere) {
  const std::string self = [] {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }();
  ASSERT_FALSE(self.empty());
  const std::string filter = "--gtest_filter=AssemblerHarness.AssemblesTheKitsNotations";
  auto ci = testsupport::run("/usr/bin/env", {"CI=true", "PATH=/nonexistent", self, filter});
  EXPECT_NE(ci.status, 0) << ci.out;
  EXPECT_NE(ci.out.find("install the Debian package binutils-z80"), std::string::npos) << ci.out;
  auto bare = testsupport::run("/usr/bin/env", {"-u", "CI", "PATH=/nonexistent", self, filter});
  EXPECT_EQ(bare.status, 0) << bare.out;
  EXPECT_NE(bare.out.find("[  SKIPPED ]"), std::string::npos) << bare.out;
}
