// Runs a built program of the kit in a fresh temporary directory and hands
// back everything it did, as bytes: standard output, standard error, the exit
// status and every file left behind in that directory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Where the kit's programs were built (<build>/bin, or $KIT_BIN_DIR).
std::string bindir();
// Full path of one of the kit's programs, <bindir>/<name>$KIT_EXE_SUFFIX
// (".exe" for the Windows programs).  With a launcher, the path of a small
// script that runs it through the launcher, so that tests and their shell
// commands start it as any program.
std::string program(const std::string& name);
// The words run in front of every program of the kit, from $KIT_LAUNCHER
// split at spaces ("/usr/lib/wine/wine64" for the Windows programs under
// Wine); empty when they run by themselves.
std::vector<std::string> launcher();
// True when the kit's programs run through a launcher.
bool launched();

struct RunJob {
  std::string program;                       // path or kit program name
  std::vector<std::string> args;             // arguments after argv[0]
  std::string input;                         // standard input
  bool closed_input = false;                 // stdin at end at once (/dev/null)
  std::map<std::string, std::string> files;  // files made before the run
  // Extra preparation in the run directory (symlinks, directories, modes).
  std::function<void(const std::string& dir)> setup;
  std::vector<std::string> env;              // extra NAME=value entries
  std::string parent;                        // where the run directory is made ("" = TMPDIR)
  int timeout_seconds = 120;                 // killed after this long
  // A signal sent to the program once signal_when, asked every few
  // milliseconds while it runs, first says true (0: none).
  int signal = 0;
  std::function<bool(const std::string& dir)> signal_when;
};

struct RunResult {
  std::string out;                           // standard output, as bytes
  std::string err;                           // standard error, as bytes
  int status = -1;                           // exit status; 128+N for signal N
  bool signaled = false;
  bool timed_out = false;
  // Regular files left in the run directory, by relative path.
  std::map<std::string, std::string> files;
  // Symbolic links left in the run directory, by relative path -> target.
  std::map<std::string, std::string> links;
  std::string dir;                           // the run directory (removed)
};

// Runs the program; the run directory is removed afterwards.
RunResult run(const RunJob& job);

// Shorthand: run a kit program with arguments and standard input.
RunResult run(const std::string& prog, std::vector<std::string> args,
              std::string input = {},
              std::map<std::string, std::string> files = {});

// Fresh temporary directory (under parent, or TMPDIR), removed by the
// destructor.
class TempDir {
 public:
  explicit TempDir(const std::string& parent = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& rel) const { return path_ + "/" + rel; }
 private:
  std::string path_;
};

// A real full disk: a tmpfs of the given size mounted on a fresh directory
// for as long as the object lives.  Needs root; ok() says whether it worked.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool ok() const { return mounted_; }
  const std::string& path() const { return dir_.path(); }
 private:
  TempDir dir_;
  bool mounted_ = false;
};
// Skips the test unless a SmallDisk can be mounted (root only).
#define KIT_REQUIRE_SMALLDISK(disk)                                          \
  do {                                                                       \
    if (!(disk).ok()) GTEST_SKIP() << "a small tmpfs needs root";            \
  } while (0)

// Exactly these regular files, with exactly these bytes, are left after a
// run: nothing lost, nothing half-written, nothing extra.
::testing::AssertionResult filesleft(const RunResult& r,
                                     const std::map<std::string, std::string>& expected);

// Fault injection: runs the job once to count the calls that can fail
// (write, read, openat, close, fsync, rename, ftruncate), then once more
// for every one of them with that call failing.  A normal run must end with
// status 0 and exactly `expected` left; every failed run with status 0 and
// `expected`, or with a non-zero status, a message, and each file either as
// it was before the run (job.files, absent if not there) or as in
// `expected`: no file half-written, no temporary left.
::testing::AssertionResult faultsweep(const RunJob& job,
                                      const std::map<std::string, std::string>& expected);

// Small helpers for fixtures and checks.
std::string readfile(const std::string& path);
void writefile(const std::string& path, const std::string& bytes);
// Every "\n" of the text turned into "\r\n" (the kit's console line ends).
std::string crlf(const std::string& text);
// Printable rendering of bytes for failure messages.
std::string show(const std::string& bytes);
// Full path of a program found on PATH, or "" when there is none.
std::string findprogram(const std::string& name);
// True when a program can be found on PATH.
bool have_program(const std::string& name);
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
  KIT_REQUIRE(::testsupport::have_program(name),                             \
              name << " is missing; install the Debian package " << package)

}  // namespace testsupport
