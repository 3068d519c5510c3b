// The pbmplain program end to end: files, standard input, the failures a
// user meets, its output through spritegen, and bitmaps written by netpbm
// itself (raw as pbmmake and pbmtext write them, plain as pnmtoplainpnm
// writes them).
#include <sys/stat.h>

#include <sstream>

#include <gtest/gtest.h>

#include "hostile.h"
#include "pbmplain_test_run.h"
#include "pbmplain.h"
#include "runprog.h"

using pbmplaintest::shell;
using testsupport::crlf;
using testsupport::filesleft;
using testsupport::run;
using testsupport::progjob;
using testsupport::progresult;
using testsupport::show;

// The runs that need no real disk run pbmplain::run in this process.
KIT_RUNS_IN_MEMORY(pbmplain);

namespace {

const std::string head = "P1\r\n# converted by pbmplain\r\n";
const std::string tank = "P1\n10 2\n1010101011\n0101010100\n";
const std::string tankout = head + "10 2\r\n1 0 1 0 1 0 1 0 1 1\r\n0 1 0 1 0 1 0 1 0 0\r\n";

TEST(PbmplainProgram, FileAndStandardInput) {
  auto byname = run("pbmplain", {"tank.pbm"}, "", {{"tank.pbm", tank}});
  EXPECT_EQ(byname.status, 0);
  EXPECT_EQ(show(byname.out), show(tankout));
  EXPECT_EQ(byname.err, "");
  EXPECT_TRUE(filesleft(byname, {{"tank.pbm", tank}}));
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-"}}) {
    auto piped = run("pbmplain", args, tank);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(show(piped.out), show(tankout));
    EXPECT_EQ(piped.err, "");
  }
}

