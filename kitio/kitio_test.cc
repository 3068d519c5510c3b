#include "kitio.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "kitio_test_signals.h"
#include "runprog.h"

namespace {

using testsupport::readfile;
using testsupport::tempdir;
using testsupport::writefile;
using kitiotest::entries;

bool islink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(OutputFile, ReplacesTheTargetOnlyAtCommit) {
  tempdir dir;
  const std::string out = dir.file("out.bin");
  writefile(out, "old");
  kitio::outputfile f;
  std::string err;
  ASSERT_TRUE(f.open(out, &err)) << err;
  ASSERT_TRUE(f.write("new content"));
  EXPECT_EQ(readfile(out), "old");
  EXPECT_EQ(entries(dir.path()).size(), 2u);  // the target and the temporary
  ASSERT_TRUE(f.commit(&err)) << err;
  EXPECT_EQ(readfile(out), "new content");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(OutputFile, FailedOrAbandonedOutputLeavesTheTargetAsItWas) {
  tempdir dir;
  const std::string old = dir.file("old.bin"), absent = dir.file("absent.bin");
  writefile(old, "old");
  {
    kitio::outputfile f;
    std::string err;
    ASSERT_TRUE(f.open(old, &err));
    f.write("partial");
    f.fail(ENOSPC);
    EXPECT_FALSE(f.commit(&err));
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    EXPECT_NE(err.find("old.bin"), std::string::npos) << err;
  }
  {
    kitio::outputfile f;
    ASSERT_TRUE(f.open(absent, nullptr));
    f.write("never committed");
  }  // the destructor discards it
  EXPECT_EQ(readfile(old), "old");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"old.bin"});
}

TEST(OutputFile, KeepsModeBitsAndLinks) {
  tempdir dir;
  const std::string real = dir.file("real.asm");
  writefile(real, "old");
  chmod(real.c_str(), 0640);
  ASSERT_EQ(symlink("real.asm", dir.file("link.asm").c_str()), 0);
  ASSERT_EQ(symlink("sub/made.asm", dir.file("dangling.asm").c_str()), 0);
  mkdir(dir.file("sub").c_str(), 0755);
  ASSERT_EQ(link(real.c_str(), dir.file("hard.asm").c_str()), 0);

  for (const char* name : {"link.asm", "dangling.asm", "hard.asm"}) {
    kitio::outputfile f;
    std::string err;
    ASSERT_TRUE(f.open(dir.file(name), &err)) << name << ": " << err;
    f.write(std::string("via ") + name);
    ASSERT_TRUE(f.commit(&err)) << name << ": " << err;
  }
  EXPECT_TRUE(islink(dir.file("link.asm")));
  EXPECT_TRUE(islink(dir.file("dangling.asm")));
  EXPECT_EQ(readfile(real), "via link.asm");
  EXPECT_EQ(readfile(dir.file("sub/made.asm")), "via dangling.asm");
  // A hard link gets a file of its own; the other name keeps the old one.
  EXPECT_EQ(readfile(dir.file("hard.asm")), "via hard.asm");
  struct stat st;
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(stat(dir.file("hard.asm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(OutputFile, RefusesWhatItMustNotReplace) {
  tempdir dir;
  const std::string input = dir.file("in.dat");
  writefile(input, "input");
  ASSERT_EQ(symlink("in.dat", dir.file("toinput").c_str()), 0);
  ASSERT_EQ(link(input.c_str(), dir.file("hardinput").c_str()), 0);
  mkdir(dir.file("adir").c_str(), 0755);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  kitio::filestat in;
  ASSERT_TRUE(kitio::statname(input, in));

  kitio::outputfile::options opts;
  opts.input = &in;
  opts.regularonly = true;
  const struct {
    const char* name;
    bool sameasinput;
  } cases[] = {{"in.dat", true},    {"toinput", true},     {"hardinput", true},
               {"adir", false},     {"fifo", false},       {"nodir/x", false},
               {"", false}};
  for (const auto& c : cases) {
    kitio::outputfile f;
    std::string err;
    EXPECT_FALSE(f.open(c.name[0] ? dir.file(c.name) : "", opts, &err)) << c.name;
    EXPECT_EQ(f.sameasinput(), c.sameasinput) << c.name;
    EXPECT_FALSE(err.empty()) << c.name;
  }
  EXPECT_EQ(readfile(input), "input");
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{"adir", "fifo", "hardinput", "in.dat", "toinput"}));
}

// Root may write any file, so as root the check runs as nobody.
TEST(OutputFile, RefusesAReadOnlyFile) {
  tempdir dir;
  chmod(dir.path().c_str(), 0777);
  writefile(dir.file("ro"), "keep");
  chmod(dir.file("ro").c_str(), 0444);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    kitio::outputfile f;
    std::string err;
    const bool refused = !f.open(dir.file("ro"), &err) &&
                         err.find("Permission denied") != std::string::npos;
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readfile(dir.file("ro")), "keep");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"ro"});
}

