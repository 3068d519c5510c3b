// Hostile input and injected faults, end to end: every case checks the exit
// status, the console text and the exact set of files left behind, so that
// no file is lost, truncated or left half-written.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calcfile.h"
#include "runprog.h"

namespace {

using Files = std::map<std::string, std::string>;

struct HostileCase {
  std::string label;
  std::vector<std::string> args;
  Files files;                                   // made before the run
  std::function<void(const std::string&)> setup;  // links, directories
  int status;
  std::string out;                               // standard output, exactly
  Files left;                                    // every regular file after the run
  Files links;                                   // every symbolic link after the run
};

void PrintTo(const HostileCase& hc, std::ostream* os) { *os << hc.label; }

// The file rawprog writes for bytes under a calculator name (name as stored).
std::string image(calcfile::calctypes type, const std::string& name, const std::string& bytes) {
  std::vector<unsigned char> buf(calcfile::calcheadersize(type) + bytes.size() + 2, 0);
  std::copy(bytes.begin(), bytes.end(), buf.begin() + calcfile::calcheadersize(type));
  bool ok = calcfile::buildcalcfile(buf, bytes.size(), type, "File created with rawprog", 0x00, 6,
                                    name, 1, 0);
  EXPECT_TRUE(ok);
  return std::string(buf.begin(), buf.end());
}

std::string creating(const std::string& file, const std::string& name) {
  return "Creating " + file + " (" + name + ")\r\n";
}

std::string bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + (i >> 8));
  return s;
}

const std::string prog = "\x21\x00\x00\xC9";
const std::string longname(10000, 'n');