// The output named after the input: a new file, or the input itself by any
// name that leads to it (then converted in place, read whole first).  The
// names differ in more than case, for Windows folds it.  The
// old bitmap at the output is replaced; every other file stays as it was.
TEST(PbmplainProgram, OutputFileAndConversionInPlace) {
  struct {
    std::string label, command;
    testsupport::filemap before, after;
    std::string out;
  } cases[] = {
      {"NewFile", "\"$0\" t.pbm OUT.PBM", {{"t.pbm", tank}}, {{"t.pbm", tank}, {"OUT.PBM", tankout}}, ""},
      {"OldFileReplaced", "\"$0\" t.pbm OUT.PBM", {{"t.pbm", tank}, {"OUT.PBM", "P1\n1 1\n0\n"}},
       {{"t.pbm", tank}, {"OUT.PBM", tankout}}, ""},
      {"InPlace", "\"$0\" t.pbm t.pbm", {{"t.pbm", tank}}, {{"t.pbm", tankout}}, ""},
      {"InPlaceByAnotherPath", "\"$0\" t.pbm ./t.pbm", {{"t.pbm", tank}}, {{"t.pbm", tankout}}, ""},
      {"InPlaceThroughAHardLink", "ln t.pbm u.pbm && \"$0\" t.pbm u.pbm", {{"t.pbm", tank}},
       {{"t.pbm", tank}, {"u.pbm", tankout}}, ""},
      {"StandardInputToAFile", "\"$0\" - OUT.PBM < t.pbm", {{"t.pbm", tank}},
       {{"t.pbm", tank}, {"OUT.PBM", tankout}}, ""},
      {"DashIsStandardOutput", "\"$0\" t.pbm -", {{"t.pbm", tank}}, {{"t.pbm", tank}}, tankout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = shell(c.command, c.before);
    EXPECT_EQ(r.status, 0) << show(r.err);
    EXPECT_EQ(show(r.out), show(c.out));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(filesleft(r, c.after));
  }
}

// The output file keeps who may read and write it, and in place the
// drawing's own mode stays.
TEST(PbmplainProgram, ReplacedOutputKeepsItsMode) {
  auto r = shell("chmod 640 t.pbm && \"$0\" t.pbm t.pbm && stat -c %a t.pbm", {{"t.pbm", tank}});
  EXPECT_EQ(r.status, 0) << show(r.err);
  EXPECT_EQ(r.out, "640\n");
  EXPECT_EQ(show(r.files["t.pbm"]), show(tankout));
}

// The run both fault sweeps below fail call by call, and what each file
// must then be (the new file, or the old one as it was).
testsupport::sweeprun faultrun() {
  progjob job;
  job.program = "pbmplain";
  job.args = {"t.pbm", "t.pbm"};
  job.files = {{"t.pbm", tank}};
  return {job, {{"t.pbm", tankout}}};
}

// Every write, read, open, close, flush and rename of a conversion in
// place failed in turn: the drawing is either converted whole or left as
// it was, and no temporary file stays.
// The same conversion in memory, every call of the disk failed in turn.
KIT_FAULT_SWEEPS(PbmplainFaults, EveryFailedCallLeavesTheBitmapWholeOrAsItWas,
                 EveryFailedDiskCallInMemoryLeavesTheBitmapWholeOrAsItWas, faultrun)

// A failure: a command for /bin/sh ("$0" is pbmplain), its status and its
// one message.  Nothing comes on standard output and every file is left as
// it was.
testsupport::hostilerow failure(std::string label) {
  return testsupport::hostilerow("pbmplain", std::move(label)).out("").left({});
}

std::vector<testsupport::hostilecase> failures() {
  return {
      failure("MissingFile")
          .shell("\"$0\" none.pbm")
          .status(1)
          .err("pbmplain: cannot open 'none.pbm': No such file or directory\r\n"),
      // A name in another case than the file's: a second line names it.
      failure("NameInAnotherCase")
          .shell("\"$0\" ship.pbm")
          .keeps({{"Ship.pbm", tank}})
          .status(1)
          .err("pbmplain: cannot open 'ship.pbm': No such file or directory\r\n"
              "pbmplain: there is 'Ship.pbm', whose name differs only in case\r\n"),
      failure("MissingDirectory")
          .shell("\"$0\" nodir/a.pbm")
          .status(1)
          .err("pbmplain: cannot open 'nodir/a.pbm': No such file or directory\r\n"),
      failure("Directory")
          .shell("mkdir d && \"$0\" d")
          .status(1)
          .err("pbmplain: cannot read d: Is a directory\r\n"),
      // A standard input that cannot be read is no bitmap, nor its end.
      failure("ClosedStandardInput")
          .shell("\"$0\" <&-")
          .status(1)
          .err("pbmplain: cannot read standard input: Bad file descriptor\r\n"),
      failure("StandardInputIsADirectory")
          .shell("\"$0\" < /")
          .status(1)
          .err("pbmplain: cannot read standard input: Is a directory\r\n"),
      failure("TextFile")
          .shell("\"$0\" notes.txt")
          .keeps({{"notes.txt", "ship, 8 by 8\n"}})
          .status(1)
          .err("pbmplain: notes.txt is not a picture pbmplain can read: PNG, BMP, GIF, TGA, PBM, PGM, PPM\r\n"),
      failure("CutShort")
          .shell("\"$0\" < t.pbm")
          .keeps({{"t.pbm", tank.substr(0, tank.size() - 4)}})
          .status(1)
          .err("pbmplain: standard input ends before its last pixel (row 2 of 2)\r\n"),
      failure("FullDisk")
          .shell("\"$0\" t.pbm > /dev/full")
          .keeps({{"t.pbm", tank}})
          .status(2)
          .err("pbmplain: cannot write to standard output: No space left on device\r\n"),
      failure("HelpOnAFullDisk")
          .shell("\"$0\" --help > /dev/full")
          .status(2)
          .err("pbmplain: cannot write to standard output: No space left on device\r\n"),
      failure("VersionOnAFullDisk")
          .shell("\"$0\" --version > /dev/full")
          .status(2)
          .err("pbmplain: cannot write to standard output: No space left on device\r\n"),
      // The largest size declared, a few pixels given: memory follows
      // what is read, and the run ends at once.
      failure("LargestSizeDeclaredFewPixelsGiven")
          .shell("\"$0\" big.pbm")
          .keeps({{"big.pbm", "P4\n32767 32767\n\xFF\xFF"}})
          .status(1)
          .err("pbmplain: big.pbm ends before its last pixel (row 1 of 32767)\r\n"),
      failure("LongName")
          .shell("\"$0\" " + std::string(10000, 'n'))
          .status(1)
          .err("pbmplain: cannot open '" + std::string(10000, 'n') + "': File name too long\r\n"),
      failure("HighBytesInTheName")
          .shell("\"$0\" '\xE9\x01\x7F.pbm'")
          .keeps({{"\xE9\x01\x7F.pbm", "P1\n"}})
          .status(1)
          .err("pbmplain: \xE9\x01\x7F.pbm does not give a width and a height from 1 to 32767\r\n"),
      failure("ThreeNames")
          .shell("\"$0\" t.pbm u.pbm v.pbm")
          .keeps({{"t.pbm", tank}})
          .status(1)
          .err("pbmplain: usage: pbmplain [-t N] [picture [OUTPUT.PBM]] (pbmplain --help says "
              "more)\r\n"),
      // A bitmap that cannot be used leaves the output as it was, also
      // when the output is the bitmap itself.
      failure("CutShortLeavesTheOldOutput")
          .shell("\"$0\" t.pbm OUT.PBM")
          .keeps({{"t.pbm", tank.substr(0, tank.size() - 4)}, {"OUT.PBM", "old"}})
          .status(1)
          .err("pbmplain: t.pbm ends before its last pixel (row 2 of 2)\r\n"),
      failure("CutShortInPlace")
          .shell("\"$0\" t.pbm t.pbm")
          .keeps({{"t.pbm", tank.substr(0, tank.size() - 4)}})
          .status(1)
          .err("pbmplain: t.pbm ends before its last pixel (row 2 of 2)\r\n"),
      failure("OutputInAMissingDirectory")
          .shell("\"$0\" t.pbm nodir/O.PBM")
          .keeps({{"t.pbm", tank}})
          .status(2)
          .err("pbmplain: cannot create a temporary file for 'nodir/O.PBM': No such file or directory\r\n"),
      failure("OutputIsADirectory")
          .shell("mkdir O.PBM && \"$0\" t.pbm O.PBM")
          .keeps({{"t.pbm", tank}})
          .status(2)
          .err("pbmplain: cannot create 'O.PBM': Is a directory\r\n"),
      failure("OutputOnAFullDisk")
          .shell("\"$0\" t.pbm /dev/full")
          .keeps({{"t.pbm", tank}})
          .status(2)
          .err("pbmplain: cannot write '/dev/full': No space left on device\r\n")};
}

// Each failure: its status, its one message, nothing on standard output and
// every file left as it was.
KIT_HOSTILE_SUITE(PbmplainFailure, SaysWhyAndWritesNothing, failures());

// Memory limited in small steps, from too little to start the loader to
// enough for the whole run: each run could not be started at all (the
// loader's status 127), converts in full, or stops with the message and
// status 1, also where the limit is met while the streams are set up.
TEST(PbmplainFaults, OutOfMemoryEndsWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under a small address-space limit";
#endif
  // Wide rows, so that the bitmap and its output need memory of their own.
  const std::string wide = "P4\n32767 16\n" + std::string(4096 * 16, '\x5A');
  int outofmemory = 0, done = 0;
  std::string converted;
  for (int kb = 2000; kb <= 16000; kb += 100) {
    progjob job;
    job.program = "/bin/sh";
    job.args = {"-c", "ulimit -v " + std::to_string(kb) + "; exec \"$0\" < w.pbm",
                testsupport::program("pbmplain")};
    job.files = {{"w.pbm", wide}};
    auto r = run(job);
    ASSERT_FALSE(r.signaled) << kb << " KB: " << show(r.err.substr(0, 400));
    if (r.status == 127) continue;  // the loader could not start it
    if (r.status == 0) {
      if (converted.empty()) converted = r.out;
      EXPECT_EQ(r.out.size(), converted.size()) << kb << " KB";
      EXPECT_EQ(r.out.rfind(head + "32767 16\r\n0 1 0 1 1 0 1 0 0 1", 0), 0u) << kb << " KB";
      ++done;
      continue;
    }
    ++outofmemory;
    EXPECT_EQ(r.status, 1) << kb << " KB";
    EXPECT_EQ(r.err, "pbmplain: out of memory\r\n") << kb << " KB";
    EXPECT_EQ(r.out, "") << kb << " KB";
    EXPECT_TRUE(filesleft(r, {{"w.pbm", wide}})) << kb << " KB";
  }
  EXPECT_GT(outofmemory, 0) << "no limit made the run run out of memory";
  EXPECT_GT(done, 0) << "no limit let the run finish";
}

// What pbmplain writes is what spritegen reads: netpbm's plain output (no
// comment line, no blanks between pixels, rows wrapped at 70 digits) and a
// file that was already in spritegen's form give the right sprite.
TEST(PbmplainProgram, OutputGoesStraightIntoSpritegen) {
  struct {
    std::string pbm, name;
    std::string listing;  // after the label line
  } cases[] = {
      {tank, "TANK",
       "   .db TANKtype   ;type\n   .db 10,2,2 ;xsize,xbytes,ylines\n"
       "   .db 10101010b, 11000000b\n   .db 01010101b, 00000000b\n"},
      {"P1\n75 1\n" + std::string(70, '1') + "\n10101\n", "WIDE",
       "   .db WIDEtype   ;type\n   .db 75,10,1 ;xsize,xbytes,ylines\n"
       "   .db 11111111b, 11111111b, 11111111b, 11111111b, 11111111b, 11111111b, 11111111b, "
       "11111111b, 11111110b, 10100000b\n"},
      {"P1\n# already commented\n3 1\n1 0 1\n", "CMT",
       "   .db CMTtype   ;type\n   .db 3,1,1 ;xsize,xbytes,ylines\n   .db 10100000b\n"},
      {std::string("P4\n3 1\n\xA0", 8), "RAW",
       "   .db RAWtype   ;type\n   .db 3,1,1 ;xsize,xbytes,ylines\n   .db 10100000b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = shell("\"$0\" in.pbm > " + c.name + ".PBM && echo " + c.name + ".PBM | \"$1\" t",
                   {{"in.pbm", c.pbm}});
    EXPECT_EQ(r.status, 0) << show(r.err);
    EXPECT_EQ(show(r.out),
              show(crlf(";;pbm converter\n;;picture '" + c.name + ".PBM'\n" + c.name +
                        "type  =0\nactor" + c.name + ":\n" + c.listing + ";;end '" + c.name +
                        ".PBM'\n;;end pbm converter\n")))
        << show(r.files[c.name + ".PBM"]);
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << show(r.err);
    EXPECT_EQ(r.err.find("might not be"), std::string::npos) << show(r.err);
  }
}

// netpbm's plain PBM read on its own terms: magic, width, height, then one
// digit per pixel, white space and comments skipped.  The form pbmplain
// must write for it follows from the pixels alone.
std::string spritegenform(const std::string& plain) {
  std::istringstream in(plain);
  std::string magic;
  int width = 0, height = 0;
  in >> magic >> width >> height;
  EXPECT_EQ(magic, "P1");
  std::vector<char> pixels;
  char c;
  while (in.get(c)) {
    if (c == '#') {
      std::string rest;
      std::getline(in, rest);
    } else if (c == '0' || c == '1') {
      pixels.push_back(c);
    }
  }
  EXPECT_EQ(pixels.size(), static_cast<size_t>(width) * static_cast<size_t>(height));
  std::string out = head + std::to_string(width) + " " + std::to_string(height) + "\r\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (x > 0) out += ' ';
      out += pixels[static_cast<size_t>(y * width + x)];
    }
    out += "\r\n";
  }
  return out;
}