TEST(OutputFile, WritesADeviceInPlace) {
  kitio::outputfile f;
  std::string err;
  ASSERT_TRUE(f.open("/dev/null", &err)) << err;
  EXPECT_TRUE(f.direct());
  EXPECT_TRUE(f.write("gone"));
  EXPECT_TRUE(f.commit(&err)) << err;
}

// A child that opens an output, writes, and takes the signal before commit.
TEST(OutputFile, FatalSignalRemovesTheTemporaryAndEndsWithIt) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) kitiotest::expectsignalcleansup(sig);
}

TEST(StartRun, ClosedStandardStreamsCannotBeTakenByAFile) {
  tempdir dir;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(0);
    close(1);
    close(2);
    kitio::startrun();
    int fd = kitio::openfd(dir.file("f"), O_WRONLY | O_CREAT);
    // The new file got a number above 2, and writing to 1 fails.
    const bool ok = fd > 2 && write(1, "x", 1) < 0 && write(2, "x", 1) < 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ReadLine, EndsAndLongLines) {
  const std::string longname(kitio::pathlimit() + 1, 'a');
  std::istringstream in("one\r\ntwo\n" + longname + "\nthree");
  std::string line;
  bool toolong = false;
  std::vector<std::pair<std::string, bool>> got;
  while (kitio::readline(in, line, kitio::pathlimit(), toolong)) got.emplace_back(line, toolong);
  const std::vector<std::pair<std::string, bool>> want = {
      {"one", false}, {"two", false}, {"", true}, {"three", false}};
  EXPECT_EQ(got, want);

  // A name exactly at the limit is kept, CR LF or not.
  std::istringstream atlimit(std::string(kitio::pathlimit(), 'b') + "\r\n");
  ASSERT_TRUE(kitio::readline(atlimit, line, kitio::pathlimit(), toolong));
  EXPECT_FALSE(toolong);
  EXPECT_EQ(line.size(), kitio::pathlimit());
}

// A stream buffer that throws on a failed read, as a file buffer does: the
// line ends there, and the stream says bad() as with std::getline.
TEST(ReadLine, FailedReadMakesTheStreamBad) {
  testsupport::failingbuf buf;
  std::istream in(&buf);
  std::string line = "old";
  bool toolong = true;
  EXPECT_FALSE(kitio::readline(in, line, kitio::pathlimit(), toolong));
  EXPECT_TRUE(in.bad());
  EXPECT_EQ(line, "");
  EXPECT_FALSE(toolong);
}

TEST(Helpers, CrlfAndOpenRefusals) {
  EXPECT_EQ(kitio::crlf("a\nb\n\n"), "a\r\nb\r\n\r\n");
  EXPECT_EQ(kitio::openfd(std::string("a\0b", 3), O_RDONLY), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(kitio::openinput("/"), -1);
  EXPECT_EQ(errno, EISDIR);
}

}  // namespace

