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

#include "runprog.h"

namespace {

using Files = std::map<std::string, std::string>;

struct HostileCase {
  std::string label;
  std::vector<std::string> args;
  std::string typed;                              // standard input
  Files files;                                    // left unchanged by every case
  std::function<void(const std::string&)> setup;
  int status;
  std::string out;                                // standard output, exactly
  std::vector<std::string> errhas;                // texts standard error must hold
  std::string shell = {};                         // run through /bin/sh -c, "{bin}" the program
};

void PrintTo(const HostileCase& hc, std::ostream* os) { *os << hc.label; }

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

std::vector<HostileCase> cases() {
  std::vector<HostileCase> c;
  c.push_back({"FullDiskStandardOutput", {}, "", {{"s.pbm", small}}, nullptr, 2, "",
               {"Error writing the sprite listing to standard output.\r\n"}, "printf 's.pbm\\n' | {bin} >/dev/full"});
  c.push_back({"BitmapIsADirectory", {}, "dir\n", {},
               [](const std::string& d) { ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0); }, 1,
               start + notopened("dir") + finish, {}});
  c.push_back({"MissingDirectory", {}, "nodir/s.pbm\n", {{"s.pbm", small}}, nullptr, 1,
               start + notopened("nodir/s.pbm") + finish, {}});
  // A bad name between two good ones: both good ones are converted.
  c.push_back({"UnopenableNameBetweenTwoGoodOnes", {}, "s.pbm\nnone.pbm\ns.pbm\n", {{"s.pbm", small}}, nullptr, 1,
               start + sprite("s.pbm", "s", "3,1,2", {"10100000b", "01000000b"}) + notopened("none.pbm") +
                   sprite("s.pbm", "s", "3,1,2", {"10100000b", "01000000b"}) + finish, {}});
  const std::string longname(10000, 'n');
  c.push_back({"LongTypedName", {}, longname + "\n", {}, nullptr, 1, start + notopened(longname) + finish, {}});
  c.push_back({"LongArgumentIsIgnored", {longname}, "s.pbm\n", {{"s.pbm", small}}, nullptr, 0,
               start + sprite("s.pbm", "s", "3,1,2", {"10100000b", "01000000b"}) + finish, {}});
  // Bytes 0x80 to 0xFF and control characters stay in the names and the label.
  const std::string odd = "\xE9\x01\x1B\x7F\xFF\t.pbm";
  c.push_back({"HighBytesAndControlCharactersInTheTypedName", {}, odd + "\r\n", {{odd, small}}, nullptr, 0,
               start + sprite(odd, "\xE9\x01\x1B\x7F\xFF\t", "3,1,2", {"10100000b", "01000000b"}) + finish, {}});
  c.push_back({"EmptyBitmap", {}, "e.pbm\n", {{"e.pbm", ""}}, nullptr, 0, start + sprite("e.pbm", "e", "0,0,0", {}) + finish,
               {"Input file might not be of correct type.\r\n", missingnumbers}});
  // Declared sizes that a 16-bit number cannot hold wrap: 99999 is -31073
  // (bytes per row -31073 / 8 + 1, by C's division).  No row, so no pixel
  // is read and none is missing.
  c.push_back({"SizeBeyond16Bits", {}, "w.pbm\n", {{"w.pbm", "P1\n#\n99999 99999\n"}}, nullptr, 0,
               start + sprite("w.pbm", "w", "-31073,-3883,-31073", {}) + finish, {}});
  c.push_back({"NegativeWidth", {}, "n.pbm\n", {{"n.pbm", "P1\n#\n-5 2\n"}}, nullptr, 0,
               start + sprite("n.pbm", "n", "-5,1,2", {"b", "b"}) + finish, {}});
  c.push_back({"PixelsMissingHalfway", {}, "p.pbm\n", {{"p.pbm", "P1\n#\n10 2\n1 1 1 x 1\n"}}, nullptr, 0,
               start + sprite("p.pbm", "p", "10,2,2", {"11100000b, 00000000b", "00000000b, 00000000b"}) + finish,
               {"Warning: numbers missing or unreadable in 'p.pbm', read as 0.\r\n"}});
  return c;
}

class SpritegenHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(SpritegenHostile, StatusListingMessagesAndFiles) {
  const HostileCase& hc = GetParam();
  testsupport::RunJob job;
  if (!hc.shell.empty()) {
    std::string cmd = hc.shell;
    cmd.replace(cmd.find("{bin}"), 5, testsupport::program("spritegen"));
    job.program = "/bin/sh";
    job.args = {"-c", cmd};
  } else {
    job.program = "spritegen";
    job.args = hc.args;
    job.input = hc.typed;
  }
  job.files = hc.files;
  job.setup = hc.setup;
  auto r = testsupport::run(job);
  EXPECT_FALSE(r.signaled) << testsupport::show(r.err);
  EXPECT_EQ(r.status, hc.status) << testsupport::show(r.err);
  if (hc.shell.empty()) {
    EXPECT_EQ(r.out, hc.out) << testsupport::show(r.out);
  }
  for (const auto& text : hc.errhas)
    EXPECT_NE(r.err.find(text), std::string::npos) << "missing " << testsupport::show(text) << " in\n"
                                                   << testsupport::show(r.err);
  EXPECT_TRUE(r.links.empty());
  EXPECT_EQ(r.files, hc.files);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpritegenHostile, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.label; });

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

  testsupport::RunJob job;
  job.program = "/bin/sh";
  job.args = {"-c", "printf 'big.pbm\\n' | " + testsupport::program("spritegen") + " | wc -c"};
  job.files = {{"big.pbm", "P1\n# big\n32767 32767\n"}};
  job.timeout_seconds = 60;
  auto r = testsupport::run(job);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(std::stoull(r.out), want);
  EXPECT_NE(r.err.find("Warning: numbers missing or unreadable in 'big.pbm', read as 0.\r\n"), std::string::npos);
  rusage children{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
  EXPECT_LT(children.ru_maxrss, 256L * 1024) << "largest child's resident size in KB";
}

}  // namespace
