// Hostile input and injected faults, end to end: every case checks the exit
// status, the console text and the exact set of files left behind, so that
// no input is lost and no listing is left half-written.  One case converts
// a sparse WAV of several hundred MB, kept outside the run directory so the
// runner does not read it back whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runprog.h"
#include "sndpack.h"

namespace {

using Files = std::map<std::string, std::string>;

struct HostileCase {
  std::string label;
  std::string typed;                              // standard input
  Files files;
  std::function<void(const std::string&)> setup;
  int status;
  std::string tail;                               // standard output after the prompt
  Files left;
  Files links;
  std::string shell = {};                         // run through /bin/sh -c, "{bin}" the program
  std::string err = {};
};

void PrintTo(const HostileCase& hc, std::ostream* os) { *os << hc.label; }

// What a non-terminal console shows before the typed word is read.
std::string screen() {
  return std::string("\r\n") + sndpack::title + "\r\n" + sndpack::rule + "\r\n" + sndpack::prompt;
}

std::string wav(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 37);
  return s;
}

// wav(68)'s one packed byte: samples 60 to 67 are 172 209 246 27 64 101 138
// 175, so the bits are 1110 0011.
const char* const packed68 = "$E3";

auto link(const std::string& target, const std::string& name) {
  return [=](const std::string& d) { ASSERT_EQ(symlink(target.c_str(), (d + "/" + name).c_str()), 0); };
}

const std::string noinput = "Couldn't open .wav file!\r\n";
const std::string nooutput = "Unable to open output file!\r\n";

std::vector<HostileCase> cases() {
  const std::string w = wav(100);
  std::vector<HostileCase> c;
  c.push_back({"FullDisk", "B\n", {{"B.WAV", w}}, link("/dev/full", "B.ASM"), 1, "Error writing output file!\r\n",
               {{"B.WAV", w}}, {{"B.ASM", "/dev/full"}}});
  c.push_back({"FullDiskStandardOutput", "", {{"B.WAV", w}}, nullptr, 1, "", {{"B.WAV", w}}, {},
               "echo B | {bin} >/dev/full", "sndpack: cannot write to standard output\r\n"});
  c.push_back({"InputIsADirectory", "D.WAV\n", {},
               [](const std::string& d) { ASSERT_EQ(mkdir((d + "/D.WAV").c_str(), 0755), 0); }, 1, noinput, {}, {}});
  c.push_back({"MissingDirectory", "nodir/B\n", {{"B.WAV", w}}, nullptr, 1, noinput, {{"B.WAV", w}}, {}});
  c.push_back({"ListingNamesTheInput", "B.ASM\n", {{"B.ASM", w}}, nullptr, 1, nooutput, {{"B.ASM", w}}, {}});
  c.push_back({"ListingIsALinkToTheInput", "B.WAV\n", {{"B.WAV", w}}, link("B.WAV", "B.ASM"), 1, nooutput,
               {{"B.WAV", w}}, {{"B.ASM", "B.WAV"}}});
  c.push_back({"LongTypedWord", std::string(10000, 'w') + "\n", {}, nullptr, 1, noinput, {}, {}});
  // Bytes 0x80 to 0xFF and control characters that are not white space
  // belong to the word and to both names.
  const std::string odd = "\xE9\x01\x1B\x7F\xFF";
  c.push_back({"HighBytesAndControlCharactersInTheWord", odd + "\r\n", {{odd + ".WAV", wav(68)}}, nullptr, 0, "",
               {{odd + ".WAV", wav(68)},
                {odd + ".ASM", "S_" + odd + ".WAV:\r\n .dw 1\r\n\r\n .db " + packed68}}, {}});
  c.push_back({"EmptyInputFile", "E\n", {{"E.WAV", ""}}, nullptr, 0, "",
               {{"E.WAV", ""}, {"E.ASM", "S_E.WAV:\r\n .dw 0\r\n"}}, {}});
  c.push_back({"NoWordAtAll", "", {}, nullptr, 1, noinput, {}, {}});
  // Around the 60-byte header and the first packed byte.
  for (std::size_t n : {59u, 60u, 61u, 67u}) {
    c.push_back({"Input" + std::to_string(n) + "Bytes", "S\n", {{"S.WAV", wav(n)}}, nullptr, 0, "",
                 {{"S.WAV", wav(n)}, {"S.ASM", "S_S.WAV:\r\n .dw 0\r\n"}}, {}});
  }
  c.push_back({"Input68Bytes", "S\n", {{"S.WAV", wav(68)}}, nullptr, 0, "",
               {{"S.WAV", wav(68)}, {"S.ASM", std::string("S_S.WAV:\r\n .dw 1\r\n\r\n .db ") + packed68}}, {}});
  return c;
}

class SndpackHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(SndpackHostile, StatusMessageAndFiles) {
  const HostileCase& hc = GetParam();
  testsupport::RunJob job;
  if (!hc.shell.empty()) {
    std::string cmd = hc.shell;
    cmd.replace(cmd.find("{bin}"), 5, testsupport::program("sndpack"));
    job.program = "/bin/sh";
    job.args = {"-c", cmd};
  } else {
    job.program = "sndpack";
    job.input = hc.typed;
  }
  job.files = hc.files;
  job.setup = hc.setup;
  auto r = testsupport::run(job);
  EXPECT_FALSE(r.signaled) << testsupport::show(r.err);
  EXPECT_EQ(r.status, hc.status);
  if (hc.shell.empty()) {
    EXPECT_EQ(r.out, screen() + hc.tail) << testsupport::show(r.out);
  }
  EXPECT_EQ(r.err, hc.err);
  EXPECT_EQ(r.links, hc.links);
  EXPECT_TRUE(testsupport::filesleft(r, hc.left));
}

INSTANTIATE_TEST_SUITE_P(Cases, SndpackHostile, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.label; });

// A WAV of 300 MB and a few bytes, sparse (only a handful of its samples
// are set), given by its full path so that it and its 157 MB listing stay
// outside the run directory.  The listing is compared with the expected
// text piece by piece.
TEST(SndpackHostileLarge, SparseWavOfSeveralHundredMB) {
  testsupport::TempDir dir;
  const std::string path = dir.file("BIG.WAV");
  const uint64_t length = 300ull * 1024 * 1024 + 60 + 5;  // 5 trailing bytes never read
  const uint32_t packcount = static_cast<uint32_t>((length - 60) / 8);
  // Set samples: byte offset -> value.  Offsets 60 and 67 make the first
  // packed byte 0x81; the last eight samples make the last one 0xFF.
  std::map<uint64_t, unsigned char> set = {{60, 0x80}, {67, 0xFF}, {60 + 8 * 1000003ull + 3, 0x90}};
  for (uint64_t k = 0; k < 8; ++k) set[60 + 8ull * (packcount - 1) + k] = 0xC0;
  {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(length)), 0);
    for (const auto& [at, v] : set) ASSERT_EQ(pwrite(fd, &v, 1, static_cast<off_t>(at)), 1);
    ASSERT_EQ(close(fd), 0);
  }
  testsupport::RunJob job;
  job.program = "sndpack";
  job.input = path + "\n";
  auto r = testsupport::run(job);
  ASSERT_FALSE(r.signaled) << testsupport::show(r.err);
  ASSERT_EQ(r.status, 0) << testsupport::show(r.out);
  EXPECT_EQ(r.out, screen());
  EXPECT_TRUE(r.files.empty());

  auto packed = [&](uint32_t k) {
    unsigned p = 0;
    for (int b = 0; b < 8; ++b) {
      auto it = set.find(60 + 8ull * k + b);
      if (it != set.end() && it->second > 127) p |= 0x80u >> b;
    }
    return p;
  };
  std::ifstream listing(dir.file("BIG.ASM"), std::ios::binary);
  ASSERT_TRUE(listing.is_open());
  std::string want = "S_" + path + ":\r\n .dw " + std::to_string(packcount) + "\r\n";
  std::string got(want.size(), '\0');
  listing.read(&got[0], static_cast<std::streamsize>(got.size()));
  ASSERT_EQ(got, want);
  // Rows of sixteen "$00" except where a set sample falls, or at the end.
  char buf[16];
  auto row = [&](uint32_t first, uint32_t count) {
    std::string text;
    for (uint32_t k = first; k < first + count; ++k) {
      snprintf(buf, sizeof buf, k % 16 == 0 ? "\r\n .db $%02X" : ",$%02X", packed(k));
      text += buf;
    }
    return text;
  };
  std::set<uint32_t> special;
  for (const auto& [at, v] : set) special.insert(static_cast<uint32_t>((at - 60) / 8 / 16));
  std::string zerorow = "\r\n .db $00";
  for (int k = 1; k < 16; ++k) zerorow += ",$00";
  const uint32_t rows = (packcount + 15) / 16;
  std::string chunk, expect;
  uint64_t total = want.size();
  for (uint32_t r = 0; r < rows; ++r) {
    uint32_t count = r + 1 == rows ? packcount - 16 * r : 16;
    if (count == 16 && special.count(r) == 0) {
      expect += zerorow;
    } else {
      expect += row(16 * r, count);
    }
    if (expect.size() >= (1u << 20) || r + 1 == rows) {
      chunk.resize(expect.size());
      listing.read(&chunk[0], static_cast<std::streamsize>(chunk.size()));
      ASSERT_EQ(static_cast<std::size_t>(listing.gcount()), expect.size()) << "listing ends early at " << total;
      ASSERT_TRUE(chunk == expect) << "listing differs in the bytes after offset " << total;
      total += expect.size();
      expect.clear();
    }
  }
  EXPECT_EQ(listing.peek(), std::char_traits<char>::eof()) << "listing longer than " << total;
  EXPECT_EQ(packed(0), 0x81u);
  EXPECT_EQ(packed(packcount - 1), 0xFFu);
}

}  // namespace
