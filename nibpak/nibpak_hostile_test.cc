// Hostile input and injected faults, end to end: every case checks the exit
// status, the messages and the exact set of files left behind, so that no
// input is destroyed and no listing is cut short with status 0.  Where the
// bytes a run leaves are long, they are compared with those of the same run
// without the fault (the reference run).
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

// Stands for "the bytes of this file in the reference run".
const std::string fromref = "\x01<reference>";
// Stands for "a whole listing of the data name in_bin" (the run has nothing
// to compare with: it is its own reference).
const std::string complete = "\x01<complete>";

struct HostileCase {
  std::string label;
  std::vector<std::string> args;  // after the program name; "{bin}" stands for the program
  Files files;
  std::function<void(const std::string&)> setup;
  std::string input;              // standard input
  int status;
  std::string out;                // standard output exactly, when not empty
  std::vector<std::string> errhas;   // texts standard error must hold
  std::vector<std::string> errlacks; // texts it must not hold
  Files left;                     // every regular file after the run
  Files links;                    // every symbolic link after the run
  std::vector<std::string> refargs = {};  // the reference run, when one is needed
  Files reffiles = {};
  std::string refinput = {};      // standard input of the reference run
  bool shell = false;             // args are a command for /bin/sh -c
};

void PrintTo(const HostileCase& hc, std::ostream* os) { *os << hc.label; }

std::string data(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>("ABRACADABRA"[i % 11] + (i % 97 == 0 ? 100 : 0));
  return s;
}

auto link(const std::string& target, const std::string& name) {
  return [=](const std::string& d) { ASSERT_EQ(symlink(target.c_str(), (d + "/" + name).c_str()), 0); };
}

const std::string abra = "ABRACADABRA";
const std::string warning = ";Warning: compressing only first 5120 bytes of input.\r\n";

std::vector<HostileCase> cases() {
  std::vector<HostileCase> c;
  // Full disk: the listing file, the raw file, standard output.
  c.push_back({"FullDiskListingFile", {"in.bin", "full.lst"}, {{"in.bin", abra}}, link("/dev/full", "full.lst"), "",
               1, "Input data did not compress.\r\n", {"Could not write full.lst.\r\n"}, {},
               {{"in.bin", abra}}, {{"full.lst", "/dev/full"}}});
  c.push_back({"FullDiskRawFile", {"-b", "in.bin", "o.lst"}, {{"in.bin", abra}}, link("/dev/full", "nibpak.bin"), "",
               1, "Input data did not compress.\r\n", {"Could not write nibpak.bin.\r\n"}, {},
               {{"in.bin", abra}, {"o.lst", fromref}}, {{"nibpak.bin", "/dev/full"}},
               {"-b", "in.bin", "o.lst"}, {{"in.bin", abra}}});
  c.push_back({"FullDiskStandardOutput", {"{bin} in.bin >/dev/full"}, {{"in.bin", abra}}, nullptr, "",
               1, "", {"Could not write to standard output.\r\n"}, {}, {{"in.bin", abra}}, {}, {}, {}, {}, true});
  // Inputs and outputs that cannot be used.
  c.push_back({"InputIsADirectory", {"dir", "o.lst"}, {},
               [](const std::string& d) { ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0); }, "",
               1, "Could not open dir for reading.\r\n", {}, {}, {}, {}});
  c.push_back({"MissingDirectoryInOutputPath", {"in.bin", "nodir/o.lst"}, {{"in.bin", abra}}, nullptr, "",
               1, "Could not open nodir/o.lst for writing.\r\n", {}, {}, {{"in.bin", abra}}, {}});
  c.push_back({"ListingNamesTheInput", {"in.bin", "in.bin"}, {{"in.bin", abra}}, nullptr, "",
               1, "Could not open in.bin for writing.\r\n", {}, {}, {{"in.bin", abra}}, {}});
  c.push_back({"ListingIsALinkToTheInput", {"in.bin", "l.lst"}, {{"in.bin", abra}}, link("in.bin", "l.lst"), "",
               1, "Could not open l.lst for writing.\r\n", {}, {}, {{"in.bin", abra}}, {{"l.lst", "in.bin"}}});
  c.push_back({"RawFileIsTheInput", {"-b", "nibpak.bin", "o.lst"}, {{"nibpak.bin", abra}}, nullptr, "",
               1, "Could not open nibpak.bin for writing.\r\n", {}, {}, {{"nibpak.bin", abra}}, {}});
  // Arguments and typed names of 10,000 characters.
  const std::string longname(10000, 'q');
  c.push_back({"LongInputName", {longname}, {}, nullptr, "", 1, "Could not open " + longname + " for reading.\r\n",
               {}, {}, {}, {}});
  c.push_back({"LongListingName", {"in.bin", longname}, {{"in.bin", abra}}, nullptr, "", 1,
               "Could not open " + longname + " for writing.\r\n", {}, {}, {{"in.bin", abra}}, {}});
  // A typed name is cut to 99 characters: the same listing as for a name of 99.
  c.push_back({"LongTypedNameIsCutTo99", {"-v", "in.bin", "o.lst"}, {{"in.bin", abra}}, nullptr, longname + "\n",
               0, "Input variable name:Input data did not compress.\r\n", {}, {},
               {{"in.bin", abra}, {"o.lst", fromref}}, {}, {"-v", "in.bin", "o.lst"}, {{"in.bin", abra}},
               std::string(99, 'q') + "\n"});
  // High bytes and control characters in names all become "_".
  const std::string oddname = "\xE9\x01\x1B\x7F\xFF.b";
  c.push_back({"HighBytesAndControlCharactersInTheInputName", {oddname, "o.lst"}, {{oddname, abra}}, nullptr, "",
               0, "Input data did not compress.\r\n", {}, {}, {{oddname, abra}, {"o.lst", fromref}}, {},
               {"______b", "o.lst"}, {{"______b", abra}}});
  c.push_back({"HighBytesAndControlCharactersInTheTypedName", {"-v", "in.bin", "o.lst"}, {{"in.bin", abra}}, nullptr,
               "\x80\xFF\t\x1B\x01x\r\n", 0, "Input variable name:Input data did not compress.\r\n", {}, {},
               {{"in.bin", abra}, {"o.lst", fromref}}, {}, {"-v", "in.bin", "o.lst"}, {{"in.bin", abra}},
               "_____x\n"});
  // An empty input: a saving of 0.00% and the "No bytes saved" lines.
  c.push_back({"EmptyInput", {"in.bin", "o.lst"}, {{"in.bin", ""}}, nullptr, "", 0,
               "Input data did not compress.\r\n",
               {"NIBPAK of in_bin data (0 to 3) 0.00% done. (Estimated 0.00%)\r\n",
                "No bytes saved. Use no compression or another compression technique.\r\n"},
               {}, {{"in.bin", ""}, {"o.lst", complete}}, {}});
  // Around the 5120-byte limit: the warning from 5120 on, and past it the
  // same listing as for the first 5120 bytes.
  c.push_back({"Input5119Bytes", {"-s", "in.bin", "o.lst"}, {{"in.bin", data(5119)}}, nullptr, "", 0, "", {},
               {";Warning"}, {{"in.bin", data(5119)}, {"o.lst", complete}}, {}});
  for (std::size_t n : {5120u, 5121u, 20000u}) {
    c.push_back({"Input" + std::to_string(n) + "Bytes", {"in.bin", "o.lst"}, {{"in.bin", data(n)}}, nullptr, "", 0,
                 "", {warning}, {}, {{"in.bin", data(n)}, {"o.lst", fromref}}, {}, {"in.bin", "o.lst"},
                 {{"in.bin", data(5120)}}});
  }
  return c;
}

