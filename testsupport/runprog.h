// Runs a built program of the kit in a fresh temporary directory and hands
// back everything it did, as bytes: standard output, standard error, the exit
// status and every file left behind in that directory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "assembler.h"
#include "kitio.h"
#include "support.h"

namespace testsupport {

struct progjob {
  std::string program;                       // path or kit program name
  std::vector<std::string> args;             // arguments after argv[0]
  std::string input;                         // standard input
  bool closedinput = false;                 // stdin at end at once (/dev/null)
  std::map<std::string, std::string> files;  // files made before the run
  // Extra preparation in the run directory (symlinks, directories, modes).
  std::function<void(const std::string& dir)> setup;
  std::vector<std::string> env;              // extra NAME=value entries
  std::string parent;                        // where the run directory is made ("" = TMPDIR)
  int timeoutseconds = 120;                 // killed after this long
  // A signal sent to the program once signalwhen, asked every few
  // milliseconds while it runs, first says true (0: none).
  int signal = 0;
  std::function<bool(const std::string& dir)> signalwhen;
};

struct progresult {
  std::string out;                           // standard output, as bytes
  std::string err;                           // standard error, as bytes
  int status = -1;                           // exit status; 128+N for signal N
  bool signaled = false;
  bool timedout = false;
  // Regular files left in the run directory, by relative path.
  std::map<std::string, std::string> files;
  // Symbolic links left in the run directory, by relative path -> target.
  std::map<std::string, std::string> links;
  std::string dir;                           // the run directory (removed)
};

// Runs the program; the run directory is removed afterwards.  A job of a
// kit tool whose test program registered its run (KIT_RUNS_IN_MEMORY) runs
// in this process instead, on a fresh memorydisk, when nothing it asks for
// needs the real program (whynotinmemory) and the tests are not to run
// programs (programsonly).  Its result is what the program's would be.
progresult run(const progjob& job);

// A tool's run, as its program's main hands it to kitio::runmain.
using toolrun = int (*)(const std::vector<std::string>& args, const kitio::streams& s);
// Registers the tool's run under its program's name; true.
bool registerrun(const std::string& tool, toolrun run);
// In a tool's test program, once: its jobs may run in memory.
#define KIT_RUNS_IN_MEMORY(tool)                                             \
  [[maybe_unused]] static const bool runsinmemory##tool =            \
      ::testsupport::registerrun(#tool, &tool::run)

// The one place that decides where a job runs: "" when it can run in
// memory, else what needs the real program (no run registered for it,
// a set-up in the real directory, a signal, environment, a parent folder,
// standard input from /dev/null, a name outside the run's folder in the
// arguments or in a line or word of standard input).
std::string whynotinmemory(const progjob& job);
// True when every job is to run the real program: the tests are pointed at
// other programs (KIT_BIN_DIR, KIT_LAUNCHER or KIT_EXE_SUFFIX, as for the
// Windows programs) or KIT_E2E=programs asks for it.
bool programsonly();
// Runs the job in this process on a fresh memorydisk holding its files,
// whatever programsonly says; the job must be one whynotinmemory accepts.
progresult runinmemory(const progjob& job);

// Shorthand: run a kit program with arguments and standard input.
progresult run(const std::string& prog, std::vector<std::string> args,
              std::string input = {},
              std::map<std::string, std::string> files = {});

// A test whose body runs inside a fresh temporary directory, dir(), the
// current directory from SetUp to TearDown (for cores that take relative
// names).
class intempdir : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(in_.entered()) << "cannot enter " << in_.dir().path(); }
  const tempdir& dir() const { return in_.dir(); }
 private:
  indir in_;
};

// A real full disk: a tmpfs of the given size mounted on a fresh directory
// for as long as the object lives.  Needs root; ok() says whether it worked.
class smalldisk {
 public:
  explicit smalldisk(std::size_t bytes);
  ~smalldisk();
  smalldisk(const smalldisk&) = delete;
  smalldisk& operator=(const smalldisk&) = delete;
  bool ok() const { return mounted_; }
  const std::string& path() const { return dir_.path(); }
 private:
  tempdir dir_;
  bool mounted_ = false;
};
// Skips the test unless a smalldisk can be mounted (root only).
#define KIT_REQUIRE_SMALLDISK(disk)                                          \
  do {                                                                       \
    if (!(disk).ok()) GTEST_SKIP() << "a small tmpfs needs root";            \
  } while (0)