namespace {

TEST(Helpers, StandardOptionsOnlyAlone) {
  std::ostringstream out, err;
  int status = -1;
  EXPECT_TRUE(kitio::answerstandard({"--version"}, "tool", "help\n", out, err, &status));
  EXPECT_EQ(out.str(), std::string("tool (calckit) ") + kitio::version() + "\r\n");
  EXPECT_EQ(status, 0);
  out.str("");
  EXPECT_TRUE(kitio::answerstandard({"--help"}, "tool", "usage: tool\nmore\n", out, err, &status));
  EXPECT_EQ(out.str(), "usage: tool\r\nmore\r\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--help", "x"}, {"x", "--version"}, {"--HELP"}, {"-h"}})
    EXPECT_FALSE(kitio::answerstandard(args, "tool", "help\n", out, err, &status));
  EXPECT_EQ(err.str(), "");
}

// An answer that cannot be written is status 1 and the kit's line with the
// system's reason: the one of the failed write when there is one (a full
// disk), else an input/output error.
TEST(Helpers, StandardAnswerThatCannotBeWrittenSaysWhy) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    std::ofstream full("/dev/full", std::ios::binary);
    ASSERT_TRUE(full.is_open());
    std::ostringstream err;
    int status = -1;
    EXPECT_TRUE(kitio::answerstandard({option}, "tool", "usage: tool\n", full, err, &status));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.str(), "tool: cannot write to standard output: No space left on device\r\n");

    testsupport::failingbuf buf;
    std::ostream failing(&buf);
    err.str("");
    errno = ENOENT;  // left by an earlier call: not the reason
    EXPECT_TRUE(kitio::answerstandard({option}, "tool", "usage: tool\n", failing, err, &status));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.str(), "tool: cannot write to standard output: Input/output error\r\n");
  }
}

}  // namespace

namespace {

// Identity, not names: a hard link is the same file, a copy is not; a pipe
// is told apart from a file; nothing found is the same as nothing.
TEST(Helpers, SameFileByIdentity) {
  tempdir dir;
  writefile(dir.file("a"), "same bytes");
  writefile(dir.file("copy"), "same bytes");
  ASSERT_EQ(link(dir.file("a").c_str(), dir.file("hard").c_str()), 0);
  kitio::filestat a, hard, copy, byfd;
  ASSERT_TRUE(kitio::statname(dir.file("a"), a));
  ASSERT_TRUE(kitio::statname(dir.file("hard"), hard));
  ASSERT_TRUE(kitio::statname(dir.file("copy"), copy));
  int fd = kitio::openinput(dir.file("a"));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(kitio::statfd(fd, byfd));
  kitio::closefd(fd);
  EXPECT_TRUE(kitio::samefile(a, hard));
  EXPECT_TRUE(kitio::samefile(a, byfd));
  EXPECT_FALSE(kitio::samefile(a, copy));

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  kitio::filestat pipestat;
  ASSERT_TRUE(kitio::statfd(p[0], pipestat));
  EXPECT_TRUE(S_ISFIFO(pipestat.st_mode));
  close(p[0]);
  close(p[1]);

  kitio::filestat none;
  EXPECT_FALSE(kitio::statname(dir.file("absent"), none));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(kitio::statname(std::string("a\0b", 3), none));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(kitio::samefile(none, none));  // nothing stat'ed, no identity
}

}  // namespace

