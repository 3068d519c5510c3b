// End-to-end tests of the spritegen program: the real streams, the exit
// status, a full disk and the largest bitmap.  (netpbm's own files reach
// spritegen through pbmplain, whose tests show that road.)
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "runprog.h"
#include "spritegen.h"

using testsupport::crlf;
using testsupport::run;
using testsupport::progjob;
using testsupport::show;

// The runs that need no real disk run spritegen::run in this process.
KIT_RUNS_IN_MEMORY(spritegen);

namespace {

const std::string tankpbm = "P1\n# tank\n10 2\n1 0 1 0 1 0 1 0 1 1\n0 1 0 1 0 1 0 1 0 0\n";
const std::string tanklisting = crlf(
    ";;pbm converter\n"
    ";;picture 'TANK.PBM'\n"
    "TANKtype  =0\n"
    "actorTANK:\n"
    "   .db TANKtype   ;type\n"
    "   .db 10,2,2 ;xsize,xbytes,ylines\n"
    "   .db 10101010b, 11000000b\n"
    "   .db 01010101b, 00000000b\n"
    ";;end 'TANK.PBM'\n"
    ";;end pbm converter\n");

TEST(SpritegenProgram, TankExample) {
  auto r = run("spritegen", {"T"}, "TANK.PBM\r\n", {{"TANK.PBM", tankpbm}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(show(r.out), show(tanklisting));
  EXPECT_EQ(r.err.rfind("\tspritegen ASM Converter\r\n\r\n", 0), 0u) << show(r.err);
  std::string tail = crlf("Press Control-Z and ENTER to stop.\nExtended output on.\n"
                          "Input PBM file name to convert:P1\n# tank\n"
                          "Input PBM file name to convert:");
  ASSERT_GE(r.err.size(), tail.size());
  EXPECT_EQ(show(r.err.substr(r.err.size() - tail.size())), show(tail));
  // No bare LF anywhere on either stream.
  for (const std::string* s : {&r.out, &r.err})
    for (size_t p = 0; (p = s->find('\n', p)) != std::string::npos; ++p)
      EXPECT_EQ((*s)[p - 1], '\r') << "at " << p;
}

TEST(SpritegenProgram, StatusOneWhenANameCannotBeOpened) {
  auto r = run("spritegen", {}, "TANK.PBM\nNONE.PBM\nTANK.PBM\n", {{"TANK.PBM", tankpbm}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(crlf(";;end 'TANK.PBM'\n;;picture 'NONE.PBM'\n;;could not open "
                            "'NONE.PBM'\n;;picture 'TANK.PBM'\nactorTANK:\n")),
            std::string::npos)
      << show(r.out);
  progjob nothing;
  nothing.program = "spritegen";
  nothing.closedinput = true;
  auto closed = run(nothing);
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.out, crlf(";;pbm converter\n;;end pbm converter\n"));
}

// A full disk: the listing cannot be written; a message and status 2.
TEST(SpritegenProgram, FullDisk) {
  for (std::string input : {"", "TANK.PBM\n", "BIG.PBM\n"}) {
    progjob job;
    job.program = "/bin/sh";
    job.args = {"-c", "exec \"$0\" > full", testsupport::program("spritegen")};
    job.input = input;
    job.files = {{"TANK.PBM", tankpbm}, {"BIG.PBM", "P1\n#\n32767 32767\n"}};
    job.setup = [](const std::string& dir) {
      ASSERT_EQ(symlink("/dev/full", (dir + "/full").c_str()), 0);
    };
    auto r = run(job);
    EXPECT_EQ(r.status, 2) << show(input);
    EXPECT_NE(r.err.find("Error writing the sprite listing to standard output.\r\n"),
              std::string::npos)
        << show(r.err);
  }
}

// Standard error on a full disk: the run cannot talk to the user and fails.
TEST(SpritegenProgram, FullDiskForStandardError) {
  progjob job;
  job.program = "/bin/sh";
  job.args = {"-c", "exec \"$0\" 2>/dev/full", testsupport::program("spritegen")};
  job.input = "TANK.PBM\n";
  job.files = {{"TANK.PBM", tankpbm}};
  auto r = run(job);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.find(";;end pbm converter\r\n"), r.out.size() - 21) << show(r.out);
}

// Runs spritegen with stdin from a file, counts the listing as it streams
// out and gives back its size, its last bytes and the program's peak
// resident memory in kilobytes.
struct streamed {
  unsigned long long size = 0;
  std::string tail;
  long maxrsskb = 0;
  int status = -1;
};

streamed runstreamed(const std::string& dir, const std::string& namesfile) {
  streamed s;
  int pipefd[2];
  if (pipe(pipefd) != 0) return s;
  std::string prog = testsupport::program("spritegen");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int in = open(namesfile.c_str(), O_RDONLY);
    int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(pipefd[1], 1);
    dup2(err, 2);
    close(pipefd[0]);
    close(pipefd[1]);
    execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipefd[1]);
  std::vector<char> buf(1 << 20);
  for (;;) {
    ssize_t got = read(pipefd[0], buf.data(), buf.size());
    if (got <= 0) break;
    s.size += static_cast<unsigned long long>(got);
    s.tail.append(buf.data(), static_cast<size_t>(got));
    if (s.tail.size() > 4096) s.tail.erase(0, s.tail.size() - 4096);
  }
  close(pipefd[0]);
  int wstatus = 0;
  struct rusage ru {};
  wait4(pid, &wstatus, 0, &ru);
  s.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  s.maxrsskb = ru.ru_maxrss;
  return s;
}

// The largest bitmap a 16-bit size allows, with no pixels in the file: the
// listing of about 1.5 GB streams out row by row in bounded memory.
TEST(SpritegenProgram, LargestBitmapStreamsInBoundedMemory) {
  testsupport::tempdir dir;
  testsupport::writefile(dir.file("BIG.PBM"), "P1\n#\n32767 32767\n");
  testsupport::writefile(dir.file("names"), "BIG.PBM\n");
  auto s = runstreamed(dir.path(), "names");
  EXPECT_EQ(s.status, 0);
  // A row: "   .db ", 32767 digits and one fill digit in 4096 groups joined
  // by "b, ", then "b" and CR LF.
  const unsigned long long row = 7 + 32768 + 4095 * 3 + 1 + 2;
  std::string head = crlf(";;pbm converter\n;;picture 'BIG.PBM'\nactorBIG:\n"
                          ";;;;   .db 32767,4096,32767 ;xsize,xbytes,ylines\n");
  std::string foot = crlf(";;end 'BIG.PBM'\n;;end pbm converter\n");
  EXPECT_EQ(s.size, head.size() + 32767ULL * row + foot.size());
  ASSERT_GE(s.tail.size(), foot.size() + 11);
  EXPECT_EQ(s.tail.substr(s.tail.size() - foot.size() - 11), "00000000b\r\n" + foot);
  EXPECT_LT(s.maxrsskb, 64 * 1024) << "peak memory in kB";
  std::string err = testsupport::readfile(dir.file("stderr.txt"));
  EXPECT_NE(err.find("Warning: numbers missing or unreadable in 'BIG.PBM', read as 0.\r\n"),
            std::string::npos);
}

// A wide bitmap with every pixel in the file comes out right, row by row.
TEST(SpritegenProgram, WideBitmapWithAllPixels) {
  const int width = 32767, height = 40;
  std::string pbm = "P1\n# wide\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
  std::string rows;
  for (int y = 0; y < height; ++y) {
    std::string line = "   .db ";
    int x = 0;
    for (; x < width; ++x) {
      int pixel = ((x * 3 + y) % 5) == 0;
      pbm += pixel ? "1 " : "0 ";
      if (x > 0 && x % 8 == 0) line += "b, ";
      line += static_cast<char>('0' + pixel);
    }
    pbm += "\n";
    line += "0b\r\n";
    rows += line;
  }
  auto r = run("spritegen", {}, "W.PBM\n", {{"W.PBM", pbm}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, crlf(";;pbm converter\n;;picture 'W.PBM'\nactorW:\n"
                        ";;;;   .db 32767,4096,40 ;xsize,xbytes,ylines\n") +
                       rows + crlf(";;end 'W.PBM'\n;;end pbm converter\n"));
  EXPECT_EQ(r.err.find("Warning"), std::string::npos);
}

// What the kit adds for people, end to end: --help and --version, one
// "spritegen: ..." line on standard error for each failure (the name as
// opened, the system's reason), and the warnings.  Standard output, the
// tool's own standard-error text and the status are what the run gave
// before these lines were added: the lines are the only difference, and a
// run without a failure or warning adds none.
TEST(SpritegenProgram, StandardErrorLinesHelpAndVersion) {
  const std::string prompt = "Input PBM file name to convert:";
  const std::string small = "P1\n# 1 by 1\n1 1\n1\n";
  const std::string smalllisting =
      ";;picture 's.pbm'\r\nactors:\r\n;;;;   .db 1,1,1 ;xsize,xbytes,ylines\r\n   .db 10000000b\r\n;;end 's.pbm'\r\n";
  const std::string start = ";;pbm converter\r\n", finish = ";;end pbm converter\r\n";
  const std::string ignored = " (the only switch is t or T, given alone)\r\n";
  struct row {
    std::string label;
    std::vector<std::string> args;
    std::string typed;
    std::map<std::string, std::string> files;
    std::function<void(const std::string&)> setup;
    int status;
    std::string out;    // all of standard output
    std::string added;  // the lines the kit adds to standard error
    std::string err;    // standard error after the banner, the added lines included
  };
  const std::vector<row> rows = {
      {"ArgumentOtherThanT", {"-t"}, "s.pbm\n", {{"s.pbm", small}}, nullptr, 0, start + smalllisting + finish,
       "spritegen: warning: argument ignored: '-t'" + ignored,
       "spritegen: warning: argument ignored: '-t'" + ignored + prompt + "P1\r\n# 1 by 1\r\n" + prompt},
      {"TwoArguments", {"t", "x"}, "s.pbm\n", {{"s.pbm", small}}, nullptr, 0, start + smalllisting + finish,
       "spritegen: warning: arguments ignored: 't' 'x'" + ignored,
       "spritegen: warning: arguments ignored: 't' 'x'" + ignored + prompt + "P1\r\n# 1 by 1\r\n" + prompt},
      {"HelpNotAlone", {"--help", "x"}, "", {}, nullptr, 0, start + finish,
       "spritegen: warning: arguments ignored: '--help' 'x'" + ignored,
       "spritegen: warning: arguments ignored: '--help' 'x'" + ignored + prompt},
      {"MissingBitmap", {}, "none.pbm\n", {}, nullptr, 1,
       start + ";;picture 'none.pbm'\r\n;;could not open 'none.pbm'\r\n" + finish,
       "spritegen: cannot open 'none.pbm': No such file or directory\r\n",
       prompt + "spritegen: cannot open 'none.pbm': No such file or directory\r\n" + prompt},
      {"BitmapIsADirectory", {}, "dir\n", {},
       [](const std::string& d) { ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0); }, 1,
       start + ";;picture 'dir'\r\n;;could not open 'dir'\r\n" + finish,
       "spritegen: cannot open 'dir': Is a directory\r\n",
       prompt + "spritegen: cannot open 'dir': Is a directory\r\n" + prompt},
      {"NoCommentLine", {}, "n.pbm\n", {{"n.pbm", "P1\n1 1\n1\n"}}, nullptr, 0,
       start + ";;picture 'n.pbm'\r\nactorn:\r\n;;;;   .db 1,1,0 ;xsize,xbytes,ylines\r\n;;end 'n.pbm'\r\n" + finish,
       "spritegen: warning: line 2 of 'n.pbm' does not begin with '#' but is skipped as the comment all the same, "
       "so what it holds is not read (pbmplain brings any PBM to the form spritegen reads)\r\n",
       prompt + "P1\r\n1 1\r\nspritegen: warning: line 2 of 'n.pbm' does not begin with '#' but is skipped as the "
                "comment all the same, so what it holds is not read (pbmplain brings any PBM to the form spritegen reads)\r\nWarning: numbers missing or unreadable in 'n.pbm', read as "
                "0.\r\n" + prompt},
      {"EmptySecondLineIsNoMisreading", {}, "e.pbm\n", {{"e.pbm", "P1\n\n1 1\n1\n"}}, nullptr, 0,
       start + ";;picture 'e.pbm'\r\nactore:\r\n;;;;   .db 1,1,1 ;xsize,xbytes,ylines\r\n   .db 10000000b\r\n"
               ";;end 'e.pbm'\r\n" + finish,
       "", prompt + "P1\r\n\r\n" + prompt},
      {"Clean", {"T"}, "s.pbm\n", {{"s.pbm", small}}, nullptr, 0,
       start + ";;picture 's.pbm'\r\nstype  =0\r\nactors:\r\n   .db stype   ;type\r\n"
               "   .db 1,1,1 ;xsize,xbytes,ylines\r\n   .db 10000000b\r\n;;end 's.pbm'\r\n" + finish,
       "", "Extended output on.\r\n" + prompt + "P1\r\n# 1 by 1\r\n" + prompt},
  };
  const std::string bannerend = "Press Control-Z and ENTER to stop.\r\n";
  for (const auto& r : rows) {
    progjob job;
    job.program = "spritegen";
    job.args = r.args;
    job.input = r.typed;
    job.files = r.files;
    job.setup = r.setup;
    auto res = run(job);
    EXPECT_EQ(res.status, r.status) << r.label;
    EXPECT_EQ(res.out, r.out) << r.label << "\n" << show(res.out);
    const std::size_t at = res.err.find(bannerend);
    ASSERT_NE(at, std::string::npos) << r.label;
    const std::string tail = res.err.substr(at + bannerend.size());
    EXPECT_EQ(tail, r.err) << r.label << "\n" << show(tail);
    // Without the added lines, standard error is the tool's own text.
    std::string own = tail;
    for (std::size_t p; !r.added.empty() && (p = own.find(r.added)) != std::string::npos;) own.erase(p, r.added.size());
    EXPECT_EQ(own.find("spritegen: "), std::string::npos) << r.label;
    EXPECT_EQ(res.files, r.files) << r.label;
  }
}

TEST(SpritegenProgram, HelpAndVersionReadNothing) {
  const std::string help = testsupport::systemtext(crlf(spritegen::helptext), "spritegen");
  for (const auto& [arg, want] : std::vector<std::pair<std::string, std::string>>{
           {"--help", help}, {"--version", "spritegen (calckit) 1.0.0\r\n"}}) {
    auto r = run("spritegen", {arg}, "TANK.PBM\n", {{"TANK.PBM", tankpbm}});
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.out, want) << arg;
    EXPECT_EQ(r.err, "") << arg;
  }
  progjob full;
  full.program = "/bin/sh";
  full.args = {"-c", "exec \"$0\" --version > /dev/full", testsupport::program("spritegen")};
  auto r = run(full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "spritegen: cannot write to standard output: No space left on device\r\n");
}

