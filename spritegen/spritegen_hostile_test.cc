// Hostile input and injected faults, end to end: every case checks the exit
// status, the listing, the messages and that every bitmap is left as it was.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile.h"
#include "runprog.h"

namespace {

using testsupport::filemap;

using testsupport::hostilecase;

const std::string start = ";;pbm converter\r\n";
const std::string finish = ";;end pbm converter\r\n";

std::string notopened(const std::string& name) {
  return ";;picture '" + name + "'\r\n;;could not open '" + name + "'\r\n";
}

// The listing of a bitmap whose rows are given, without the switch.
std::string sprite(const std::string& typed, const std::string& label, const std::string& size,
                   const std::vector<std::string>& rows) {
  std::string s = ";;picture '" + typed + "'\r\nactor" + label + ":\r\n;;;;   .db " + size + " ;xsize,xbytes,ylines\r\n";
  for (const auto& r : rows) s += "   .db " + r + "\r\n";
  return s + ";;end '" + typed + "'\r\n";
}

const std::string small = "P1\n# 3 by 2\n3 2\n1 0 1\n0 1 0\n";
const std::string missingnumbers = "read as 0.\r\n";

// A row of the table: the texts standard error must hold and, for a run
// that is no shell command ("{bin}" the program), standard output.  Every
// case keeps the files it is given as they were and makes no link.
testsupport::hostilerow row(std::string label) {
  return testsupport::hostilerow("spritegen", std::move(label)).left({}).links({});
}

std::vector<hostilecase> cases() {
  std::vector<hostilecase> c;
  c.push_back(row("FullDiskStandardOutput")
                  .keeps({{"s.pbm", small}})
                  .shell("printf 's.pbm\\n' | {bin} >/dev/full")
                  .status(2)
                  .errhas({"Error writing the sprite listing to standard output.\r\n"}));
  c.push_back(row("BitmapIsADirectory")
                  .input("dir\n")
                  .setup([](const std::string& d) { ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0); })
                  .status(1)
                  .out(start + notopened("dir") + finish));
  c.push_back(row("MissingDirectory")
                  .input("nodir/s.pbm\n")
                  .keeps({{"s.pbm", small}})
                  .status(1)
                  .out(start + notopened("nodir/s.pbm") + finish));
  // A bad name between two good ones: both good ones are converted.
  c.push_back(row("UnopenableNameBetweenTwoGoodOnes")
                  .input("s.pbm\nnone.pbm\ns.pbm\n")
                  .keeps({{"s.pbm", small}})
                  .status(1)
                  .out(start + sprite("s.pbm", "s", "3,1,2", {"10100000b", "01000000b"}) + notopened("none.pbm") +
                      sprite("s.pbm", "s", "3,1,2", {"10100000b", "01000000b"}) + finish));
  const std::string longname(10000, 'n');
  // A name longer than any the system can open is not kept: it counts as
  // a name that cannot be opened, and the rest of its line is no new name.
  const std::string toolong = "spritegen: cannot open the name on line 2 of standard input (longer than 4095 bytes): "
                              "File name too long\r\n";
  c.push_back(row("LongTypedName")
                  .input("\n" + longname + "\n")
                  .status(1)
                  .out(start + notopened("") + finish)
                  .errhas({toolong}));
  c.push_back(row("LongTypedNameBetweenTwoGoodOnes")
                  .input("s.pbm\n" + longname + "s.pbm\r\ns.pbm\n")
                  .keeps({{"s.pbm", small}})
                  .status(1)
                  .out(start + sprite("s.pbm", "s", "3,1,2", {"10100000b", "01000000b"}) + notopened("") +
                      sprite("s.pbm", "s", "3,1,2", {"10100000b", "01000000b"}) + finish)
                  .errhas({toolong}));
  const std::string longest(4095, 'n');
  c.push_back(row("LongestNameIsKept")
                  .input(longest + "\n")
                  .status(1)
                  .out(start + notopened(longest) + finish));
  c.push_back(row("LongArgumentIsIgnored")
                  .args({longname})
                  .input("s.pbm\n")
                  .keeps({{"s.pbm", small}})
                  .out(start + sprite("s.pbm", "s", "3,1,2", {"10100000b", "01000000b"}) + finish));
  // Bytes 0x80 to 0xFF and control characters stay in the names and the label.
  const std::string odd = "\xE9\x01\x1B\x7F\xFF\t.pbm";
  c.push_back(row("HighBytesAndControlCharactersInTheTypedName")
                  .input(odd + "\r\n")
                  .keeps({{odd, small}})
                  .out(start + sprite(odd, "\xE9\x01\x1B\x7F\xFF\t", "3,1,2", {"10100000b", "01000000b"}) + finish));
  c.push_back(row("EmptyBitmap")
                  .input("e.pbm\n")
                  .keeps({{"e.pbm", ""}})
                  .out(start + sprite("e.pbm", "e", "0,0,0", {}) + finish)
                  .errhas({"Input file might not be of correct type.\r\n", missingnumbers}));
  // Declared sizes that a 16-bit number cannot hold wrap: 99999 is -31073
  // (bytes per row -31073 / 8 + 1, by C's division).  No row, so no pixel
  // is read and none is missing.
  c.push_back(row("SizeBeyond16Bits")
                  .input("w.pbm\n")
                  .keeps({{"w.pbm", "P1\n#\n99999 99999\n"}})
                  .out(start + sprite("w.pbm", "w", "-31073,-3883,-31073", {}) + finish));
  c.push_back(row("NegativeWidth")
                  .input("n.pbm\n")
                  .keeps({{"n.pbm", "P1\n#\n-5 2\n"}})
                  .out(start + sprite("n.pbm", "n", "-5,1,2", {"b", "b"}) + finish));
  c.push_back(row("PixelsMissingHalfway")
                  .input("p.pbm\n")
                  .keeps({{"p.pbm", "P1\n#\n10 2\n1 1 1 x 1\n"}})
                  .out(start + sprite("p.pbm", "p", "10,2,2", {"11100000b, 00000000b", "00000000b, 00000000b"}) + finish)
                  .errhas({"Warning: numbers missing or unreadable in 'p.pbm', read as 0.\r\n"}));
  return c;
}

