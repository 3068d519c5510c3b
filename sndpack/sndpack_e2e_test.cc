// End-to-end tests of the sndpack program: the word typed on standard input,
// what goes to standard output, the files left behind and the exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runprog.h"
#include "testref.h"

namespace {

using testsupport::RunResult;
using testsupport::RunJob;
using testsupport::show;

const std::string header = sndtest::header();

RunResult sndpack(const std::string& input, std::map<std::string, std::string> files = {},
                  std::function<void(const std::string&)> setup = nullptr) {
  RunJob job;
  job.program = "sndpack";
  job.input = input;
  job.files = std::move(files);
  job.setup = std::move(setup);
  return testsupport::run(job);
}

TEST(sndpackE2E, NamesAndLabelLines) {
  struct row {
    std::string typed, wavname, asmname;
  };
  const std::vector<row> rows = {
      {"boom\n", "boom.WAV", "boom.ASM"},
      {"Snd.wav\r\n", "Snd.wav", "Snd.ASM"},
      {"BOOM.WAV", "BOOM.WAV", "BOOM.ASM"},
      {" \t\n boom extra\n", "boom.WAV", "boom.ASM"},  // the second word is never read
      {"sub/tone\n", "sub/tone.WAV", "sub/tone.ASM"},
  };
  for (const auto& r : rows) {
    std::string wav = sndtest::wavfile(60 + 8 * 20 + 3, 5);
    auto res = sndpack(r.typed, {{r.wavname, wav}});
    EXPECT_EQ(res.status, 0) << r.typed;
    EXPECT_EQ(res.out, header) << show(res.out);
    EXPECT_EQ(res.err, "");
    ASSERT_EQ(res.files.size(), 2u) << r.typed;
    EXPECT_EQ(res.files.at(r.wavname), wav);
    const std::string& listing = res.files.at(r.asmname);
    EXPECT_EQ(listing, sndtest::modellisting(r.wavname, wav));
    EXPECT_EQ(listing.substr(0, r.wavname.size() + 5), "S_" + r.wavname + ":\r\n");
  }
}

TEST(sndpackE2E, ListingsForShortAndExactSizes) {
  struct row {
    size_t len;
    std::string listing;  // empty: compare with the model
  };
  std::string aa;
  for (int i = 0; i < 4; ++i) aa += std::string("\xFF\x00", 2);
  const std::vector<row> rows = {
      {0, "S_boom.WAV:\r\n .dw 0\r\n"},
      {59, "S_boom.WAV:\r\n .dw 0\r\n"},
      {60, "S_boom.WAV:\r\n .dw 0\r\n"},
      {67, "S_boom.WAV:\r\n .dw 0\r\n"},
      {68, "S_boom.WAV:\r\n .dw 1\r\n\r\n .db $AA"},
      {60 + 8 * 16 + 8, ""},
      {60 + 8 * 70000 + 7, ""},  // more than 65535 packed bytes
  };
  for (const auto& r : rows) {
    std::string wav = r.len == 68 ? std::string(60, 'R') + aa : sndtest::wavfile(r.len, 9);
    auto res = sndpack("boom\n", {{"boom.WAV", wav}});
    EXPECT_EQ(res.status, 0) << r.len;
    EXPECT_EQ(res.out, header);
    const std::string want = r.listing.empty() ? sndtest::modellisting("boom.WAV", wav) : r.listing;
    ASSERT_EQ(res.files.count("boom.ASM"), 1u) << r.len;
    EXPECT_EQ(res.files.at("boom.ASM"), want) << r.len;
  }
}

TEST(sndpackE2E, MissingInputLeavesNoListing) {
  // a word holding a NUL byte names no file (not even "bo" or "bo.WAV")
  const std::string nul("bo\0om\n", 6);
  for (const std::string& typed : {std::string(""), std::string("   \n"), std::string("nothere\n"),
                                   std::string("gone.wav\n"), nul}) {
    auto res = sndpack(typed, typed == nul ? std::map<std::string, std::string>{
                                                 {"bo", "x"}, {"bo.WAV", sndtest::wavfile(100)}}
                                           : std::map<std::string, std::string>{});
    EXPECT_EQ(res.status, 1) << show(typed);
    EXPECT_EQ(res.out, header + "Couldn't open .wav file!\r\n") << show(res.out);
    EXPECT_EQ(res.files.size(), typed == nul ? 2u : 0u) << show(typed);
  }
  // a directory is no sound file
  auto res = sndpack("d.wav\n", {}, [](const std::string& dir) {
    ASSERT_EQ(mkdir((dir + "/d.wav").c_str(), 0755), 0);
  });
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, header + "Couldn't open .wav file!\r\n");
  EXPECT_TRUE(res.files.empty());
}