// Exactly these regular files, with exactly these bytes, are left after a
// run: nothing lost, nothing half-written, nothing extra.
::testing::AssertionResult filesleft(const progresult& r,
                                     const std::map<std::string, std::string>& expected);

// Fault injection: runs the job once to count the calls that can fail
// (write, read, openat, close, fsync, rename, ftruncate), then once more
// for every one of them with that call failing.  A normal run must end with
// status 0 and exactly `expected` left; every failed run with status 0 and
// `expected`, or with a non-zero status, a message, and each file either as
// it was before the run (job.files, absent if not there) or as in
// `expected`: no file half-written, no temporary left.
::testing::AssertionResult faultsweep(const progjob& job,
                                      const std::map<std::string, std::string>& expected);

// The same in memory, for the tool's own run: the job runs once on a
// memorydisk to count its calls (memorydisk::call::any), then once for
// each call with that one failing, with EIO and again with ENOSPC, and
// every run is checked as faultsweep checks it.  A temporary that the run
// could not remove may stay only when its message names it.
::testing::AssertionResult memorysweep(const progjob& job,
                                       const std::map<std::string, std::string>& expected);

// A run for both sweeps, and what each file must be after it.
struct sweeprun {
  progjob job;
  std::map<std::string, std::string> expected;
};

// The two sweeps of a tool over one run, as two tests of the suite:
//   KIT_FAULT_SWEEPS(RawprogFaults, EveryFailedCall..., EveryFailedDiskCallInMemory..., faultrun);
// where faultrun() gives the testsupport::sweeprun.
#define KIT_FAULT_SWEEPS(suite, real, memory, run)                            \
  TEST(suite, real) {                                                       \
    const ::testsupport::sweeprun r = run();                                \
    EXPECT_TRUE(::testsupport::faultsweep(r.job, r.expected));              \
  }                                                                         \
  TEST(suite, memory) {                                                     \
    const ::testsupport::sweeprun r = run();                                \
    EXPECT_TRUE(::testsupport::memorysweep(r.job, r.expected));             \
  }

// The job with the fault library preloaded and KITFAULT set to `fault`
// ("<call>:<n>:<errno>", the calls of faultsweep and unlink).
progjob withfault(const progjob& job, const std::string& fault);

// The text as the programs under test write it: for the Windows programs
// (KIT_EXE_SUFFIX .exe) every Linux text of kitio::systemwords that the
// programs use, % read as the tool's name, becomes its Windows text; for
// the Linux ones the text is returned as it is.
std::string systemtext(std::string text, const std::string& tool);

// Small helpers for fixtures and checks.
// Every "\n" of the text turned into "\r\n" (the kit's console line ends).
std::string crlf(const std::string& text);
// Printable rendering of bytes for failure messages.
std::string show(const std::string& bytes);
// Skips (or, under CI, fails) the test when cond is false; why is streamed.
#define KIT_REQUIRE(cond, why)                                               \
  do {                                                                       \
    if (!(cond)) {                                                           \
      if (getenv("CI") != nullptr) {                                         \
        FAIL() << why;                                                       \
      } else {                                                               \
        GTEST_SKIP() << why;                                                 \
      }                                                                      \
    }                                                                        \
  } while (0)
// Skips (or, under CI, fails) when a required external program is missing.
#define KIT_REQUIRE_PROGRAM(name, package)                                   \
  KIT_REQUIRE(::testsupport::haveprogram(name),                             \
              name << " is missing; install the Debian package " << package)
// Skips (or, under CI, fails) unless every program of binutils-z80 that
// assemble() runs is there.
#define KIT_REQUIRE_ASSEMBLER()                                              \
  do {                                                                       \
    for (const std::string& asmprogram : ::testsupport::assemblerprograms()) \
      KIT_REQUIRE_PROGRAM(asmprogram, "binutils-z80");                       \
  } while (0)

}  // namespace testsupport
