// End-to-end tests of the spritegen program: the real streams, the exit
// status, a full disk and the largest bitmap.  (netpbm's own files reach
// spritegen through pbmplain, whose tests show that road.)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "runprog.h"

using testsupport::crlf;
using testsupport::run;
using testsupport::RunJob;
using testsupport::show;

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
  RunJob nothing;
  nothing.program = "spritegen";
  nothing.closed_input = true;
  auto closed = run(nothing);
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(closed.out, crlf(";;pbm converter\n;;end pbm converter\n"));
}

// A full disk: the listing cannot be written; a message and status 2.
TEST(SpritegenProgram, FullDisk) {
  for (std::string input : {"", "TANK.PBM\n", "BIG.PBM\n"}) {
    RunJob job;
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
  RunJob job;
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
  testsupport::TempDir dir;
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

}  // namespace