TEST(PbmplainWithNetpbm, RawAndPlainNetpbmOutputGiveTheSamePixels) {
  KIT_REQUIRE_PROGRAM("pbmmake", "netpbm");
  KIT_REQUIRE_PROGRAM("pbmtext", "netpbm");
  KIT_REQUIRE_PROGRAM("pnmtoplainpnm", "netpbm");
  const std::vector<std::string> makers = {
      "pbmmake -white 8 2",
      "pbmmake -black 16 3",
      "pbmmake -gray 10 5",
      "pbmmake -black 1 1",
      "pbmtext Hi",
      // Wider than the 70 columns at which netpbm breaks plain rows, and
      // with raw rows that end in padding bits.
      "pbmtext 'Hello, calculator'",
      "pbmmake -gray 300 1",
  };
  for (const std::string& make : makers) {
    SCOPED_TRACE(make);
    auto r = shell(make + " > raw.pbm && pnmtoplainpnm raw.pbm > plain.pbm"
                          " && \"$0\" raw.pbm > fromraw && \"$0\" < plain.pbm > fromplain",
                   {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.files["raw.pbm"].substr(0, 3), "P4\n");
    const std::string want = spritegenform(r.files["plain.pbm"]);
    EXPECT_EQ(show(r.files["fromraw"]), show(want));
    EXPECT_EQ(show(r.files["fromplain"]), show(want));
  }
}

// netpbm keeps comments, and writes several images into one stream when
// asked; pbmplain reads past the comment and takes the first image.
TEST(PbmplainWithNetpbm, CommentsAndSeveralImages) {
  KIT_REQUIRE_PROGRAM("pbmmake", "netpbm");
  KIT_REQUIRE_PROGRAM("pnmtoplainpnm", "netpbm");
  auto r = shell(
      "pbmmake -black 3 2 | pnmtoplainpnm > p.pbm && "
      "{ printf 'P1\\n# drawn in an editor\\n'; tail -n +2 p.pbm; } > c.pbm && "
      "\"$0\" c.pbm > one && { pbmmake -black 3 2; pbmmake -white 3 2; } > two.pbm && "
      "\"$0\" two.pbm > first",
      {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(show(r.files["one"]), show(head + "3 2\r\n1 1 1\r\n1 1 1\r\n"));
  EXPECT_EQ(show(r.files["first"]), show(head + "3 2\r\n1 1 1\r\n1 1 1\r\n"));
  EXPECT_EQ(r.err,
            "pbmplain: two.pbm holds more after its first image; only that image is written\r\n");
}

}  // namespace
