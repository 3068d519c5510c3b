// Hostile input and injected faults, end to end: every case checks the exit
// status, the console text and the exact set of files left behind, so that
// no input is lost and no listing is left half-written.  One case converts
// a sparse WAV of several hundred MB, kept outside the run directory so the
// runner does not read it back whole.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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

#include "hostile.h"
#include "runprog.h"
#include "sndpack.h"
#include "sndpack_test_reference.h"

namespace {

using testsupport::filemap;

using testsupport::hostilecase;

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

// A row of the table: standard output (the screen() before the typed word,
// then what follows it) and error, every regular file and every link left
// are checked; standard error, the files and the links are empty unless the
// row says.  A row's shell command has "{bin}" for the program.
testsupport::hostilerow row(std::string label) {
  return testsupport::hostilerow("sndpack", std::move(label)).err("").left({}).links({});
}

std::vector<hostilecase> cases() {
  const std::string w = wav(100);
  std::vector<hostilecase> c;
  c.push_back(row("FullDisk")
                  .input("B\n")
                  .files({{"B.WAV", w}})
                  .setup(link("/dev/full", "B.ASM"))
                  .status(1)
                  .out(screen() + "Error writing output file!\r\n")
                  .err("sndpack: cannot write 'B.ASM': No space left on device\r\n")
                  .left({{"B.WAV", w}})
                  .links({{"B.ASM", "/dev/full"}}));
  c.push_back(row("FullDiskStandardOutput")
                  .files({{"B.WAV", w}})
                  .shell("echo B | {bin} >/dev/full")
                  .status(1)
                  .out("")
                  .err("sndpack: cannot write to standard output: No space left on device\r\n")
                  .left({{"B.WAV", w}}));
  c.push_back(row("InputIsADirectory")
                  .input("D.WAV\n")
                  .setup([](const std::string& d) { ASSERT_EQ(mkdir((d + "/D.WAV").c_str(), 0755), 0); })
                  .status(1)
                  .out(screen() + noinput)
                  .err("sndpack: cannot open 'D.WAV': Is a directory\r\n"));
  c.push_back(row("MissingDirectory")
                  .input("nodir/B\n")
                  .files({{"B.WAV", w}})
                  .status(1)
                  .out(screen() + noinput)
                  .err("sndpack: cannot open 'nodir/B.WAV': No such file or directory\r\n")
                  .left({{"B.WAV", w}}));
  c.push_back(row("ListingNamesTheInput")
                  .input("B.ASM\n")
                  .files({{"B.ASM", w}})
                  .status(1)
                  .out(screen() + nooutput)
                  .err("sndpack: will not overwrite the input with 'B.ASM': File exists\r\n")
                  .left({{"B.ASM", w}}));
  c.push_back(row("ListingIsALinkToTheInput")
                  .input("B.WAV\n")
                  .files({{"B.WAV", w}})
                  .setup(link("B.WAV", "B.ASM"))
                  .status(1)
                  .out(screen() + nooutput)
                  .err("sndpack: will not overwrite the input with 'B.ASM': File exists\r\n")
                  .left({{"B.WAV", w}})
                  .links({{"B.ASM", "B.WAV"}}));
  c.push_back(row("ListingIsAHardLinkToTheInput")
                  .input("B.WAV\n")
                  .files({{"B.WAV", w}})
                  .setup([](const std::string& d) { ASSERT_EQ(::link((d + "/B.WAV").c_str(), (d + "/B.ASM").c_str()), 0); })
                  .status(1)
                  .out(screen() + nooutput)
                  .err("sndpack: will not overwrite the input with 'B.ASM': File exists\r\n")
                  .left({{"B.WAV", w}, {"B.ASM", w}}));
  c.push_back(row("ListingIsADirectory")
                  .input("B\n")
                  .files({{"B.WAV", w}})
                  .setup([](const std::string& d) { ASSERT_EQ(mkdir((d + "/B.ASM").c_str(), 0755), 0); })
                  .status(1)
                  .out(screen() + nooutput)
                  .err("sndpack: cannot create 'B.ASM': Is a directory\r\n")
                  .left({{"B.WAV", w}}));
  const std::string toolong = "sndpack: cannot open a typed name of more than 4095 bytes: File name too long\r\n";
  c.push_back(row("LongTypedWord")
                  .input(std::string(10000, 'w') + "\n")
                  .status(1)
                  .out(screen() + noinput)
                  .err(toolong));
  // An endless word (no white space ever comes) is not stored: the run ends
  // as for any name that cannot be opened.
  c.push_back(row("EndlessTypedWord")
                  .files({{"B.ASM", "old"}})
                  .shell("exec {bin} < /dev/zero")
                  .status(1)
                  .out(screen() + noinput)
                  .err(toolong)
                  .left({{"B.ASM", "old"}}));
  // Bytes 0x80 to 0xFF and control characters that are not white space
  // belong to the word and to both names.
  const std::string odd = "\xE9\x01\x1B\x7F\xFF";
  c.push_back(row("HighBytesAndControlCharactersInTheWord")
                  .input(odd + "\r\n")
                  .files({{odd + ".WAV", wav(68)}})
                  .out(screen())
                  .left({{odd + ".WAV", wav(68)},
                      {odd + ".ASM", "S_" + odd + ".WAV:\r\n .dw 1\r\n\r\n .db " + packed68}}));
  c.push_back(row("EmptyInputFile")
                  .input("E\n")
                  .files({{"E.WAV", ""}})
                  .out(screen())
                  .left({{"E.WAV", ""}, {"E.ASM", "S_E.WAV:\r\n .dw 0\r\n"}}));
  c.push_back(row("NoWordAtAll")
                  .status(1)
                  .out(screen() + noinput)
                  .err("sndpack: cannot open '.WAV': No such file or directory\r\n"));
  // A standard input that cannot be read is not the end of the input: the
  // run ends there, and the .WAV that an empty word names is not converted.
  c.push_back(row("ClosedStandardInput")
                  .files({{".WAV", wav(68)}})
                  .shell("exec {bin} <&-")
                  .status(1)
                  .out(screen() + noinput)
                  .err("sndpack: cannot read standard input: Bad file descriptor\r\n")
                  .left({{".WAV", wav(68)}}));
  c.push_back(row("StandardInputIsADirectory")
                  .files({{".WAV", wav(68)}})
                  .shell("exec {bin} < /")
                  .status(1)
                  .out(screen() + noinput)
                  .err("sndpack: cannot read standard input: Is a directory\r\n")
                  .left({{".WAV", wav(68)}}));
  // A listing is replaced only by a complete one: a failing or refused run
  // leaves the old one as it was.
  c.push_back(row("MissingInputLeavesTheOldListing")
                  .input("B\n")
                  .files({{"B.ASM", "old"}})
                  .status(1)
                  .out(screen() + noinput)
                  .err("sndpack: cannot open 'B.WAV': No such file or directory\r\n")
                  .left({{"B.ASM", "old"}}));
  // Through a symbolic link the link's target gets the listing and the link
  // stays; a listing name hard-linked to another file gets a file of its own.
  c.push_back(row("ListingThroughASymbolicLink")
                  .input("B\n")
                  .files({{"B.WAV", wav(68)}, {"real.asm", "old"}})
                  .setup(link("real.asm", "B.ASM"))
                  .out(screen())
                  .left({{"B.WAV", wav(68)}, {"real.asm", std::string("S_B.WAV:\r\n .dw 1\r\n\r\n .db ") + packed68}})
                  .links({{"B.ASM", "real.asm"}}));
  c.push_back(row("ListingHardLinkedToAnotherFile")
                  .input("B\n")
                  .files({{"B.WAV", wav(68)}, {"keep", "old"}})
                  .setup([](const std::string& d) { ASSERT_EQ(::link((d + "/keep").c_str(), (d + "/B.ASM").c_str()), 0); })
                  .out(screen())
                  .left({{"B.WAV", wav(68)}, {"keep", "old"}, {"B.ASM", std::string("S_B.WAV:\r\n .dw 1\r\n\r\n .db ") + packed68}}));
  // Around the 60-byte header and the first packed byte.
  for (std::size_t n : {59u, 60u, 61u, 67u}) {
    c.push_back(row("Input" + std::to_string(n) + "Bytes")
                    .input("S\n")
                    .files({{"S.WAV", wav(n)}})
                    .out(screen())
                    .left({{"S.WAV", wav(n)}, {"S.ASM", "S_S.WAV:\r\n .dw 0\r\n"}}));
  }
  c.push_back(row("Input68Bytes")
                  .input("S\n")
                  .files({{"S.WAV", wav(68)}})
                  .out(screen())
                  .left({{"S.WAV", wav(68)}, {"S.ASM", std::string("S_S.WAV:\r\n .dw 1\r\n\r\n .db ") + packed68}}));
  return c;
}

KIT_HOSTILE_SUITE(SndpackHostile, StatusMessageAndFiles, cases());

// A WAV of 300 MB and a few bytes, sparse (only a handful of its samples
// are set), given by its full path so that it and its 157 MB listing stay
// outside the run directory.  The listing is compared with the expected
// text piece by piece.
TEST(SndpackHostileLarge, SparseWavOfSeveralHundredMB) {
  testsupport::tempdir dir;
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
  testsupport::progjob job;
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

// The run both fault sweeps below fail call by call, and what each file
// must then be (the new file, or the old one as it was).
testsupport::sweeprun faultrun() {
  const std::string tone = sndtest::wavfile(60 + 8 * 3000 + 5, 7);
  testsupport::progjob job;
  job.program = "sndpack";
  job.input = "tone\n";
  job.files = {{"tone.WAV", tone}, {"tone.ASM", "old listing\r\n"}};
  return {job, {{"tone.WAV", tone}, {"tone.ASM", sndtest::modellisting("tone.WAV", tone)}}};
}

// Every write, read, open, close, fsync and rename of a run over an old
// listing failed in turn: the listing is the new one, or the old one as it
// was, never a mix, and no temporary file is left.
// The same run in memory, every call of the disk failed in turn.
KIT_FAULT_SWEEPS(SndpackFaults, EveryFailedCallLeavesTheListingWholeOrAsItWas,
                 EveryFailedDiskCallInMemoryLeavesTheListingWholeOrAsItWas, faultrun)

// A disk that fills up while the listing is written: the old listing stays.
TEST(SndpackFaults, FullDiskLeavesTheOldListing) {
  const std::string tone = sndtest::wavfile(50000, 3);
  const std::string expect = screen() + "Error writing output file!\r\n";
  {
    // The file size limit stands in for the full disk anywhere.
    testsupport::progjob job;
    job.program = "/bin/sh";
    job.args = {"-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\"", testsupport::program("sndpack")};
    job.input = "tone\n";
    job.files = {{"tone.WAV", tone}, {"tone.ASM", "old"}};
    auto r = testsupport::run(job);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expect) << testsupport::show(r.out);
    EXPECT_EQ(r.err, "sndpack: cannot write 'tone.ASM': File too large\r\n");
    EXPECT_TRUE(testsupport::filesleft(r, {{"tone.WAV", tone}, {"tone.ASM", "old"}}));
  }
  testsupport::smalldisk disk(64 * 1024);
  KIT_REQUIRE_SMALLDISK(disk);
  testsupport::progjob job;
  job.program = "sndpack";
  job.input = "tone\n";
  job.files = {{"tone.WAV", tone}, {"tone.ASM", "old"}};
  job.parent = disk.path();
  auto r = testsupport::run(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, expect) << testsupport::show(r.out);
  EXPECT_EQ(r.err, "sndpack: cannot write 'tone.ASM': No space left on device\r\n");
  EXPECT_TRUE(testsupport::filesleft(r, {{"tone.WAV", tone}, {"tone.ASM", "old"}}));
}

// Too little memory for the run's buffers ends it with a message and status
// 1, the old listing intact, never with an abort.  The limit at which that
// happens depends on the build, so a range of limits is tried in small
// steps (so that the narrow band where the C++ runtime itself is short of
// room is met too): each run either could not be started at all (the
// loader's status 127), converts in full, or stops with the message.
TEST(SndpackFaults, OutOfMemoryEndsWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot run under a small address-space limit";
#endif
  const std::string tone = sndtest::wavfile(60 + 8 * 5000, 5);
  const std::string listing = sndtest::modellisting("tone.wav", tone);
  int outofmemory = 0, done = 0;
  for (int kb = 2000; kb <= 24000; kb += 100) {
    testsupport::progjob job;
    job.program = "/bin/sh";
    job.args = {"-c", "ulimit -v " + std::to_string(kb) + "; exec \"$0\"", testsupport::program("sndpack")};
    job.input = "tone.wav\n";
    job.files = {{"tone.wav", tone}, {"tone.ASM", "old"}};
    auto r = testsupport::run(job);
    ASSERT_FALSE(r.signaled) << kb << " KB: " << testsupport::show(r.err);
    if (r.status == 127) continue;
    if (r.status == 0) {
      ++done;
      EXPECT_EQ(r.out, screen()) << kb << " KB";
      EXPECT_TRUE(testsupport::filesleft(r, {{"tone.wav", tone}, {"tone.ASM", listing}})) << kb << " KB";
      continue;
    }
    ++outofmemory;
    EXPECT_EQ(r.status, 1) << kb << " KB";
    EXPECT_EQ(r.err, "sndpack: out of memory\r\n") << kb << " KB";
    EXPECT_TRUE(testsupport::filesleft(r, {{"tone.wav", tone}, {"tone.ASM", "old"}})) << kb << " KB";
  }
  EXPECT_GT(outofmemory, 0) << "no limit made the run run out of memory";
  EXPECT_GT(done, 0) << "no limit let the run finish";
}

// A signal while a large WAV is converted (sent once the new listing has
// begun to fill its temporary file) ends the run with 128 + the signal;
// the previous listing is still there, whole, and no temporary is left.
// The sparse WAV of 1 GiB sits outside the run directory, given by its
// full path, so that the runner never reads it back.
TEST(SndpackFaults, InterruptedRunLeavesThePreviousListingWhole) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    testsupport::tempdir dir;
    const std::string wavpath = dir.file("BIG.WAV");
    const std::string old = "S_BIG.WAV:\r\n .dw 0\r\n";
    {
      int fd = open(wavpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
      ASSERT_EQ(close(fd), 0);
    }
    testsupport::writefile(dir.file("BIG.ASM"), old);
    // Every name in the directory besides the input and the listing, and
    // whether one of them has grown.
    auto others = [&](bool& grown) {
      std::vector<std::string> names;
      grown = false;
      DIR* d = opendir(dir.path().c_str());
      while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
        const std::string n = e->d_name;
        if (n == "." || n == ".." || n == "BIG.WAV" || n == "BIG.ASM") continue;
        names.push_back(n);
        struct stat st;
        if (stat(dir.file(n).c_str(), &st) == 0 && st.st_size > 0) grown = true;
      }
      if (d != nullptr) closedir(d);
      return names;
    };
    testsupport::progjob job;
    job.program = "sndpack";
    job.input = wavpath + "\n";
    job.signal = sig;
    job.signalwhen = [&](const std::string&) {
      bool grown = false;
      others(grown);
      return grown;
    };
    auto r = testsupport::run(job);
    EXPECT_TRUE(r.signaled) << "signal " << sig << ", status " << r.status;
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(r.out, screen());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(testsupport::readfile(dir.file("BIG.ASM")), old) << "signal " << sig;
    bool grown = false;
    EXPECT_EQ(others(grown), std::vector<std::string>{}) << "signal " << sig;
    struct stat st;
    ASSERT_EQ(stat(wavpath.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t{1} << 30);
  }
}

}  // namespace
