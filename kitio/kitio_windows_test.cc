// The Windows half of kitio, seen through a program of the kit under Wine
// (the Wine stage of CI): an output whose target is read-only, or held
// open by another program, is refused with the reason, and the target and
// its directory are left exactly as they were.  Elsewhere these tests skip:
// on Linux the same cases are the other tests' (as another user, or with
// the fault library).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "runprog.h"

namespace {

using testsupport::RunJob;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

TEST(WindowsOutputs, ReadOnlyTargetIsRefusedAndKept) {
  if (!testsupport::launched()) GTEST_SKIP() << "for the Windows programs under a launcher";
  RunJob job;
  job.program = "rawprog";
  job.args = {"in.bin", "ro.8xp", "X"};
  job.files = {{"in.bin", "\xBB\x6D\xC9"}, {"ro.8xp", "old"}};
  job.setup = [](const std::string& d) { ASSERT_EQ(chmod((d + "/ro.8xp").c_str(), 0444), 0); };
  auto r = testsupport::run(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Creating ro.8xp (X)\r\nOutput file ro.8xp could not be created.\r\n");
  EXPECT_EQ(r.err, "rawprog: cannot write 'ro.8xp': Permission denied\r\n");
  EXPECT_TRUE(testsupport::filesleft(r, {{"in.bin", "\xBB\x6D\xC9"}, {"ro.8xp", "old"}}));
}

TEST(WindowsOutputs, TargetHeldOpenByAnotherProgramIsRefusedAndKept) {
  if (!testsupport::launched()) GTEST_SKIP() << "for the Windows programs under a launcher";
  std::string holder;
  for (const auto& w : testsupport::launcher()) holder += quoted(w) + " ";
  holder += quoted(testsupport::bindir() + "/../tests/holdfile.exe");
  RunJob job;
  job.program = "/bin/sh";
  job.args = {"-c",
              holder + " busy.8xp held 3 & "
              "until [ -e held ]; do sleep 0.05; done; "
              "\"$0\" in.bin busy.8xp X; status=$?; wait; exit $status",
              testsupport::program("rawprog")};
  job.files = {{"in.bin", "\xBB\x6D\xC9"}, {"busy.8xp", "old"}};
  auto r = testsupport::run(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Creating busy.8xp (X)\r\nOutput file busy.8xp could not be created.\r\n");
  EXPECT_EQ(r.err, "rawprog: cannot write 'busy.8xp': The file is in use by another program\r\n");
  EXPECT_TRUE(testsupport::filesleft(r, {{"in.bin", "\xBB\x6D\xC9"}, {"busy.8xp", "old"}, {"held", ""}}));
}

}  // namespace