// The reference runs of the cases above: how the listing looks without the
// fault, checked here once so that a reference cannot be empty.
void checkreference(const HostileCase& hc, const testsupport::RunResult& ref) {
  ASSERT_EQ(ref.status, 0) << hc.label << " reference: " << testsupport::show(ref.err);
  ASSERT_EQ(ref.files.count("o.lst"), 1u);
  ASSERT_NE(ref.files.at("o.lst").find(";;end of NIBPAK"), std::string::npos);
}

class NibpakHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(NibpakHostile, StatusMessagesAndFiles) {
  const HostileCase& hc = GetParam();
  testsupport::RunJob job;
  if (hc.shell) {
    std::string cmd = hc.args[0];
    cmd.replace(cmd.find("{bin}"), 5, testsupport::program("nibpak"));
    job.program = "/bin/sh";
    job.args = {"-c", cmd};
  } else {
    job.program = "nibpak";
    job.args = hc.args;
  }
  job.files = hc.files;
  job.setup = hc.setup;
  job.input = hc.input;
  auto r = testsupport::run(job);

  testsupport::RunResult ref;
  if (!hc.refargs.empty()) {
    testsupport::RunJob refjob;
    refjob.program = "nibpak";
    refjob.args = hc.refargs;
    refjob.files = hc.reffiles;
    refjob.input = hc.refinput;
    ref = testsupport::run(refjob);
    checkreference(hc, ref);
  }

  EXPECT_FALSE(r.signaled) << testsupport::show(r.err);
  EXPECT_EQ(r.status, hc.status) << testsupport::show(r.err);
  if (!hc.out.empty()) {
    EXPECT_EQ(r.out, hc.out) << testsupport::show(r.out);
  }
  for (const auto& text : hc.errhas)
    EXPECT_NE(r.err.find(text), std::string::npos) << "missing " << testsupport::show(text) << " in\n"
                                                   << testsupport::show(r.err);
  for (const auto& text : hc.errlacks)
    EXPECT_EQ(r.err.find(text), std::string::npos) << testsupport::show(r.err);
  EXPECT_EQ(r.links, hc.links);
  ASSERT_EQ(r.files.size(), hc.left.size());
  for (const auto& [name, content] : hc.left) {
    ASSERT_EQ(r.files.count(name), 1u) << "missing " << testsupport::show(name);
    if (content == complete) {
      const std::string end = ";;end of NIBPAKin_bin data stream.\n";
      const std::string& got = r.files.at(name);
      EXPECT_TRUE(got.size() > end.size() && got.compare(got.size() - end.size(), end.size(), end) == 0)
          << testsupport::show(got);
      continue;
    }
    const std::string& want = content == fromref ? ref.files.at(name) : content;
    EXPECT_TRUE(r.files.at(name) == want) << "wrong content in " << testsupport::show(name) << ":\n"
                                          << testsupport::show(r.files.at(name).substr(0, 400));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NibpakHostile, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