// Failures of the streams and of reading: the tool's message, then the
// system's word on it.
TEST(SpritegenProgram, StreamAndReadFailuresGiveTheReason) {
  struct row {
    std::string label, shell, typed;
    int status;
    std::vector<std::string> errhas;
  };
  const std::vector<row> rows = {
      {"FullStandardOutput", "exec \"$0\" > /dev/full", "TANK.PBM\n", 2,
       {"Error writing the sprite listing to standard output.\r\n"
        "spritegen: cannot write to standard output: No space left on device\r\n"}},
      {"ClosedStandardOutput", "exec \"$0\" >&-", "TANK.PBM\n", 2,
       {"Error writing the sprite listing to standard output.\r\n"
        "spritegen: cannot write to standard output: Bad file descriptor\r\n"}},
      {"BitmapThatCannotBeRead", "exec \"$0\"", "/proc/self/mem\n", 1,
       {"Error reading '/proc/self/mem'.\r\nspritegen: cannot read '/proc/self/mem': Input/output error\r\n"}},
      // Names that cannot be read are not the end of the names.
      {"ClosedStandardInput", "exec \"$0\" <&-", "", 1,
       {"\r\nError reading the file names from standard input.\r\n"
        "spritegen: cannot read standard input: Bad file descriptor\r\n"}},
      {"StandardInputIsADirectory", "exec \"$0\" < /", "", 1,
       {"\r\nError reading the file names from standard input.\r\n"
        "spritegen: cannot read standard input: Is a directory\r\n"}},
      {"HelpOnAFullDisk", "exec \"$0\" --help > /dev/full", "", 1,
       {"spritegen: cannot write to standard output: No space left on device\r\n"}},
      {"VersionOnAFullDisk", "exec \"$0\" --version > /dev/full", "", 1,
       {"spritegen: cannot write to standard output: No space left on device\r\n"}},
  };
  for (const auto& r : rows) {
    progjob job;
    job.program = "/bin/sh";
    job.args = {"-c", r.shell, testsupport::program("spritegen")};
    job.input = r.typed;
    job.files = {{"TANK.PBM", tankpbm}};
    auto res = run(job);
    EXPECT_EQ(res.status, r.status) << r.label;
    for (const auto& text : r.errhas)
      EXPECT_NE(res.err.find(text), std::string::npos) << r.label << "\n" << show(res.err);
  }
}