std::vector<HostileCase> cases() {
  using calcfile::ti82;
  using calcfile::ti83;
  using calcfile::ti83plus;
  std::vector<HostileCase> c;
  c.push_back({"FullDiskOnTheSecondOfThreeFiles", {"in.bin", "o", "A"}, {{"in.bin", prog}},
               [](const std::string& d) { ASSERT_EQ(symlink("/dev/full", (d + "/o.83p").c_str()), 0); },
               1, creating("o.82p", "A") + creating("o.83p", "A") + "Output file o.83p could not be written.\r\n",
               {{"in.bin", prog}, {"o.82p", image(ti82, "A", prog)}}, {{"o.83p", "/dev/full"}}});
  c.push_back({"InputIsADirectory", {"dir", "o.82p", "A"}, {},
               [](const std::string& d) { ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0); },
               1, "Input file could not be read.\r\n", {}, {}});
  c.push_back({"MissingDirectoryInOutputPath", {"in.bin", "nodir/o.82p", "A"}, {{"in.bin", prog}}, nullptr,
               1, creating("nodir/o.82p", "A") + "Output file nodir/o.82p could not be created.\r\n",
               {{"in.bin", prog}}, {}});
  c.push_back({"OutputNamesTheInputAndWrapsItsFormerContent", {"p.82p", "p.82p", "A"}, {{"p.82p", prog}},
               nullptr, 0, creating("p.82p", "A") + "Done.\r\n", {{"p.82p", image(ti82, "A", prog)}}, {}});
  c.push_back({"LongOutputName", {"in.bin", longname, "A"}, {{"in.bin", prog}}, nullptr,
               1, creating(longname + ".82p", "A") + "Output file " + longname + ".82p could not be created.\r\n",
               {{"in.bin", prog}}, {}});
  c.push_back({"LongInputName", {longname, "o.82p", "A"}, {}, nullptr,
               1, "Input file could not be opened.\r\n", {}, {}});
  c.push_back({"LongCalculatorNameIsCut", {"in.bin", "o.8xp", longname}, {{"in.bin", prog}}, nullptr,
               0, creating("o.8xp", "nnnnnnnn") + "Done.\r\n",
               {{"in.bin", prog}, {"o.8xp", image(ti83plus, "nnnnnnnn", prog)}}, {}});
  const std::string odd = "-\x80\xFF\x01\t\x1B\x7F";
  const std::string oddstored = "\xDC\x80\xFF\x01\t\x1B\x7F";
  c.push_back({"HighBytesAndControlCharactersInTheCalculatorName", {"in.bin", "o.83p", odd},
               {{"in.bin", prog}}, nullptr, 0, creating("o.83p", oddstored) + "Done.\r\n",
               {{"in.bin", prog}, {"o.83p", image(ti83, oddstored, prog)}}, {}});
  const std::string oddfile = "\xE9\x01\x1B\x7F\xFF.82p";
  c.push_back({"HighBytesAndControlCharactersInTheOutputName", {"in.bin", oddfile, "A"},
               {{"in.bin", prog}}, nullptr, 0, creating(oddfile, "A") + "Done.\r\n",
               {{"in.bin", prog}, {oddfile, image(ti82, "A", prog)}}, {}});
  c.push_back({"EmptyInput", {"in.bin", "o", "E"}, {{"in.bin", ""}}, nullptr, 0,
               creating("o.82p", "E") + creating("o.83p", "E") + creating("o.8xp", "E") + "Done.\r\n",
               {{"in.bin", ""}, {"o.82p", image(ti82, "E", "")}, {"o.83p", image(ti83, "E", "")},
                {"o.8xp", image(ti83plus, "E", "")}}, {}});
  // Around the limits: 65516 bytes fit every type, 65518 only TI-82 and TI-83.
  for (std::size_t n : {65515u, 65516u}) {
    std::string in = bytes(n);
    c.push_back({"ThreeFilesWith" + std::to_string(n) + "Bytes", {"in.bin", "o", "L"}, {{"in.bin", in}},
                 nullptr, 0,
                 creating("o.82p", "L") + creating("o.83p", "L") + creating("o.8xp", "L") + "Done.\r\n",
                 {{"in.bin", in}, {"o.82p", image(ti82, "L", in)}, {"o.83p", image(ti83, "L", in)},
                  {"o.8xp", image(ti83plus, "L", in)}}, {}});
  }
  for (std::size_t n : {65517u, 65518u}) {
    std::string in = bytes(n);
    c.push_back({"ThreeFilesWith" + std::to_string(n) + "BytesStopAtTheTI83PlusFile",
                 {"in.bin", "o", "L"}, {{"in.bin", in}}, nullptr, 1,
                 creating("o.82p", "L") + creating("o.83p", "L") + creating("o.8xp", "L") +
                     "Input file is too long for o.8xp (more than 65516 bytes).\r\n",
                 {{"in.bin", in}, {"o.82p", image(ti82, "L", in)}, {"o.83p", image(ti83, "L", in)}}, {}});
  }
  {
    std::string in = bytes(65519);
    c.push_back({"ThreeFilesWith65519BytesMakeNone", {"in.bin", "o", "L"}, {{"in.bin", in}}, nullptr, 1,
                 creating("o.82p", "L") + "Input file is too long for o.82p (more than 65518 bytes).\r\n",
                 {{"in.bin", in}}, {}});
    c.push_back({"TI83FileWith65519BytesIsRefused", {"in.bin", "o.83p", "L"}, {{"in.bin", in}, {"o.83p", "old"}},
                 nullptr, 1,
                 creating("o.83p", "L") + "Input file is too long for o.83p (more than 65518 bytes).\r\n",
                 {{"in.bin", in}, {"o.83p", "old"}}, {}});
  }
  return c;
}

class RawprogHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(RawprogHostile, StatusMessageAndFiles) {
  const HostileCase& hc = GetParam();
  testsupport::RunJob job;
  job.program = "rawprog";
  job.args = hc.args;
  job.files = hc.files;
  job.setup = hc.setup;
  auto r = testsupport::run(job);
  EXPECT_FALSE(r.signaled) << testsupport::show(r.err);
  EXPECT_EQ(r.status, hc.status);
  EXPECT_EQ(r.out, hc.out) << testsupport::show(r.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.links, hc.links);
  EXPECT_TRUE(testsupport::filesleft(r, hc.left));
}

INSTANTIATE_TEST_SUITE_P(Cases, RawprogHostile, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
