#include "runprog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "kitio.h"

using testsupport::run;
using testsupport::progjob;

// The runner itself is checked against /bin/sh so that every tool's
// end-to-end tests can trust what it reports.
TEST(RunProg, CapturesStreamsStatusAndFiles) {
  progjob job;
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
  progjob job;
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
  progjob job;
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
  progjob job;
  job.program = "/bin/dd";
  job.args = {"if=in", "of=out", "bs=1000", "status=none"};
  job.files = {{"in", std::string(100000, 'x')}, {"out", "old"}};
  const auto result = faultsweep(job, {{"in", std::string(100000, 'x')},
                                        {"out", std::string(100000, 'x')}});
  ASSERT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("neither old nor new: out"), std::string::npos)
      << result.message();
}

namespace copyin {

// A tool for the runs in memory: copies "in" to "out" in place, 1000
// bytes a write, as dd does, after saying its name, its arguments and
// its standard input.
int run(const std::vector<std::string>& args, const kitio::streams& s) {
  s.out << s.program << ":";
  for (const auto& a : args) s.out << " " << a;
  s.out << "\n" << s.in.rdbuf();
  int from = kitio::openinput("in");
  int to = kitio::openfd("out", O_WRONLY | O_TRUNC);
  if (from < 0 || to < 0) {
    s.err << "copyin: cannot open\n";
    return 1;
  }
  char buf[1000];
  for (long long got; (got = kitio::readfull(from, buf, sizeof buf)) != 0;) {
    if (got < 0 || !kitio::writeall(to, buf, static_cast<std::size_t>(got))) {
      s.err << "copyin: " << kitio::reason(errno) << "\n";
      return 1;
    }
  }
  return kitio::closefd(from) && kitio::closefd(to) ? 0 : 1;
}

}  // namespace copyin

KIT_RUNS_IN_MEMORY(copyin);

// A registered tool's job runs in this process, on a disk of its own that
// holds the job's files, and comes back as a program's run would.
TEST(RunInMemory, GivesTheRunsStreamsStatusAndFiles) {
  progjob job;
  job.program = "copyin";
  job.args = {"a", "b c"};
  job.input = "typed\n";
  job.files = {{"in", "bytes"}, {"out", "old"}, {"d/e", "kept"}};
  EXPECT_EQ(testsupport::whynotinmemory(job), "");
  const auto r = testsupport::runinmemory(job);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, testsupport::program("copyin") + ": a b c\ntyped\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(testsupport::filesleft(r, {{"in", "bytes"}, {"out", "bytes"}, {"d/e", "kept"}}));
  // What a memory disk cannot give sends the job to the program.
  for (const auto& [why, change] : std::vector<std::pair<std::string, std::function<void(progjob&)>>>{
           {"a set-up", [](progjob& j) { j.setup = [](const std::string&) {}; }},
           {"a signal", [](progjob& j) { j.signal = SIGTERM; }},
           {"an environment", [](progjob& j) { j.env = {"A=b"}; }},
           {"/dev/null", [](progjob& j) { j.closedinput = true; }},
           {"an absolute name", [](progjob& j) { j.args = {"/dev/full"}; }},
           {"a name above the folder", [](progjob& j) { j.args = {"x/../../in"}; }},
           {"an absolute name typed", [](progjob& j) { j.input = "a\n/tmp/in\n"; }},
           {"another program", [](progjob& j) { j.program = "/bin/sh"; }}}) {
    progjob j = job;
    change(j);
    EXPECT_NE(testsupport::whynotinmemory(j), "") << why;
  }
}

// Tests pointed at other programs (the Windows ones under Wine) run those
// programs, every job; so does every job under KIT_E2E=programs.
TEST(RunInMemory, NeverWhenTheTestsArePointedAtPrograms) {
  const char* names[] = {"KIT_BIN_DIR", "KIT_LAUNCHER", "KIT_EXE_SUFFIX", "KIT_E2E"};
  std::map<std::string, std::string> saved;
  for (const char* n : names) {
    if (const char* v = getenv(n)) saved[n] = v;
    unsetenv(n);
  }
  EXPECT_FALSE(testsupport::programsonly());
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"KIT_BIN_DIR", "/elsewhere/bin"}, {"KIT_LAUNCHER", "wine64"}, {"KIT_EXE_SUFFIX", ".exe"},
           {"KIT_E2E", "programs"}}) {
    setenv(name.c_str(), value.c_str(), 1);
    EXPECT_TRUE(testsupport::programsonly()) << name;
    unsetenv(name.c_str());
  }
  setenv("KIT_E2E", "memory", 1);
  EXPECT_FALSE(testsupport::programsonly());
  unsetenv("KIT_E2E");
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
}

// The sweep in memory catches what the preloaded one does: an output
// written in place is half-written when a call fails.
TEST(FaultSweep, InMemoryCatchesAnOutputWrittenInPlace) {
  progjob job;
  job.program = "copyin";
  job.files = {{"in", std::string(10000, 'x')}, {"out", "old"}};
  const auto result = testsupport::memorysweep(job, {{"in", std::string(10000, 'x')},
                                                     {"out", std::string(10000, 'x')}});
  ASSERT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("neither old nor new: out"), std::string::npos)
      << result.message();
}

TEST(RunProg, SendsASignalWhenAsked) {
  progjob job;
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
