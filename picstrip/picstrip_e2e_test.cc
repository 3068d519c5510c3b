// End-to-end tests of the picstrip program: standard error, the exit
// statuses and the files left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "kitio.h"
#include "picstrip_test_texts.h"
#include "runprog.h"

using testsupport::crlf;
using testsupport::run;
using testsupport::RunJob;
using testsupport::show;

namespace {

using picstriptest::title;
using picstriptest::usage;

// An 830-byte TI-82 picture file: header, variable entry, length word,
// 756 image bytes and the checksum.
std::string picturefile() {
  std::string f = "**TI82**\x1a\x0a";
  f += '\0';
  f += std::string("picture for the tests").append(21, '\0');
  f += std::string("\x05\x03\x0b\x00\xf6\x02\x07\x60\x00\x00\x00\x00\x00\x00\x00\xf6\x02\xf4\x02",
                   19);
  for (int k = 0; k < 756; ++k) f += static_cast<char>(k % 12 == 0 ? 0x80 : k & 0xFF);
  unsigned sum = 0;
  for (size_t k = 55; k < f.size(); ++k) sum += static_cast<unsigned char>(f[k]);
  f += static_cast<char>(sum & 0xFF);
  f += static_cast<char>((sum >> 8) & 0xFF);
  return f;
}

TEST(PicstripProgram, StripsAPictureFile) {
  std::string pic = picturefile();
  ASSERT_EQ(pic.size(), 830u);
  auto r = run("picstrip", {"PIC1.82I", "PIC1.DAT"}, {}, {{"PIC1.82I", pic}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(show(r.err), show(title + crlf("Stripping PIC1.82I to PIC1.DAT...  please wait\n"
                                           "Done !\nBytes Read    = 830\n"
                                           "Bytes Written = 756\n")));
  EXPECT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files["PIC1.DAT"], pic.substr(72, 756));
  EXPECT_EQ(r.files["PIC1.82I"], pic);
}

TEST(PicstripProgram, SizesAroundTheKeptRange) {
  std::string big = picturefile() + std::string(170, '\x55');
  for (size_t size : {0, 72, 500, 830, 1000}) {
    std::string in = big.substr(0, size);
    auto r = run("picstrip", {"in", "out"}, {}, {{"in", in}});
    EXPECT_EQ(r.status, 0) << size;
    size_t kept = size > 828 ? 756 : size > 72 ? size - 72 : 0;
    EXPECT_EQ(r.files["out"], in.substr(size > 72 ? 72 : size, kept)) << size;
    EXPECT_NE(r.err.find(crlf("Bytes Read    = " + std::to_string(size) + "\nBytes Written = " +
                              std::to_string(kept) + "\n")),
              std::string::npos)
        << size << show(r.err);
  }
}

TEST(PicstripProgram, UsageAndWrongParameters) {
  auto r = run("picstrip", {"?"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(show(r.err), show(title + usage));
  EXPECT_TRUE(r.files.empty());
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"PIC1.82I"}, {"a", "b", "c"}}) {
    r = run("picstrip", args, {}, {{"PIC1.82I", picturefile()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(show(r.err), show(title + crlf("ERROR - Wrong parameters\n\n") + usage));
    EXPECT_EQ(r.files.size(), 1u);
  }
}

TEST(PicstripProgram, OpenFailures) {
  std::string pic = picturefile();
  const std::string refused = title + crlf("ERROR - Error opening file\n\n") + usage;
  // A missing input: no output is made.
  auto r = run("picstrip", {"NONE.82I", "OUT.DAT"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(show(r.err), show(refused + "picstrip: cannot open 'NONE.82I': No such file or directory\r\n"));
  EXPECT_TRUE(r.files.empty());
  // The input named again as output, through a symbolic or a hard link:
  // refused, the input untouched.
  for (std::string out : {"PIC1.82I", "LINK.82I", "HARD.82I"}) {
    RunJob job;
    job.program = "picstrip";
    job.args = {"PIC1.82I", out};
    job.files = {{"PIC1.82I", pic}};
    job.setup = [](const std::string& dir) {
      ASSERT_EQ(symlink("PIC1.82I", (dir + "/LINK.82I").c_str()), 0);
      ASSERT_EQ(link((dir + "/PIC1.82I").c_str(), (dir + "/HARD.82I").c_str()), 0);
    };
    r = run(job);
    EXPECT_EQ(r.status, 2) << out;
    EXPECT_EQ(show(r.err), show(refused + "picstrip: will not overwrite the input with '" + out +
                                "': File exists\r\n"));
    EXPECT_EQ(r.files["PIC1.82I"], pic);
  }
}

TEST(PicstripProgram, ReadAndWriteFailuresGiveStatus3) {
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"PIC1.82I", "full"}, "ERROR - Error writing file\npicstrip: cannot write 'full': No space left on device\n"},
      {{"dir", "OUT.DAT"}, "ERROR - Error reading file\npicstrip: cannot read 'dir': Is a directory\n"},
  };
  for (const auto& c : cases) {
    RunJob job;
    job.program = "picstrip";
    job.args = c.args;
    job.files = {{"PIC1.82I", picturefile()}};
    job.setup = [](const std::string& dir) {
      ASSERT_EQ(symlink("/dev/full", (dir + "/full").c_str()), 0);
      ASSERT_EQ(mkdir((dir + "/dir").c_str(), 0755), 0);
    };
    auto r = run(job);
    EXPECT_EQ(r.status, 3) << c.args[0];
    EXPECT_EQ(show(r.err), show(title + crlf("Stripping " + c.args[0] + " to " + c.args[1] +
                                             "...  please wait\n" + c.message)));
  }
  // Standard error itself on a full disk: the run cannot report, so it fails.
  RunJob job;
  job.program = "/bin/sh";
  job.args = {"-c", "exec \"$0\" PIC1.82I OUT.DAT 2>/dev/full", testsupport::program("picstrip")};
  job.files = {{"PIC1.82I", picturefile()}};
  auto r = run(job);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.files["OUT.DAT"], picturefile().substr(72, 756));
}

}  // namespace

// --help and --version, each only as the one argument: the answer on
// standard output, status 0, nothing read or written.  "?" keeps its own
// title and usage text on standard error.
TEST(PicstripProgram, HelpAndVersion) {
  const std::string help = testsupport::systemtext(
      "Usage: picstrip infile.82I outfile.DAT\r\n"
      "Copies the 756 image bytes of an 830-byte TI-82 picture file into a raw data file.\r\n"
      "  ?          show picstrip's own usage text (on standard error)\r\n"
      "  --help     show this help\r\n"
      "  --version  show the version\r\n"
      "The manual: man picstrip\r\n", "picstrip");
  const std::map<std::string, std::string> files = {{"--help", picturefile()}, {"x", "old"}};
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  const std::string opened = title + crlf("Stripping --help to x...  please wait\nDone !\n"
                                          "Bytes Read    = 830\nBytes Written = 756\n");
  const std::vector<Case> cases = {
      {{"--help"}, help, "", 0},
      {{"--version"}, std::string("picstrip (calckit) ") + kitio::version() + "\r\n", "", 0},
      {{"?"}, "", title + usage, 0},
      // Anything else is the usual run: two file names, or wrong parameters.
      {{"--help", "x"}, "", opened, 0},
      {{"--HELP"}, "", title + crlf("ERROR - Wrong parameters\n\n") + usage, 1},
      {{"--version", "--help", "x"}, "", title + crlf("ERROR - Wrong parameters\n\n") + usage, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    auto r = run("picstrip", c.args, {}, files);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(show(r.err), show(c.err));
    EXPECT_EQ(r.status, c.status);
    if (c.args.size() == 1) {
      EXPECT_EQ(r.files, files);
    }
  }
}
