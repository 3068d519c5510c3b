// The Windows half of kitio, seen through a program of the kit under Wine
// (the Wine stage of CI): an output whose target is read-only, or held
// open by another program, is refused with the reason, and the target and
// its directory are left exactly as they were; names of every length are
// written, a name with a stream part is refused, a symbolic link leads to
// the file replaced, and Ctrl+C removes the temporary.  Elsewhere these
// tests skip: on Linux the same cases are the other tests' (as another
// user, with the fault library, or with a POSIX signal).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "runprog.h"

namespace {

using testsupport::progjob;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

TEST(WindowsOutputs, ReadOnlyTargetIsRefusedAndKept) {
  if (!testsupport::launched()) GTEST_SKIP() << "for the Windows programs under a launcher";
  progjob job;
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
  progjob job;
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

// Names of every length a part of a name can have, of characters of one to
// four UTF-8 bytes after an "a": the temporary's name is cut to 200 bytes
// between two characters, so every one is written.  The limit is 255
// UTF-16 units on Windows; under Wine a part is a Linux file name, of at
// most 255 bytes (Wine cuts a longer one short itself), so the names go up
// to that.
TEST(WindowsOutputs, NamesOfEveryLengthAreWritten) {
  if (!testsupport::launched()) GTEST_SKIP() << "for the Windows programs under a launcher";
  std::string names;
  std::vector<std::string> all;
  for (const std::string c : {"a", "\xD0\xB6", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    for (std::size_t n = 0; 1 + n * c.size() + 4 <= 255; ++n) {
      std::string name = "a";
      for (std::size_t i = 0; i < n; ++i) name += c;
      name += ".8xp";
      all.push_back(name);
      names += name + "\n";
    }
  }
  // Hundreds of starts of a program under Wine: now and then Wine itself
  // fails at one's exit (glibc's "Inconsistency detected by ld.so"), so a
  // name whose run fails is run once more, and only the second run's
  // messages count.  A fault of the port fails both.
  progjob job;
  job.program = "/bin/sh";
  job.args = {"-c",
              "\"$0\" in.bin ref.8xp A > /dev/null || exit 2; "
              "while IFS= read -r n; do \"$0\" in.bin \"$n\" A > /dev/null 2> once || "
              "\"$0\" in.bin \"$n\" A > /dev/null 2> once || echo \"$n\" >> failed; "
              "cat once >> errs; rm -f once; done < names",
              testsupport::program("rawprog")};
  job.files = {{"in.bin", "\xBB\x6D\xC9"}, {"names", names}};
  job.timeoutseconds = 600;
  auto r = testsupport::run(job);
  ASSERT_EQ(r.status, 0) << testsupport::show(r.err);
  EXPECT_EQ(r.files.count("failed"), 0u) << testsupport::show(r.files["failed"].substr(0, 600)) << "\n"
                                          << testsupport::show(r.files["errs"].substr(0, 600));
  const std::string image = r.files["ref.8xp"];
  ASSERT_EQ(image.size(), 79u);
  std::map<std::string, std::string> want = {
      {"in.bin", "\xBB\x6D\xC9"}, {"names", names}, {"ref.8xp", image}, {"errs", ""}};
  for (const std::string& name : all) want[name] = image;
  EXPECT_TRUE(testsupport::filesleft(r, want));
}

// A ':' after the drive names a stream of a file: the temporary would be a
// stream of that file too.  Refused before anything is made; the file of
// that name stays as it was.  A drive letter is no stream.
TEST(WindowsOutputs, NameWithAStreamPartIsRefused) {
  if (!testsupport::launched()) GTEST_SKIP() << "for the Windows programs under a launcher";
  for (const std::string name : {"o.8xp:s", "o.8xp::$DATA", "o.8xp:s:$DATA", "sub/o.8xp:s", "\\\\?\\Z:\\o.8xp:s"}) {
    SCOPED_TRACE(name);
    progjob job;
    job.program = "rawprog";
    job.args = {"in.bin", name, "X"};
    job.files = {{"in.bin", "\xBB\x6D\xC9"}, {"o.8xp", "old"}, {"sub/o.8xp", "old"}};
    auto r = testsupport::run(job);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Creating " + name + " (X)\r\nOutput file " + name + " could not be created.\r\n");
    EXPECT_EQ(r.err, "rawprog: cannot create '" + name +
                         "': a ':' other than a drive's names a stream of a file\r\n");
    EXPECT_TRUE(testsupport::filesleft(r, {{"in.bin", "\xBB\x6D\xC9"}, {"o.8xp", "old"}, {"sub/o.8xp", "old"}}));
  }
}

// A symbolic link is followed, as on Linux: the file it leads to (here in
// another directory) is replaced and the link stays.
TEST(WindowsOutputs, SymbolicLinkLeadsToTheFileReplaced) {
  if (!testsupport::launched()) GTEST_SKIP() << "for the Windows programs under a launcher";
  progjob job;
  job.program = "rawprog";
  job.args = {"in.bin", "link.8xp", "X"};
  job.files = {{"in.bin", "\xBB\x6D\xC9"}, {"sub/real.8xp", "old"}};
  job.setup = [](const std::string& d) {
    ASSERT_EQ(symlink("sub/real.8xp", (d + "/link.8xp").c_str()), 0);
  };
  auto r = testsupport::run(job);
  EXPECT_EQ(r.status, 0) << testsupport::show(r.err);
  EXPECT_EQ(r.out, "Creating link.8xp (X)\r\nDone.\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.links, (std::map<std::string, std::string>{{"link.8xp", "sub/real.8xp"}}));
  const std::string written = r.files["sub/real.8xp"];
  EXPECT_EQ(written.size(), 79u);
  EXPECT_TRUE(testsupport::filesleft(r, {{"in.bin", "\xBB\x6D\xC9"}, {"sub/real.8xp", written}}));
}

// Ctrl+C (Wine hands a SIGINT to the console control handlers, on a thread
// of their own, as Windows does with Ctrl+C) while a large listing fills
// its temporary: the temporary goes, the old listing stays, and the run
// ends with Windows' status for it (0xC000013A, of which a POSIX status
// keeps the low byte), never 0.
TEST(WindowsOutputs, ControlCRemovesTheTemporaryAndKeepsTheOldFile) {
  if (!testsupport::launched()) GTEST_SKIP() << "for the Windows programs under a launcher";
  testsupport::tempdir dir;
  const std::string wavpath = dir.file("BIG.WAV");
  {
    int fd = open(wavpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
    ASSERT_EQ(close(fd), 0);
  }
  progjob job;
  job.program = "sndpack";
  job.input = "BIG.WAV\n";
  job.files = {{"BIG.ASM", "old"}};
  job.setup = [&](const std::string& d) {
    ASSERT_EQ(symlink(wavpath.c_str(), (d + "/BIG.WAV").c_str()), 0);
  };
  job.signal = SIGINT;
  job.signalwhen = [](const std::string& d) {
    // The temporary has begun to fill.
    bool grown = false;
    if (DIR* dd = opendir(d.c_str())) {
      while (dirent* e = readdir(dd)) {
        struct stat st;
        const std::string n = e->d_name;
        if (n.rfind(".BIG.ASM.", 0) == 0 && stat((d + "/" + n).c_str(), &st) == 0 && st.st_size > 0)
          grown = true;
      }
      closedir(dd);
    }
    return grown;
  };
  auto r = testsupport::run(job);
  EXPECT_FALSE(r.timedout);
  EXPECT_EQ(r.status, 0x3A) << "0xC000013A";
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(testsupport::filesleft(r, {{"BIG.ASM", "old"}}));
  EXPECT_EQ(r.links, (std::map<std::string, std::string>{{"BIG.WAV", wavpath}}));
}

// A standard input that cannot be read (closed, or a directory) is not the
// end of the input: each tool that reads it ends with status 1 and its line
// saying so, and writes nothing.  (Wine's C runtime gives EINVAL as the
// reason, where Linux says which; the reason is not checked here.)
TEST(WindowsInputs, UnreadableStandardInputEndsTheRun) {
  if (!testsupport::launched()) GTEST_SKIP() << "for the Windows programs under a launcher";
  struct row {
    std::string program, args;
    std::map<std::string, std::string> files;
  };
  const std::vector<row> rows = {
      {"sndpack", "", {{".WAV", std::string(68, '\x80')}}},
      {"nibpak", "-v in.bin lv.asm", {{"in.bin", "ABRACADABRA"}, {"lv.asm", "old"}}},
      {"pbmplain", "", {}},
  };
  for (const row& w : rows) {
    for (const char* redirection : {"<&-", "< /"}) {
      SCOPED_TRACE(w.program + " " + redirection);
      progjob job;
      job.program = "/bin/sh";
      job.args = {"-c", "exec \"$0\" " + w.args + " " + redirection, testsupport::program(w.program)};
      job.files = w.files;
      auto r = testsupport::run(job);
      EXPECT_EQ(r.status, 1) << testsupport::show(r.err);
      EXPECT_NE(r.err.find(w.program + ": cannot read standard input: "), std::string::npos)
          << testsupport::show(r.err);
      EXPECT_TRUE(testsupport::filesleft(r, w.files));
    }
  }
}

}  // namespace
