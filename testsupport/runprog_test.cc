#include "runprog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using testsupport::run;
using testsupport::RunJob;

// The runner itself is checked against /bin/sh so that every tool's
// end-to-end tests can trust what it reports.
TEST(RunProg, CapturesStreamsStatusAndFiles) {
  RunJob job;
  job.program = "/bin/sh";
  job.args = {"-c", "cat in.txt; printf 'err\\n' >&2; cat > out.bin; mkdir d; printf x > d/y; exit 3"};
  job.input = std::string("a\0b", 3);
  job.files = {{"in.txt", "hello"}};
  auto r = run(job);
  EXPECT_EQ(r.out, "hello");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(r.signaled);
  EXPECT_EQ(r.files.at("out.bin"), std::string("a\0b", 3));
  EXPECT_EQ(r.files.at("d/y"), "x");
  EXPECT_EQ(r.files.at("in.txt"), "hello");
  EXPECT_EQ(r.files.size(), 3u);
}

TEST(RunProg, ReportsSignalsLinksAndLargeOutput) {
  RunJob job;
  job.program = "/bin/sh";
  job.args = {"-c", "head -c 1000000 /dev/zero; kill -9 $$"};
  job.setup = [](const std::string& dir) {
    ASSERT_EQ(symlink("/dev/full", (dir + "/full").c_str()), 0);
  };
  auto r = run(job);
  EXPECT_EQ(r.out.size(), 1000000u);
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.status, 128 + 9);
  EXPECT_EQ(r.links.at("full"), "/dev/full");
}

TEST(RunProg, LargeInputDoesNotDeadlock) {
  RunJob job;
  job.program = "/bin/cat";
  job.input = std::string(3000000, 'z');
  auto r = run(job);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, job.input);
}

TEST(RunProg, Crlf) {
  EXPECT_EQ(testsupport::crlf("a\nb\n"), "a\r\nb\r\n");
}

// The sweep must catch a program that writes its output in place: dd
// leaves a half-written file when a write fails.
TEST(FaultSweep, CatchesAnOutputWrittenInPlace) {
  RunJob job;
  job.program = "/bin/dd";
  job.args = {"if=in", "of=out", "bs=1000", "status=none"};
  job.files = {{"in", std::string(100000, 'x')}, {"out", "old"}};
  const auto result = faultsweep(job, {{"in", std::string(100000, 'x')},
                                        {"out", std::string(100000, 'x')}});
  ASSERT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("neither old nor new: out"), std::string::npos)
      << result.message();
}

TEST(RunProg, SendsASignalWhenAsked) {
  RunJob job;
  job.program = "/bin/sleep";
  job.args = {"30"};
  job.signal = SIGTERM;
  const auto r = run(job);
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.status, 128 + SIGTERM);
}

// The texts expected of the Windows programs: each Linux word of the
// program texts in Windows' words, the tool's name in place of %; the
// Linux programs' texts as they are.
TEST(RunProg, SystemTextFollowsTheProgramsUnderTest) {
  const std::string onlinux = "See the manual: man nibpak\nSee nibpak(1).\n> /dev/null\n";
  const char* old = getenv("KIT_EXE_SUFFIX");
  const std::string saved = old != nullptr ? old : "";
  unsetenv("KIT_EXE_SUFFIX");
  EXPECT_EQ(testsupport::systemtext(onlinux, "nibpak"), onlinux);
  setenv("KIT_EXE_SUFFIX", ".exe", 1);
  EXPECT_EQ(testsupport::systemtext(onlinux, "nibpak"),
            "See the manual: manuals\\nibpak.txt\nSee manuals\\nibpak.txt.\n> NUL\n");
  // Another tool's name is not a word of this one's texts.
  EXPECT_EQ(testsupport::systemtext("man rawprog\n", "nibpak"), "man rawprog\n");
  if (old != nullptr) setenv("KIT_EXE_SUFFIX", saved.c_str(), 1); else unsetenv("KIT_EXE_SUFFIX");
}