KIT_HOSTILE_SUITE(SpritegenHostile, StatusListingMessagesAndFiles, cases());

// The largest declared size, 32767 by 32767, with no pixels at all: the
// listing follows the declared size, every pixel read as 0, 1.4 GB written
// row by row.  It is counted, not kept: only its length comes back.  The
// tool's memory stays small (the largest child this test waited for, the
// tool included, stays under 256 MB, a sixth of the listing).
TEST(SpritegenHostileLarge, LargestDeclaredSize) {
  const std::string typed = "big.pbm";
  std::string row = "   .db ";
  for (int g = 0; g < 4096; ++g) row += g == 0 ? "00000000" : "b, 00000000";
  row += "b\r\n";
  const std::string head = start + ";;picture 'big.pbm'\r\nactorbig:\r\n;;;;   .db 32767,4096,32767 ;xsize,xbytes,ylines\r\n";
  const std::string tail = ";;end 'big.pbm'\r\n" + finish;
  const unsigned long long want = head.size() + 32767ull * row.size() + tail.size();

  testsupport::progjob job;
  job.program = "/bin/sh";
  job.args = {"-c", "printf 'big.pbm\\n' | " + testsupport::program("spritegen") + " | wc -c"};
  job.files = {{"big.pbm", "P1\n# big\n32767 32767\n"}};
  job.timeoutseconds = 60;
  auto r = testsupport::run(job);
  ASSERT_FALSE(r.timedout);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(std::stoull(r.out), want);
  EXPECT_NE(r.err.find("Warning: numbers missing or unreadable in 'big.pbm', read as 0.\r\n"), std::string::npos);
  rusage children{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 256L * 1024) << "largest child's resident size in KB";
}

// A typed line of 64 MiB is read through without being kept: the run goes
// on with the next line, and no process of the run grows to the line's size.
TEST(SpritegenHostileLarge, NameLongerThanAnyPathIsNotStored) {
  testsupport::progjob job;
  job.program = "/bin/sh";
  job.args = {"-c", "{ head -c 67108864 /dev/zero | tr '\\0' n; printf '\\ns.pbm\\n'; } | " +
                        testsupport::program("spritegen")};
  job.files = {{"s.pbm", small}};
  auto r = testsupport::run(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, start + notopened("") + sprite("s.pbm", "s", "3,1,2", {"10100000b", "01000000b"}) + finish);
  EXPECT_NE(r.err.find("spritegen: cannot open the name on line 1 of standard input"), std::string::npos)
      << testsupport::show(r.err.substr(0, 2000));
  rusage children{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 32L * 1024) << "largest child's resident size in KB";
}

// The run both fault sweeps below fail call by call, and what each file
// must then be (the new file, or the old one as it was).
testsupport::sweeprun faultrun() {
  testsupport::progjob job;
  job.program = "spritegen";
  job.args = {"t"};
  job.input = "s.pbm\ns.pbm\n";
  job.files = {{"s.pbm", small}};
  return {job, {{"s.pbm", small}}};
}

// Every write, read, open and close of a run failed in turn: the run still
// ends with status 0 or with a message and a non-zero status, and the
// bitmaps stay as they were.
// The same run in memory, every call of the disk failed in turn.
KIT_FAULT_SWEEPS(SpritegenFaults, EveryFailedCallIsReportedAndLeavesTheBitmaps,
                 EveryFailedDiskCallInMemoryIsReportedAndLeavesTheBitmaps, faultrun)