// Names typed at a terminal: the banner's Control-Z is followed by the key
// that ends the names on this system.  Standard input is a pseudo-terminal;
// standard error goes to a file.
TEST(SpritegenProgram, TerminalGetsTheControlDWarning) {
  testsupport::tempdir dir;
  testsupport::writefile(dir.file("TANK.PBM"), tankpbm);
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string prog = testsupport::program("spritegen");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    int out = open("out.asm", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(slave, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(master);
    close(slave);
    execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  const std::string typed = "TANK.PBM\n\x04";  // a name, then Control-D at the start of a line
  EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  const std::string err = testsupport::readfile(dir.file("err.txt"));
  EXPECT_NE(err.find("Press Control-Z and ENTER to stop.\r\n"
                     "spritegen: warning: on this system Control-D at the start of a line ends the names, not "
                     "Control-Z\r\n"),
            std::string::npos)
      << show(err);
  EXPECT_NE(testsupport::readfile(dir.file("out.asm")).find(";;end 'TANK.PBM'\r\n;;end pbm converter\r\n"),
            std::string::npos);
  // Off a terminal the line is not there.
  auto r = run("spritegen", {}, "TANK.PBM\n", {{"TANK.PBM", tankpbm}});
  EXPECT_EQ(r.err.find("Control-D"), std::string::npos);
}

}  // namespace

// Names that differ only in case: two bitmaps whose labels spasm-ng takes
// as one (it folds the case of labels) and the same label twice are warned
// about, and a name that is not there in its case is answered with the
// one that is.  The listing is the same as without the lines.
TEST(SpritegenProgram, LabelsAndNamesThatDifferOnlyInCase) {
  const std::string prompt = "Input PBM file name to convert:";
  const std::string small = "P1\n# 1 by 1\n1 1\n1\n";
  auto listing = [](const std::string& file, const std::string& name) {
    return ";;picture '" + file + "'\r\nactor" + name + ":\r\n;;;;   .db 1,1,1 ;xsize,xbytes,ylines\r\n"
           "   .db 10000000b\r\n;;end '" + file + "'\r\n";
  };
  const std::string echoed = "P1\r\n# 1 by 1\r\n";
  struct row {
    std::string label, typed;
    std::map<std::string, std::string> files;
    int status;
    std::string out, err;  // all of standard output; standard error after the banner
  };
  const std::vector<row> rows = {
      {"LabelsThatDifferOnlyInCase", "tank.PBM\nTANK.PBM\n", {{"tank.PBM", small}, {"TANK.PBM", small}}, 0,
       listing("tank.PBM", "tank") + listing("TANK.PBM", "TANK"),
       prompt + echoed + prompt +
           "spritegen: warning: 'TANK.PBM' gives the label actorTANK, and 'tank.PBM' gave actortank: spasm-ng, the "
           "assembler most TI users have, folds the case of labels, so the two are one label to it (rename one of "
           "the files)\r\n" + echoed + prompt},
      {"SameLabelTwice", "ship.pbm\nship.PBM\n", {{"ship.pbm", small}, {"ship.PBM", small}}, 0,
       listing("ship.pbm", "ship") + listing("ship.PBM", "ship"),
       prompt + echoed + prompt +
           "spritegen: warning: 'ship.PBM' gives the label actorship, and 'ship.pbm' gave actorship: the same label "
           "twice, which no assembler takes\r\n" + echoed + prompt},
      {"NameInAnotherCase", "Tank.pbm\n", {{"tank.PBM", small}}, 1,
       ";;picture 'Tank.pbm'\r\n;;could not open 'Tank.pbm'\r\n",
       prompt + "spritegen: cannot open 'Tank.pbm': No such file or directory\r\n"
                "spritegen: there is 'tank.PBM', whose name differs only in case\r\n" + prompt},
  };
  const std::string bannerend = "Press Control-Z and ENTER to stop.\r\n";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    auto res = run("spritegen", {}, r.typed, r.files);
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(res.out, ";;pbm converter\r\n" + r.out + ";;end pbm converter\r\n") << show(res.out);
    const std::size_t at = res.err.find(bannerend);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(res.err.substr(at + bannerend.size()), r.err) << show(res.err.substr(at + bannerend.size()));
    EXPECT_EQ(res.files, r.files);
  }
}
