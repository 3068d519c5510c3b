// Hostile input and injected faults, end to end: every case checks the exit
// status, the messages and the exact set of files left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "picstrip_test_texts.h"
#include "runprog.h"

namespace {

using Files = std::map<std::string, std::string>;

struct HostileCase {
  std::string label;
  std::vector<std::string> args;
  Files files;
  std::function<void(const std::string&)> setup;
  int status;
  std::string tail;   // standard error after the title banner, exactly
  Files left;
  Files links;
};

void PrintTo(const HostileCase& hc, std::ostream* os) { *os << hc.label; }

using picstriptest::title;
using picstriptest::usage;
const std::string openerror = "ERROR - Error opening file\r\n\r\n" + usage;

std::string stripping(const std::string& in, const std::string& out) {
  return "Stripping " + in + " to " + out + "...  please wait\r\n";
}
std::string done(std::size_t read, std::size_t written) {
  return "Done !\r\nBytes Read    = " + std::to_string(read) + "\r\nBytes Written = " + std::to_string(written) + "\r\n";
}

std::string picture(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 11 + (i >> 8));
  return s;
}

auto link(const std::string& target, const std::string& name) {
  return [=](const std::string& d) { ASSERT_EQ(symlink(target.c_str(), (d + "/" + name).c_str()), 0); };
}

std::vector<HostileCase> cases() {
  const std::string pic = picture(830);
  const std::string image = pic.substr(72, 756);
  std::vector<HostileCase> c;
  c.push_back({"FullDisk", {"p.82i", "f.dat"}, {{"p.82i", pic}}, link("/dev/full", "f.dat"), 3,
               stripping("p.82i", "f.dat") + "ERROR - Error writing file\r\n", {{"p.82i", pic}}, {{"f.dat", "/dev/full"}}});
  // The input opens but cannot be read.  The output is emptied only after
  // the whole input has been read, so an existing one keeps its content and
  // a new one is not left behind.
  c.push_back({"InputIsADirectory", {"dir", "o.dat"}, {{"o.dat", "old"}},
               [](const std::string& d) { ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0); }, 3,
               stripping("dir", "o.dat") + "ERROR - Error reading file\r\n", {{"o.dat", "old"}}, {}});
  c.push_back({"InputIsADirectoryNewOutput", {"dir", "o.dat"}, {},
               [](const std::string& d) { ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0); }, 3,
               stripping("dir", "o.dat") + "ERROR - Error reading file\r\n", {}, {}});
  c.push_back({"OutputIsADirectory", {"p.82i", "dir"}, {{"p.82i", pic}},
               [](const std::string& d) { ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0); }, 2, openerror,
               {{"p.82i", pic}}, {}});
  c.push_back({"MissingDirectoryInOutputPath", {"p.82i", "nodir/o.dat"}, {{"p.82i", pic}}, nullptr, 2, openerror,
               {{"p.82i", pic}}, {}});
  c.push_back({"OutputNamesTheInput", {"p.82i", "p.82i"}, {{"p.82i", pic}}, nullptr, 2, openerror, {{"p.82i", pic}}, {}});
  c.push_back({"OutputIsALinkToTheInput", {"p.82i", "l.dat"}, {{"p.82i", pic}}, link("p.82i", "l.dat"), 2, openerror,
               {{"p.82i", pic}}, {{"l.dat", "p.82i"}}});
  const std::string longname(10000, 'i');
  c.push_back({"LongInputName", {longname, "o.dat"}, {{"o.dat", "old"}}, nullptr, 2, openerror, {{"o.dat", "old"}}, {}});
  c.push_back({"LongOutputName", {"p.82i", longname}, {{"p.82i", pic}}, nullptr, 2, openerror, {{"p.82i", pic}}, {}});
  const std::string oddin = "\xE9\x01\x1B\x7F\xFF.82i", oddout = "\t\x80\x02.dat";
  c.push_back({"HighBytesAndControlCharactersInNames", {oddin, oddout}, {{oddin, pic}}, nullptr, 0,
               stripping(oddin, oddout) + done(830, 756), {{oddin, pic}, {oddout, image}}, {}});
  c.push_back({"EmptyInput", {"e.82i", "o.dat"}, {{"e.82i", ""}, {"o.dat", "old"}}, nullptr, 0,
               stripping("e.82i", "o.dat") + done(0, 0), {{"e.82i", ""}, {"o.dat", ""}}, {}});
  // One byte short of and past each end of the kept range, 72 to 827.
  for (std::size_t n : {71u, 72u, 73u, 827u, 828u, 829u, 830u, 831u}) {
    std::string p = picture(n);
    std::string kept = n > 72 ? p.substr(72, 756) : std::string();
    c.push_back({"Input" + std::to_string(n) + "Bytes", {"p.82i", "o.dat"}, {{"p.82i", p}}, nullptr, 0,
                 stripping("p.82i", "o.dat") + done(n, kept.size()), {{"p.82i", p}, {"o.dat", kept}}, {}});
  }
  return c;
}

class PicstripHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(PicstripHostile, StatusMessagesAndFiles) {
  const HostileCase& hc = GetParam();
  testsupport::RunJob job;
  job.program = "picstrip";
  job.args = hc.args;
  job.files = hc.files;
  job.setup = hc.setup;
  auto r = testsupport::run(job);
  EXPECT_FALSE(r.signaled) << testsupport::show(r.err);
  EXPECT_EQ(r.status, hc.status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, title + hc.tail) << testsupport::show(r.err);
  EXPECT_EQ(r.links, hc.links);
  EXPECT_TRUE(testsupport::filesleft(r, hc.left));
}

INSTANTIATE_TEST_SUITE_P(Cases, PicstripHostile, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
