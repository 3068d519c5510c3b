// End-to-end tests of the picstrip program: standard error, the exit
// statuses and the files left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "kitio.h"
#include "picstrip_test_texts.h"
#include "picstrip.h"
#include "runprog.h"

using testsupport::crlf;
using testsupport::run;
using testsupport::progjob;
using testsupport::show;

// The runs that need no real disk run picstrip::run in this process.
KIT_RUNS_IN_MEMORY(picstrip);

namespace {

using picstriptest::title;
using picstriptest::usage;

using picstriptest::notapicture;
using picstriptest::picturefile;

// The run gets a plain TI-82 picture. Its 830 bytes are 72 before the image, 756 of image and 2
// after it, so the copy must drop bytes at both ends.
TEST(PicstripProgram, StripsAPictureFile) {
  std::string pic = picturefile();
  ASSERT_EQ(pic.size(), 830u);
  auto r = run("picstrip", {"PIC1.82I", "PIC1.DAT"}, {}, {{"PIC1.82I", pic}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(show(r.err), show(title + crlf("Stripping PIC1.82I to PIC1.DAT...  please wait\n"
                                           "Done !\nBytes Read    = 830\n"
                                           "Bytes Written = 756\n")));
  // This count comes before the lookups below because operator[] on a map adds an empty entry for
  // a name it lacks. Two entries mean the input and the output, with no temporary file left beside
  // them.
  EXPECT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files["PIC1.DAT"], pic.substr(72, 756));
  EXPECT_EQ(r.files["PIC1.82I"], pic);
}

// Each calculator's picture file gives exactly its 756 image bytes: a
// TI-83 Plus file has them two bytes later, after the version and flags
// of its variable entry.  A file that is not a picture gets one warning
// saying what it is, and the same bytes are copied as ever.
TEST(PicstripProgram, PicturesOfEachCalculatorAndFilesThatAreNone) {
  using picstriptest::testimage;
  const std::string image = testimage();
  const std::string plus = picturefile("**TI83F*");
  // The bytes are overwritten in place and the length stays the same, so a patched file still
  // passes the size test and reaches the later checks of picturewarning. The bytes arrive as a C
  // string literal, so a zero byte among them would end it early.
  auto patched = [](std::string f, std::size_t at, const std::string& bytes) { return f.replace(at, bytes.size(), bytes); };
  const std::string notacalculatorfile = ", not a TI-82, TI-83 or TI-83 Plus picture file";
  struct testcase {
    std::string label, in;
    // Counted from 0, so it is one less than the 1-based firstkept and firstkeptplus: 73 gives 72,
    // and 75 gives 74.
    std::size_t first;   // offset of the first byte copied
    std::string what;    // what the warning says the file is, "" for none
  };
  // picturewarning reports the first mismatch it meets, in the order signature, type id, file
  // size, variable length, image length, so a row that aims at a late check must pass the earlier
  // ones. Both length words are little-endian: f7 02 is 0x02F7 = 759, and f5 02 is 0x02F5 = 757.
  // The image length sits just before the image, at offset 72 in a TI-83 Plus file. The Plus file
  // cut to 830 bytes loses only what follows its image, since 74 + 756 = 830.
  const std::vector<testcase> cases = {
      {"TI-82 picture", picturefile("**TI82**"), 72, ""},
      {"TI-83 picture", picturefile("**TI83**"), 72, ""},
      {"TI-83 Plus picture", plus, 74, ""},
      {"TI-83 Plus picture cut to 830 bytes", plus.substr(0, 830), 74,
       "a TI-83 Plus picture file of 830 bytes, not 832"},
      {"TI-83 Plus program", picturefile("**TI83F*", 0x06), 74,
       "a TI-83 Plus file holding a protected program (type id $06), not a picture"},
      {"TI-82 list", picturefile("**TI82**", 0x01), 72, "a TI-82 file holding a list (type id $01), not a picture"},
      {"TI-83 type id $15", picturefile("**TI83**", 0x15), 72,
       "a TI-83 file holding a variable (type id $15), not a picture"},
      {"variable length", patched(picturefile(), 57, "\xf7\x02"), 72,
       "a TI-82 picture file whose variable length is 759, not 758"},
      {"image length", patched(plus, 72, "\xf5\x02"), 74,
       "a TI-83 Plus picture file whose image length is 757, not 756"},
      {"short TI-82 file", picturefile().substr(0, 40), 72,
       "a TI-82 file of only 40 bytes, not a picture file of 830 bytes"},
      {"PNG", "\x89PNG\r\n\x1a\n" + std::string(900, '\x01'), 72, "a PNG picture" + notacalculatorfile},
      {"GIF", "GIF89a" + std::string(900, '\x01'), 72, "a GIF picture" + notacalculatorfile},
      {"BMP", "BM" + std::string(900, '\x01'), 72, "a BMP picture" + notacalculatorfile},
      {"raw PBM", "P4\n96 63\n" + image, 72, "a PBM bitmap" + notacalculatorfile},
      {"plain PBM", "P1\n# x\n" + std::string(900, '1'), 72, "a PBM bitmap" + notacalculatorfile},
      {"PPM", "P6 96 63 255\n" + std::string(900, '\x01'), 72, "a PPM picture" + notacalculatorfile},
      {"another calculator", "**TI86**" + picturefile().substr(8), 72,
       "a file of another calculator (signature **TI86**)" + notacalculatorfile},
      {"no signature", image + image, 72, "a file with no calculator's signature" + notacalculatorfile},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.label);
    // Every row uses the same two names, whatever calculator the content belongs to: the signature
    // picks the range, and the name is only printed.
    auto r = run("picstrip", {"p.8xi", "p.dat"}, {}, {{"p.8xi", c.in}});
    // substr throws when its start lies past the end, which the 40-byte file would cause with a
    // start of 72. A count that runs past the end is merely cut short.
    const std::string kept = c.in.size() > c.first ? c.in.substr(c.first, 756) : "";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The warning names the whole range, 72 to 827 or 74 to 829, even where the input ends before
    // it: the 40-byte file gets the same offsets and 0 bytes written.
    const std::string offsets = std::to_string(c.first) + " to " + std::to_string(c.first + 755);
    // The warning stands between the two progress texts because the file can be judged only once
    // its whole length is known, after the read and before the output is committed.
    EXPECT_EQ(show(r.err), show(title + crlf("Stripping p.8xi to p.dat...  please wait\n") +
                                (c.what.empty() ? "" : notapicture("p.8xi", c.what, offsets)) +
                                crlf("Done !\nBytes Read    = " + std::to_string(c.in.size()) +
                                     "\nBytes Written = " + std::to_string(kept.size()) + "\n")));
    EXPECT_EQ(r.files, (std::map<std::string, std::string>{{"p.8xi", c.in}, {"p.dat", kept}}));
    // The expected bytes above are cut from the input at the row's own offset. Comparing true
    // pictures with the image itself shows that this offset is the right one.
    if (c.what.empty()) {
      EXPECT_EQ(r.files["p.dat"], image);
    }
  }
}

TEST(PicstripProgram, SizesAroundTheKeptRange) {
  // 830 + 170 = 1000 bytes, as long as the largest size below, so each substr gives exactly the
  // size asked for.
  std::string big = picturefile() + std::string(170, '\x55');
  for (size_t size : {0, 72, 500, 830, 1000}) {
    std::string in = big.substr(0, size);
    auto r = run("picstrip", {"in", "out"}, {}, {{"in", in}});
    EXPECT_EQ(r.status, 0) << size;
    // For the five sizes this gives 0, 0, 428, 756 and 756: 72 bytes end just before the range,
    // 500 end inside it (500 - 72 = 428), and 1000 run past its end.
    size_t kept = size > 828 ? 756 : size > 72 ? size - 72 : 0;
    // The start is held to the input's size because substr accepts a start equal to the length,
    // giving an empty string, but throws on one beyond it.
    EXPECT_EQ(r.files["out"], in.substr(size > 72 ? 72 : size, kept)) << size;
    const std::string what = size == 0   ? "an empty file, not a TI-82, TI-83 or TI-83 Plus picture file"
                             : size == 830 ? ""
                                           : "a TI-82 picture file of " + std::to_string(size) + " bytes, not 830";
    EXPECT_EQ(show(r.err), show(title + crlf("Stripping in to out...  please wait\n") +
                                (what.empty() ? "" : notapicture("in", what)) +
                                crlf("Done !\nBytes Read    = " + std::to_string(size) + "\nBytes Written = " +
                                     std::to_string(kept) + "\n")))
        << size;
  }
}

TEST(PicstripProgram, UsageAndWrongParameters) {
  auto r = run("picstrip", {"?"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(show(r.err), show(title + usage));
  EXPECT_TRUE(r.files.empty());
  // The first element spells out its type so that the list's element type can be deduced; the
  // braces after it then convert to the same vector. The counts 0, 1 and 3 lie on both sides of
  // the two arguments a copy needs.
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"PIC1.82I"}, {"a", "b", "c"}}) {
    r = run("picstrip", args, {}, {{"PIC1.82I", picturefile()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(show(r.err), show(title + crlf("ERROR - Wrong parameters\n\n") + usage));
    // The input is there even when it is the one argument given, and it must remain the only file:
    // the count of arguments is checked before anything is opened.
    EXPECT_EQ(r.files.size(), 1u);
  }
}

TEST(PicstripProgram, OpenFailures) {
  std::string pic = picturefile();
  // There is no "Stripping" line here, since run prints it only after openfiles has succeeded.
  const std::string refused = title + crlf("ERROR - Error opening file\n\n") + usage;
  // A missing input: no output is made.
  auto r = run("picstrip", {"NONE.82I", "OUT.DAT"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(show(r.err), show(refused + "picstrip: cannot open 'NONE.82I': No such file or directory\r\n"));
  EXPECT_TRUE(r.files.empty());
  // The input named again as output, through a symbolic or a hard link:
  // refused, the input untouched.
  for (std::string out : {"PIC1.82I", "LINK.82I", "HARD.82I"}) {
    progjob job;
    job.program = "picstrip";
    job.args = {"PIC1.82I", out};
    job.files = {{"PIC1.82I", pic}};
    // An ASSERT that fails in here returns from the lambda alone, not from the test. The symbolic
    // link's target is relative to the directory holding the link, while link() needs the full
    // path of the existing file.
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
  // Both inputs open, so the "Stripping" line appears before the error. Writing to /dev/full fails
  // with ENOSPC, and a directory opened for reading fails at the first read with EISDIR.
  for (const auto& c : cases) {
    progjob job;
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
  progjob job;
  job.program = "/bin/sh";
  // The word after the script becomes $0, here the program's path. With exec the program replaces
  // the shell, so the status checked is picstrip's own.
  job.args = {"-c", "exec \"$0\" PIC1.82I OUT.DAT 2>/dev/full", testsupport::program("picstrip")};
  job.files = {{"PIC1.82I", picturefile()}};
  auto r = run(job);
  // The copy itself succeeds, as the next check shows, but finish turns statusdone into statusio
  // when the console could not be written.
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
      "Copies the 756 image bytes of a TI-82 or TI-83 picture file (830 bytes) or of a\r\n"
      "TI-83 Plus one (832 bytes) into a raw data file.\r\n"
      "  ?          show picstrip's own usage text (on standard error)\r\n"
      "  --help     show this help\r\n"
      "  --version  show the version\r\n"
      "The manual: man picstrip\r\n", "picstrip");
  // A file really named --help lets the two-argument row below run as an ordinary copy, and the
  // old content of x would show if a one-word run wrote to it.
  const std::map<std::string, std::string> files = {{"--help", picturefile()}, {"x", "old"}};
  struct testcase {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  const std::string opened = title + crlf("Stripping --help to x...  please wait\nDone !\n"
                                          "Bytes Read    = 830\nBytes Written = 756\n");
  const std::vector<testcase> cases = {
      {{"--help"}, help, "", 0},
      {{"--version"}, std::string("picstrip (calckit) ") + kitio::version() + "\r\n", "", 0},
      {{"?"}, "", title + usage, 0},
      // Anything else is the usual run: two file names, or wrong parameters.
      {{"--help", "x"}, "", opened, 0},
      {{"--HELP"}, "", title + crlf("ERROR - Wrong parameters\n\n") + usage, 1},
      {{"--version", "--help", "x"}, "", title + crlf("ERROR - Wrong parameters\n\n") + usage, 1},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    auto r = run("picstrip", c.args, {}, files);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(show(r.err), show(c.err));
    EXPECT_EQ(r.status, c.status);
    // The row "--help x" is a real copy that replaces x, so the files are held to their first
    // state only for runs with a single argument.
    if (c.args.size() == 1) {
      EXPECT_EQ(r.files, files);
    }
  }
}

// An input that is there only in another case: a second line names it,
// and no output is made.
TEST(PicstripProgram, InputNameThatDiffersOnlyInCase) {
  const std::map<std::string, std::string> files = {{"PIC1.82I", picturefile()}};
  auto r = run("picstrip", {"pic1.82i", "pic1.dat"}, {}, files);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(show(r.err), show(title + crlf("ERROR - Error opening file\n\n") + usage +
                              "picstrip: cannot open 'pic1.82i': No such file or directory\r\n"
                              "picstrip: there is 'PIC1.82I', whose name differs only in case\r\n"));
  // The input is opened before the output, so a failure there ends the run before pic1.dat can
  // come into being.
  EXPECT_EQ(r.files, files);
}