TEST(sndpackE2E, ListingThatCannotBeMadeOrIsTheInput) {
  const std::string wav = sndtest::wavfile(300, 3);
  struct row {
    std::string what, typed;
    std::map<std::string, std::string> files;
    std::function<void(const std::string&)> setup;
  };
  const std::vector<row> rows = {
      {"listing name is a directory", "boom\n", {{"boom.WAV", wav}},
       [](const std::string& dir) { ASSERT_EQ(mkdir((dir + "/boom.ASM").c_str(), 0755), 0); }},
      {"typed word ends in .ASM", "song.ASM\n", {{"song.ASM", wav}}, nullptr},
      {"listing is a link to the input", "boom.wav\n", {{"boom.wav", wav}},
       [](const std::string& dir) {
         ASSERT_EQ(symlink("boom.wav", (dir + "/boom.ASM").c_str()), 0);
       }},
      {"listing is a hard link to the input", "boom.wav\n", {{"boom.wav", wav}},
       [](const std::string& dir) {
         ASSERT_EQ(link((dir + "/boom.wav").c_str(), (dir + "/boom.ASM").c_str()), 0);
       }},
  };
  for (const auto& r : rows) {
    auto res = sndpack(r.typed, r.files, r.setup);
    EXPECT_EQ(res.status, 1) << r.what;
    EXPECT_EQ(res.out, header + "Unable to open output file!\r\n") << r.what << show(res.out);
    for (const auto& [name, bytes] : r.files) EXPECT_EQ(res.files.at(name), bytes) << r.what;
  }
}

TEST(sndpackE2E, ExistingListingIsReplaced) {
  const std::string wav = sndtest::wavfile(200, 4);
  auto res = sndpack("boom\n", {{"boom.WAV", wav}, {"boom.ASM", std::string(100000, 'x')}});
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.files.at("boom.ASM"), sndtest::modellisting("boom.WAV", wav));
}

TEST(sndpackE2E, FullDiskIsAFailure) {
  struct stat sb;
  if (stat("/dev/full", &sb) != 0) GTEST_SKIP() << "no /dev/full";
  // the listing on a full disk
  auto res = sndpack("boom\n", {{"boom.WAV", sndtest::wavfile(60 + 8 * 1000)}},
                     [](const std::string& dir) {
                       ASSERT_EQ(symlink("/dev/full", (dir + "/boom.ASM").c_str()), 0);
                     });
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, header + "Error writing output file!\r\n") << show(res.out);
  EXPECT_EQ(res.links.at("boom.ASM"), "/dev/full") << "a link in the listing's place stays";

  // standard output on a full disk
  RunJob job;
  job.program = "/bin/sh";
  job.args = {"-c", "exec \"$0\" > /dev/full", testsupport::program("sndpack")};
  job.input = "boom\n";
  job.files = {{"boom.WAV", sndtest::wavfile(100)}};
  auto r2 = testsupport::run(job);
  EXPECT_EQ(r2.status, 1);
  EXPECT_EQ(r2.err, "sndpack: cannot write to standard output\r\n");
  EXPECT_EQ(r2.files.count("boom.ASM"), 0u);
}

}  // namespace
