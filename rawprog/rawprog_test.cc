// Unit tests of rawprog's core, run in-process.
#include "rawprog.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>

#include "runprog.h"

using testsupport::readfile;
using testsupport::tempdir;
using testsupport::writefile;

// The highest code among the extensions found in a name wins, wherever it stands: "game.83p.82p"
// gives 2 though .82p comes last. Matching is case-sensitive and needs the dot, and a name with no
// match gives 0.
TEST(RawprogUnit, TypeFromName) {
  struct testcase { const char* name; int code; };
  for (const testcase& c : {testcase{"prog.bin", 0}, testcase{"prog", 0}, testcase{"prog.8XP", 0},
                        testcase{"prog.82P", 0}, testcase{"prog.82p", 1}, testcase{"prog.83p", 2},
                        testcase{"prog.8xp", 3}, testcase{"game.82p.old", 1}, testcase{"game.82p.8xp", 3},
                        testcase{"game.83p.82p", 2}, testcase{"a.8xp.83p.82p", 3}, testcase{".82p", 1},
                        testcase{"82p", 0}, testcase{"x.82", 0}, testcase{"", 0}}) {
    EXPECT_EQ(rawprog::typefromname(c.name), c.code) << c.name;
  }
}

TEST(RawprogUnit, CalcNameFromArgument) {
  struct testcase { std::string arg; std::string name; };
  // A leading '-' turns into the byte 0xDC and counts towards the limit of eight: "--abcdefgh"
  // keeps 0xDC, the second '-' and six letters.
  for (const testcase& c : {testcase{"A", "A"}, testcase{"", ""}, testcase{"ABCDEFGH", "ABCDEFGH"},
                        testcase{"ABCDEFGHIJ", "ABCDEFGH"}, testcase{"-GAME", "\xDCGAME"},
                        testcase{"-", "\xDC"}, testcase{"A-B", "A-B"}, testcase{"--abcdefgh", "\xDC-abcdef"},
                        testcase{"lower", "lower"}, testcase{"a b?c", "a b?c"}}) {
    EXPECT_EQ(rawprog::calcnamefromarg(c.arg), c.name) << c.arg;
  }
}

using testsupport::failingbuf;  // a console that refuses every byte

TEST(RawprogUnit, FailedConsoleIsNeverSuccess) {
  tempdir dir;
  writefile(dir.file("in.bin"), "\xC9");
  failingbuf buf;
  std::ostream out(&buf);
  std::ostringstream err;
  int status = rawprog::run({dir.file("in.bin"), dir.file("p.82p"), "A"}, kitio::localstreams(out, err));
  EXPECT_NE(status, 0);
}

TEST(RawprogUnit, RunsTwiceInOneProcess) {
  tempdir dir;
  writefile(dir.file("in.bin"), "\x3E\x01\xC9");
  // The second pass writes over the first one's output, so it also shows that an existing file and
  // state left in the process do no harm.
  for (int i = 0; i < 2; ++i) {
    std::ostringstream out, err;
    EXPECT_EQ(rawprog::run({dir.file("in.bin"), dir.file("p"), "P"}, kitio::localstreams(out, err)), 0);
    // "Done.\r\n" is 7 characters long; with less output than that the subtraction wraps and
    // substr throws, which fails the test too.
    EXPECT_EQ(out.str().substr(out.str().size() - 7), "Done.\r\n");
    // The three input bytes plus 76 others make 79.
    EXPECT_EQ(readfile(dir.file("p.8xp")).size(), 76u + 3);
  }
}

// A write that fails part-way (the file size limit stands in for a full
// disk on a real file system) leaves no half-written file behind.
TEST(RawprogUnit, HalfWrittenFileIsRemoved) {
  tempdir dir;
  writefile(dir.file("in.bin"), std::string(5000, '\x11'));
  std::ostringstream out, err;
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG instead.
  auto oldhandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit drops, so the old one can be put back without privileges. The 5000 input
  // bytes cannot fit in 1000.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int status = rawprog::run({dir.file("in.bin"), dir.file("big"), "BIG"}, kitio::localstreams(out, err));
  // Limit and signal handler belong to the whole process, so both are restored before any check.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldhandler);
  EXPECT_EQ(status, 1);
  const std::string name = dir.file("big.82p");
  EXPECT_EQ(out.str(), "Creating " + name + " (BIG)\r\nOutput file " + name +
                           " could not be written.\r\n");
  EXPECT_EQ(err.str(), "rawprog: cannot write '" + name + "': File too large\r\n");
  EXPECT_TRUE(readfile(name).empty());
  // Empty content alone could also mean an empty file left behind.
  EXPECT_NE(access(name.c_str(), F_OK), 0);
  EXPECT_NE(access(dir.file("big.83p").c_str(), F_OK), 0);  // no further types
}