// Standard output that stops taking bytes anywhere in the listing (a file
// size limit stands in for a disk that fills up) or that was closed: never
// status 0; what did get written is the start of the listing.
TEST(SpritegenFaults, ListingCutShortIsNeverSuccess) {
  std::string pbm = "P1\n# 256 by 200\n256 200\n";
  for (int i = 0; i < 256 * 200; ++i) pbm += (i * 7) % 3 == 0 ? "1 " : "0 ";
  const std::string cmd = "trap '' XFSZ; ulimit -f %; exec \"$0\" < names > out.asm";
  testsupport::progjob whole;
  whole.program = "/bin/sh";
  whole.args = {"-c", "exec \"$0\" < names > out.asm", testsupport::program("spritegen")};
  whole.files = {{"big.pbm", pbm}, {"names", "big.pbm\n"}};
  auto full = testsupport::run(whole);
  ASSERT_EQ(full.status, 0);
  const std::string listing = full.files["out.asm"];
  ASSERT_GT(listing.size(), 64u * 1024);
  int cut = 0;
  for (int blocks : {1, 2, 3, 9, 17, 40, 100}) {
    testsupport::progjob job = whole;
    std::string c = cmd;
    c.replace(c.find('%'), 1, std::to_string(blocks));
    job.args[1] = c;
    auto r = testsupport::run(job);
    const std::string got = r.files["out.asm"];
    ASSERT_EQ(listing.compare(0, got.size(), got), 0) << blocks << " blocks: not the listing's start";
    if (got.size() == listing.size()) {
      EXPECT_EQ(r.status, 0) << blocks << " blocks";
      continue;
    }
    ++cut;
    EXPECT_EQ(r.status, 2) << blocks << " blocks";
    EXPECT_NE(r.err.find("Error writing the sprite listing to standard output.\r\n"), std::string::npos)
        << blocks << " blocks";
  }
  EXPECT_GT(cut, 2);
  // Closed: the listing cannot go anywhere, and no file takes its place.
  testsupport::progjob closed = whole;
  closed.args[1] = "exec \"$0\" < names >&-";
  auto r = testsupport::run(closed);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Error writing the sprite listing to standard output.\r\n"), std::string::npos);
  EXPECT_TRUE(testsupport::filesleft(r, {{"big.pbm", pbm}, {"names", "big.pbm\n"}}));
}

// A real disk that fills up under the listing redirected into a file on it:
// status 2 and the message with the system's reason; the bitmap is intact.
TEST(SpritegenFaults, FullDiskUnderTheListing) {
  testsupport::smalldisk disk(64 * 1024);
  KIT_REQUIRE_SMALLDISK(disk);
  const std::string pbm = "P1\n# wide\n4000 40\n";  // a listing of about 220 KB, every pixel 0
  testsupport::progjob job;
  job.program = "/bin/sh";
  job.args = {"-c", "exec \"$0\" < names > out.asm", testsupport::program("spritegen")};
  job.files = {{"w.pbm", pbm}, {"names", "w.pbm\n"}};
  job.parent = disk.path();
  auto r = testsupport::run(job);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Error writing the sprite listing to standard output.\r\n"
                       "spritegen: cannot write to standard output: No space left on device\r\n"),
            std::string::npos)
      << testsupport::show(r.err.substr(0, 2000));
  EXPECT_EQ(r.files["w.pbm"], pbm);
}

// Too little memory ends the run with a message and status 1, never with
// an abort (the limit depends on the build, so a range is tried in small
// steps: each run could not start at all, or ran in full, or stopped with
// the message).
TEST(SpritegenFaults, OutOfMemoryEndsWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under a small address-space limit";
#endif
  // Wide rows, so that the row buffers need memory of their own.
  const std::string pbm = "P1\n# wide\n32767 3\n";
  int outofmemory = 0, done = 0;
  std::string listing;
  for (int kb = 2000; kb <= 16000; kb += 100) {
    testsupport::progjob job;
    job.program = "/bin/sh";
    job.args = {"-c", "ulimit -v " + std::to_string(kb) + "; exec \"$0\" < names > out.asm",
                testsupport::program("spritegen")};
    job.files = {{"w.pbm", pbm}, {"names", "w.pbm\n"}};
    auto r = testsupport::run(job);
    ASSERT_FALSE(r.signaled) << kb << " KB: " << testsupport::show(r.err.substr(0, 400));
    if (r.status == 127) continue;  // the loader could not start it
    if (r.status == 0) {
      if (listing.empty()) listing = r.files["out.asm"];
      EXPECT_EQ(r.files["out.asm"], listing) << kb << " KB";
      ++done;
      continue;
    }
    ++outofmemory;
    EXPECT_EQ(r.status, 1) << kb << " KB";
    EXPECT_NE(r.err.find("spritegen: out of memory\r\n"), std::string::npos) << kb << " KB";
  }
  EXPECT_GT(outofmemory, 0) << "no limit made the run run out of memory";
  EXPECT_GT(done, 0) << "no limit let the run finish";
}

}  // namespace