namespace {

// Two names are one place when they lead to one file, or, for a file not
// made yet, to one name in one directory (links followed).
TEST(Helpers, SamePlaceAndNameExists) {
  tempdir dir;
  writefile(dir.file("a"), "x");
  mkdir(dir.file("sub").c_str(), 0755);
  ASSERT_EQ(symlink("a", dir.file("toa").c_str()), 0);
  ASSERT_EQ(symlink("sub/new", dir.file("tonew").c_str()), 0);
  EXPECT_TRUE(kitio::sameplace(dir.file("a"), dir.file("toa")));
  EXPECT_TRUE(kitio::sameplace(dir.file("a"), dir.file("sub/../a")));
  EXPECT_TRUE(kitio::sameplace(dir.file("sub/new"), dir.file("tonew")));
  EXPECT_FALSE(kitio::sameplace(dir.file("a"), dir.file("sub/new")));
  EXPECT_FALSE(kitio::sameplace(dir.file("sub/new"), dir.file("sub/other")));

  EXPECT_TRUE(kitio::nameexists(dir.file("a")));
  EXPECT_TRUE(kitio::nameexists(dir.file("tonew")));  // dangling, yet there
  EXPECT_FALSE(kitio::nameexists(dir.file("sub/new")));
  EXPECT_FALSE(kitio::nameexists(std::string("a\0b", 3)));
}

// readat reads where it is told and leaves the position alone; a dupfd
// shares the open file (its position) and survives the original's close.
TEST(Helpers, ReadAtAndDupFd) {
  tempdir dir;
  writefile(dir.file("f"), "0123456789");
  int fd = kitio::openinput(dir.file("f"));
  ASSERT_GE(fd, 0);
  char two[2];
  ASSERT_EQ(kitio::readfull(fd, two, 2), 2);
  char buf[16];
  EXPECT_EQ(kitio::readat(fd, buf, 3, 6), 3);
  EXPECT_EQ(std::string(buf, 3), "678");
  EXPECT_EQ(kitio::readat(fd, buf, sizeof buf, 8), 2);  // up to the end
  int copy = kitio::dupfd(fd);
  ASSERT_GE(copy, 0);
  EXPECT_NE(fcntl(copy, F_GETFD) & FD_CLOEXEC, 0);
  kitio::closefd(fd);
  ASSERT_EQ(kitio::readfull(copy, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "234");  // the position readat left alone
  kitio::closefd(copy);

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(kitio::readat(p[0], buf, 1, 0), -1);
  EXPECT_EQ(errno, ESPIPE);
  close(p[0]);
  close(p[1]);
}

// readsome hands over what a pipe has at hand without waiting for the rest
// (the pipe does not block here, so a read that waited would fail); seekfd
// moves in a file and refuses a pipe; streamfd's stream owns the descriptor.
TEST(Helpers, ReadSomeSeekFdAndStreamFd) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(fcntl(p[0], F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(write(p[1], "abc", 3), 3);
  char buf[64];
  EXPECT_EQ(kitio::readsome(p[0], buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  errno = 0;
  EXPECT_EQ(kitio::seekfd(p[0], 0, SEEK_SET), -1);
  EXPECT_EQ(errno, ESPIPE);
  close(p[1]);
  EXPECT_EQ(kitio::readsome(p[0], buf, sizeof buf), 0);  // the end of the input
  close(p[0]);
  errno = 0;
  EXPECT_EQ(kitio::readsome(p[0], buf, 1), -1);
  EXPECT_EQ(errno, EBADF);

  tempdir dir;
  writefile(dir.file("f"), "0123456789");
  int fd = kitio::openinput(dir.file("f"));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(kitio::seekfd(fd, 0, SEEK_END), 10);
  EXPECT_EQ(kitio::seekfd(fd, 4, SEEK_SET), 4);
  EXPECT_EQ(kitio::readsome(fd, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "456");
  EXPECT_EQ(kitio::seekfd(fd, -2, SEEK_CUR), 5);
  errno = 0;
  EXPECT_EQ(kitio::seekfd(fd, -20, SEEK_CUR), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(kitio::readsome(fd, buf, sizeof buf), 5);  // from 5 on, the failed seek moved nothing
  EXPECT_EQ(std::string(buf, 5), "56789");
  kitio::closefd(fd);

  int w = kitio::openfd(dir.file("g"), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(w, 0);
  std::FILE* s = kitio::streamfd(w, "w+b");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::fputs("xyz", s), 1);
  std::rewind(s);
  EXPECT_EQ(std::fgetc(s), 'x');
  EXPECT_EQ(std::fclose(s), 0);
  EXPECT_EQ(readfile(dir.file("g")), "xyz");
  EXPECT_EQ(fcntl(w, F_GETFD), -1);  // closed with its stream
  errno = 0;
  EXPECT_EQ(kitio::streamfd(-1, "rb"), nullptr);
  EXPECT_EQ(errno, EBADF);
}

// An inputfile reads a file through every reader of a stream, across its
// buffer's refills; a name that cannot be opened fails with the system's
// error; a directory opens, and its first read makes the stream bad with
// errno EISDIR, so that a caller tells a read error from an end.
TEST(InputFile, ReadsWholeAndTellsFailedReadsFromTheEnd) {
  tempdir dir;
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  writefile(dir.file("big"), big);
  kitio::inputfile in;
  ASSERT_TRUE(in.open(dir.file("big")));
  EXPECT_TRUE(in.isopen());
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, big);
  in.close();
  EXPECT_FALSE(in.isopen());

  struct refusalcase { std::string name; int error; };
  for (const refusalcase& r : {refusalcase{dir.file("none"), ENOENT}, refusalcase{"", ENOENT},
                           refusalcase{std::string("big\0x", 5), EINVAL}}) {
    errno = 0;
    EXPECT_FALSE(in.open(r.name)) << r.name;
    EXPECT_EQ(errno, r.error) << r.name;
    EXPECT_FALSE(in.isopen());
    EXPECT_TRUE(in.fail());
  }

  ASSERT_TRUE(in.open(dir.path()));  // a failed open before leaves no state behind
  EXPECT_TRUE(in.good());
  char c;
  errno = 0;
  EXPECT_FALSE(in.read(&c, 1));
  EXPECT_TRUE(in.bad());
  EXPECT_EQ(errno, EISDIR);

  writefile(dir.file("small"), "P1\n");
  ASSERT_TRUE(in.open(dir.file("small")));
  EXPECT_EQ(in.get(), 'P');
  char rest[8];
  in.read(rest, sizeof rest);
  EXPECT_EQ(in.gcount(), 2);
  EXPECT_EQ(std::string(rest, 2), "1\n");
  EXPECT_TRUE(in.eof());
  EXPECT_FALSE(in.bad());
}

// The hint for a name that leads to nothing: an existing name that differs
// only in the case of a to z, in the file's name or in any folder of it.
TEST(Helpers, CaseVariantOfAMissingName) {
  testsupport::indir in;
  ASSERT_TRUE(in.entered());
  ASSERT_EQ(mkdir("Work", 0755), 0);
  writefile(in.dir().file("Work/prog.obj"), "");
  writefile(in.dir().file("EXACT.OBJ"), "");
  ASSERT_EQ(mkdir("a", 0755), 0);
  writefile(in.dir().file("a/x.obj"), "");
  writefile(in.dir().file("a/X.obj"), "");
  writefile(in.dir().file("caf\xc3\xa9.wav"), "");
  struct testcase { std::string path, found; };
  for (const testcase& c : {testcase{"WORK/PROG.OBJ", "Work/prog.obj"}, testcase{"work/Prog.Obj", "Work/prog.obj"},
                        testcase{"EXACT.OBJ", ""}, testcase{"exact.obj", "EXACT.OBJ"},
                        testcase{"A/X.OBJ", "a/X.obj"},  // the first of two in byte order
                        testcase{"WORK/OTHER.OBJ", ""}, testcase{"NODIR/PROG.OBJ", ""},
                        testcase{"EXACT.OB", ""}, testcase{"./WORK//PROG.OBJ", "./Work//prog.obj"},
                        testcase{"Work/prog.obj/", ""},
                        // Only a to z fold: bytes of other letters stay as they are.
                        testcase{"CAF\xc3\xa9.WAV", "caf\xc3\xa9.wav"}, testcase{"CAF\xc3\x89.WAV", ""},
                        testcase{std::string("EXACT.OBJ\0x", 11), ""},
                        testcase{in.dir().file("work/PROG.OBJ"), in.dir().file("Work/prog.obj")}}) {
    EXPECT_EQ(kitio::casevariant(c.path), c.found) << c.path;
  }
}

// The reporter: the tool's lines on its console, the kit's under the
// tool's name on standard error, in the order they were given.
TEST(Reporter, ReportsAFailureInItsParts) {
  struct row {
    kitio::failure f;
    std::string console, err;
  };
  const std::vector<row> rows = {
      {{"Input file could not be opened.", "cannot open 'a': No such file or directory",
        "there is 'A', whose name differs only in case", 1},
       "Input file could not be opened.\r\n",
       "t: cannot open 'a': No such file or directory\r\n"
       "t: there is 'A', whose name differs only in case\r\n"},
      {{"Not enough memory.", "", "", 3}, "Not enough memory.\r\n", ""},
      {{"", "cannot read 'b': Input/output error", "", 101}, "", "t: cannot read 'b': Input/output error\r\n"},
  };
  for (const row& r : rows) {
    std::ostringstream console, err;
    kitio::reporter report("t", console, err);
    report.put("Title\r\n");
    EXPECT_EQ(report.report(r.f), r.f.status);
    EXPECT_EQ(report.finish(r.f.status), r.f.status);
    EXPECT_EQ(console.str(), "Title\r\n" + r.console);
    EXPECT_EQ(err.str(), r.err);
  }
  kitio::failure f;
  f.hint = "kept";
  EXPECT_FALSE(kitio::fail(&f, "line", "why", 7));
  EXPECT_EQ(f.line, "line");
  EXPECT_EQ(f.reason, "why");
  EXPECT_EQ(f.hint, "kept");
  EXPECT_EQ(f.status, 7);
}

// A console that refuses its text is said once, at the end, and a run that
// had succeeded does not end with status 0; a failed one keeps its status.
TEST(Reporter, FailedConsoleIsNeverSuccess) {
  for (const int status : {0, 2}) {
    testsupport::failingbuf buf;
    std::ostream console(&buf);
    std::ostringstream err;
    kitio::reporter report("t", console, err);
    report.say("Done.");
    report.complain("a note");
    EXPECT_EQ(report.finish(status), status == 0 ? 1 : status);
    EXPECT_EQ(err.str(), "t: a note\r\nt: cannot write to standard output: Input/output error\r\n");
  }
}

// The failure's console line comes before its reason even where the console
// is buffered and standard error shares the file; flush() tells a console
// that lost text, and the system's error number.
TEST(Reporter, ConsoleLineComesBeforeTheReason) {
  // Both streams append to one log: the console only when its buffer goes
  // out, standard error at once.
  struct logbuf : std::streambuf {
    logbuf(std::string& log, bool buffered) : log_(log) {
      if (buffered) setp(buf_, buf_ + sizeof buf_);
    }
    int_type overflow(int_type c) override {
      sync();
      if (!traits_type::eq_int_type(c, traits_type::eof())) log_ += traits_type::to_char_type(c);
      return traits_type::not_eof(c);
    }
    int sync() override {
      log_.append(pbase(), static_cast<std::size_t>(pptr() - pbase()));
      setp(buf_, buf_ + sizeof buf_);
      return 0;
    }
    std::string& log_;
    char buf_[256];
  };
  std::string log;
  logbuf consolebuf(log, true), errbuf(log, false);
  std::ostream console(&consolebuf), err(&errbuf);
  kitio::reporter report("t", console, err);
  report.say("Working");
  EXPECT_TRUE(report.flush());
  EXPECT_EQ(log, "Working\r\n");
  EXPECT_EQ(report.report({"Runtime error 5: cannot close X", "cannot close 'X': Input/output error", "", 5}), 5);
  EXPECT_EQ(log, "Working\r\nRuntime error 5: cannot close X\r\nt: cannot close 'X': Input/output error\r\n");

  testsupport::failingbuf buf;
  std::ostream lost(&buf);
  std::ostringstream losterr;
  kitio::reporter failing("t", lost, losterr);
  failing.say("Done.");
  EXPECT_FALSE(failing.flush());
  EXPECT_EQ(failing.consoleerror(), EIO);
  EXPECT_EQ(losterr.str(), "");
}

// Over a console that takes each text at once, a lost console is said
// where it happened, once, and nothing more is tried on it.
TEST(Reporter, SinkConsoleLossIsSaidWhereItHappens) {
  struct sink : kitio::consolesink {
    bool write(std::string_view text) override {
      ++tries;
      if (tries > 1) {
        errno = ENOSPC;
        return false;
      }
      text_.append(text);
      return true;
    }
    int tries = 0;
    std::string text_;
  };
  sink console;
  std::ostringstream err;
  kitio::reporter report("t", console, err);
  report.say("Title");
  EXPECT_TRUE(report.flush());
  EXPECT_EQ(report.finish(0), 0);
  report.put("lost");
  EXPECT_FALSE(report.flush());
  EXPECT_EQ(report.report({"lost too", "the reason", "", 1}), 1);
  EXPECT_EQ(report.finish(0), 1);
  EXPECT_EQ(console.text_, "Title\r\n");
  EXPECT_EQ(console.tries, 2);
  EXPECT_EQ(err.str(), "t: cannot write to standard output: No space left on device\r\nt: the reason\r\n");
}

// The tool's own text after its line comes before the reason; a console
// that is standard error itself loses the kit's lines too, and the status
// a lost console makes of a success is the tool's.
TEST(Reporter, TextAfterTheLineAndTheToolsLostStatus) {
  std::ostringstream console;
  kitio::reporter report("t", console, console);
  kitio::failure f;
  f.hint = "a hint";
  f.text = "\r\nUsage : t a b\r\n";
  kitio::fail(&f, "ERROR - Error opening file", "cannot open 'a': No such file or directory", 2);
  EXPECT_EQ(report.finish(report.report(f), 3), 2);
  EXPECT_EQ(console.str(),
            "ERROR - Error opening file\r\n\r\nUsage : t a b\r\n"
            "t: cannot open 'a': No such file or directory\r\nt: a hint\r\n");
  for (const int status : {0, 2}) {
    testsupport::failingbuf buf;
    std::ostream lost(&buf);
    kitio::reporter failing("t", lost, lost);
    failing.say("Done !");
    EXPECT_EQ(failing.finish(status, 3), status == 0 ? 3 : status);
  }
}

// A console write that succeeds leaves errno as it was, so that a caller
// that saw another stream fail (one tied to the console, flushed by it)
// can still say why.
TEST(Reporter, SucceedingConsoleWritesKeepErrno) {
  std::ostringstream console, err;
  kitio::reporter report("t", console, err);
  errno = EBADF;
  report.put("Input PBM file name to convert:");
  EXPECT_TRUE(report.flush());
  EXPECT_EQ(errno, EBADF);
}

}  // namespace

// The hint after a failed open names the file that is there in other
// letters, and only for a file that is missing.
TEST(CaseHint, NamesTheFileWhoseNameDiffersOnlyInCase) {
  tempdir dir;
  writefile(dir.file("boom.wav"), "x");
  writefile(dir.file("Boom.Wav"), "x");
  writefile(dir.file("other.WAV"), "x");
  EXPECT_EQ(kitio::casehint(dir.file("boom.WAV"), ENOENT),
            "there is '" + dir.file("Boom.Wav") + "', whose name differs only in case");
  EXPECT_EQ(kitio::casehint(dir.file("none.WAV"), ENOENT), "");
  EXPECT_EQ(kitio::casehint(dir.file("nodir/boom.WAV"), ENOENT), "");
  EXPECT_EQ(kitio::casehint(dir.file("boom.wa"), ENOENT), "");
  EXPECT_EQ(kitio::casehint(dir.file("boom.WAV"), EACCES), "");
}
