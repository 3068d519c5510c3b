// End-to-end tests of the sndpack program: the word typed on standard input,
// what goes to standard output, the files left behind and the exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runprog.h"
#include "sndpack.h"
#include "sndpack_test_reference.h"

// The runs that need no real disk run sndpack::run in this process.
KIT_RUNS_IN_MEMORY(sndpack);

namespace {

using testsupport::progresult;
using testsupport::progjob;
using testsupport::show;

// Expected standard output of a conversion is this text alone; a failing run adds one message line
// after it, so the tests compare the whole output and not just its end.
const std::string header = sndtest::header();

// Runs the program with no arguments on a typed word. The function shares its name with the
// namespace, but a name before :: is never looked up as a function, so sndpack::helptext below
// still reaches the namespace. A setup callback gets the run directory's path, to make what a map
// of files cannot hold: directories and links.
progresult sndpack(const std::string& input, std::map<std::string, std::string> files = {},
                  std::function<void(const std::string&)> setup = nullptr) {
  progjob job;
  job.program = "sndpack";
  job.input = input;
  job.files = std::move(files);
  job.setup = std::move(setup);
  return testsupport::run(job);
}

// Pins both name rules: a word without a dot gets .WAV and .ASM added, while a word with a dot is
// the input name as it stands and has its last four characters replaced by .ASM for the listing.
TEST(SndpackE2e, NamesAndLabelLines) {
  struct row {
    std::string typed, wavname, asmname;
  };
  // The carriage return in the second row ends the word just as a space would, so it must not get
  // into either name. The third row has no line end at all: the end of the input closes the word.
  const std::vector<row> rows = {
      {"boom\n", "boom.WAV", "boom.ASM"},
      {"Snd.wav\r\n", "Snd.wav", "Snd.ASM"},
      {"BOOM.WAV", "BOOM.WAV", "BOOM.ASM"},
      {" \t\n boom extra\n", "boom.WAV", "boom.ASM"},  // the second word is never read
      {"sub/tone\n", "sub/tone.WAV", "sub/tone.ASM"},
  };
  for (const auto& r : rows) {
    // 223 bytes: a 60-byte header, 160 samples that pack into 20 bytes (a full row of 16 and a row
    // of 4), and 3 samples too few for another byte, which must be dropped.
    std::string wav = sndtest::wavfile(60 + 8 * 20 + 3, 5);
    auto res = sndpack(r.typed, {{r.wavname, wav}});
    EXPECT_EQ(res.status, 0) << r.typed;
    EXPECT_EQ(res.out, header) << show(res.out);
    EXPECT_EQ(res.err, "");
    // Exactly the input and the listing, so a temporary file left behind fails here. It is an
    // ASSERT because at() below throws on a missing name.
    ASSERT_EQ(res.files.size(), 2u) << r.typed;
    EXPECT_EQ(res.files.at(r.wavname), wav);
    const std::string& listing = res.files.at(r.asmname);
    EXPECT_EQ(listing, sndtest::modellisting(r.wavname, wav));
    // Checks the label without the model: "S_" is 2 characters and ":\r\n" is 3, hence the 5. For
    // boom.WAV the first 13 characters must be "S_boom.WAV:\r\n", extension included.
    EXPECT_EQ(listing.substr(0, r.wavname.size() + 5), "S_" + r.wavname + ":\r\n");
  }
}

TEST(SndpackE2e, ListingsForShortAndExactSizes) {
  struct row {
    size_t len;
    std::string listing;  // empty: compare with the model
  };
  std::string aa;
  // The length 2 is needed because the literal holds a NUL that would otherwise end it. A sample
  // above 127 gives a 1 bit and the first sample is the highest bit, so FF 00 four times packs to
  // 10101010, $AA.
  for (int i = 0; i < 4; ++i) aa += std::string("\xFF\x00", 2);
  // Sizes on each side of a boundary: 59 is shorter than the header, 60 is the header alone, 67 is
  // one sample short of a packed byte and 68 gives the first one. 60 + 8 * 16 + 8 makes 17 packed
  // bytes, so a second row starts with a single value.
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
    // The 68-byte row has its listing written out by hand, so it needs chosen samples. The 60 'R's
    // only fill the header's place and must not show up in the listing.
    std::string wav = r.len == 68 ? std::string(60, 'R') + aa : sndtest::wavfile(r.len, 9);
    auto res = sndpack("boom\n", {{"boom.WAV", wav}});
    EXPECT_EQ(res.status, 0) << r.len;
    EXPECT_EQ(res.out, header);
    const std::string want = r.listing.empty() ? sndtest::modellisting("boom.WAV", wav) : r.listing;
    ASSERT_EQ(res.files.count("boom.ASM"), 1u) << r.len;
    EXPECT_EQ(res.files.at("boom.ASM"), want) << r.len;
  }
}

TEST(SndpackE2e, MissingInputLeavesNoListing) {
  // a word holding a NUL byte names no file (not even "bo" or "bo.WAV")
  const std::string nul("bo\0om\n", 6);
  for (const std::string& typed : {std::string(""), std::string("   \n"), std::string("nothere\n"),
                                   std::string("gone.wav\n"), nul}) {
    // Only the NUL case gets files. Were the word cut at its NUL, as a C string would be, "bo" or
    // "bo.WAV" would be found and the run would not fail as expected.
    auto res = sndpack(typed, typed == nul ? std::map<std::string, std::string>{
                                                 {"bo", "x"}, {"bo.WAV", sndtest::wavfile(100)}}
                                           : std::map<std::string, std::string>{});
    EXPECT_EQ(res.status, 1) << show(typed);
    EXPECT_EQ(res.out, header + "Couldn't open .wav file!\r\n") << show(res.out);
    EXPECT_EQ(res.files.size(), typed == nul ? 2u : 0u) << show(typed);
  }
  // a directory is no sound file
  auto res = sndpack("d.wav\n", {}, [](const std::string& dir) {
    // An ASSERT returns only from the function it stands in, here the lambda; the test itself goes
    // on to run the program.
    ASSERT_EQ(mkdir((dir + "/d.wav").c_str(), 0755), 0);
  });
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, header + "Couldn't open .wav file!\r\n");
  EXPECT_TRUE(res.files.empty());
}

// In each row the input can be read but the listing's name cannot be used, either because a
// directory holds it or because it leads back to the input. The run must refuse before a byte of
// the input is changed.
TEST(SndpackE2e, ListingThatCannotBeMadeOrIsTheInput) {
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
         // The target is relative, so it is resolved from the directory that holds the link and
         // names the input beside it.
         ASSERT_EQ(symlink("boom.wav", (dir + "/boom.ASM").c_str()), 0);
       }},
      {"listing is a hard link to the input", "boom.wav\n", {{"boom.wav", wav}},
       [](const std::string& dir) {
         // A hard link is a second name for the same file, with no target to read. Comparing the
         // names or following links would not reveal it; the files' identity has to be compared.
         ASSERT_EQ(link((dir + "/boom.wav").c_str(), (dir + "/boom.ASM").c_str()), 0);
       }},
  };
  for (const auto& r : rows) {
    auto res = sndpack(r.typed, r.files, r.setup);
    EXPECT_EQ(res.status, 1) << r.what;
    EXPECT_EQ(res.out, header + "Unable to open output file!\r\n") << r.what << show(res.out);
    // Looks only at the files the row supplied, as the hard link row rightly leaves boom.ASM too.
    // A lost input makes at() throw, which fails the test.
    for (const auto& [name, bytes] : r.files) EXPECT_EQ(res.files.at(name), bytes) << r.what;
  }
}

TEST(SndpackE2e, ExistingListingIsReplaced) {
  const std::string wav = sndtest::wavfile(200, 4);
  // The old listing is far longer than the new one, which holds just 17 packed bytes ((200 - 60) /
  // 8), so any old tail left after the new text would show.
  auto res = sndpack("boom\n", {{"boom.WAV", wav}, {"boom.ASM", std::string(100000, 'x')}});
  EXPECT_EQ(res.status, 0);
  EXPECT_EQ(res.files.at("boom.ASM"), sndtest::modellisting("boom.WAV", wav));
}

TEST(SndpackE2e, FullDiskIsAFailure) {
  struct stat sb;
  // /dev/full can be opened, but each write to it fails with "No space left on device". That is
  // why the message expected below is the one for writing and not the one for opening.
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
  progjob job;
  job.program = "/bin/sh";
  // With sh -c, the argument after the script becomes $0, so the program's path needs no quoting
  // inside the script. The exec puts the program in the shell's place, and its exit status is the
  // one the job reports.
  job.args = {"-c", "exec \"$0\" > /dev/full", testsupport::program("sndpack")};
  job.input = "boom\n";
  job.files = {{"boom.WAV", sndtest::wavfile(100)}};
  auto r2 = testsupport::run(job);
  EXPECT_EQ(r2.status, 1);
  EXPECT_EQ(r2.err, "sndpack: cannot write to standard output: No space left on device\r\n");
  EXPECT_EQ(r2.files.count("boom.ASM"), 0u);
}

// What the kit adds for people, end to end: --help and --version, one
// "sndpack: ..." line on standard error for each failure (with the name as
// opened and the system's reason), the hint and the warning.  Standard
// output, the files and the status are what the run gave before these
// lines were added; a run without a failure, hint or warning adds nothing.
TEST(SndpackE2e, StandardErrorLinesHelpAndVersion) {
  const std::string wav = sndtest::wavfile(60 + 8 * 20, 2);
  // The low n bytes of v, lowest first, as RIFF fields are stored: le(8000, 4) gives 40 1F 00 00.
  auto le = [](uint32_t v, int n) {
    std::string b;
    for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  };
  // Builds a 44-byte header and 200 data bytes. The RIFF size is the file's length less 8: 244 - 8
  // = 236 = 36 + 200. Packing still starts at byte 60, so the first 16 data bytes are skipped and
  // 184 samples make 23 packed bytes.
  auto riffwav = [&](uint16_t channels, uint16_t bits, uint32_t rate = 8000) {
    std::string h = "RIFF" + le(36 + 200, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(channels, 2) + le(rate, 4) +
                    le(rate * channels * bits / 8, 4) + le(channels * bits / 8, 2) + le(bits, 2) + "data" +
                    le(200, 4);
    return h + sndtest::wavfile(200, 4).substr(0, 200);
  };
  // One file for each outcome: the format warning, silence, and the rate note, which 44100 earns
  // by being over twice 8000.
  const std::string stereo = riffwav(2, 16), mono8 = riffwav(1, 8), cd = riffwav(1, 8, 44100);
  const std::string noinput = "Couldn't open .wav file!\r\n";
  using filemap = std::map<std::string, std::string>;
  struct row {
    std::string label;
    std::vector<std::string> args;
    std::string typed;
    filemap files;
    std::function<void(const std::string&)> setup;
    int status;
    std::string out;  // all of standard output
    std::string err;  // all of standard error
    filemap left;
  };
  const std::string help = testsupport::systemtext(testsupport::crlf(sndpack::helptext), "sndpack");
  const std::vector<row> rows = {
      {"Help", {"--help"}, "boom\n", {{"boom.WAV", wav}}, nullptr, 0, help, "", {{"boom.WAV", wav}}},
      {"Version", {"--version"}, "boom\n", {{"boom.WAV", wav}}, nullptr, 0, "sndpack (calckit) 1.0.0\r\n", "",
       {{"boom.WAV", wav}}},
      // Not alone, or not exactly the word: arguments are ignored as ever.
      {"HelpNotAlone", {"--help", "x"}, "boom\n", {{"boom.WAV", wav}}, nullptr, 0, header, "",
       {{"boom.WAV", wav}, {"boom.ASM", sndtest::modellisting("boom.WAV", wav)}}},
      {"ShortHelpIsNoOption", {"-h"}, "boom\n", {{"boom.WAV", wav}}, nullptr, 0, header, "",
       {{"boom.WAV", wav}, {"boom.ASM", sndtest::modellisting("boom.WAV", wav)}}},
      {"MissingInput", {}, "boom\n", {}, nullptr, 1, header + noinput,
       "sndpack: cannot open 'boom.WAV': No such file or directory\r\n", {}},
      {"MissingInputWithACaseVariant", {}, "boom\n", {{"boom.wav", wav}}, nullptr, 1, header + noinput,
       "sndpack: cannot open 'boom.WAV': No such file or directory\r\n"
       "sndpack: there is 'boom.wav', whose name differs only in case\r\n",
       {{"boom.wav", wav}}},
      {"InputIsADirectory", {}, "d.wav\n", {},
       [](const std::string& d) { ASSERT_EQ(mkdir((d + "/d.wav").c_str(), 0755), 0); }, 1, header + noinput,
       "sndpack: cannot open 'd.wav': Is a directory\r\n", {}},
      {"ListingCannotBeCreated", {}, "boom\n", {{"boom.WAV", wav}},
       [](const std::string& d) { ASSERT_EQ(mkdir((d + "/boom.ASM").c_str(), 0755), 0); }, 1,
       header + "Unable to open output file!\r\n", "sndpack: cannot create 'boom.ASM': Is a directory\r\n",
       {{"boom.WAV", wav}}},
      {"ListingOnAFullDisk", {}, "boom\n", {{"boom.WAV", wav}},
       [](const std::string& d) { ASSERT_EQ(symlink("/dev/full", (d + "/boom.ASM").c_str()), 0); }, 1,
       header + "Error writing output file!\r\n", "sndpack: cannot write 'boom.ASM': No space left on device\r\n",
       {{"boom.WAV", wav}}},
      {"StereoSixteenBitHeader", {}, "song.wav\n", {{"song.wav", stereo}}, nullptr, 0, header,
       "sndpack: warning: 'song.wav' holds 16-bit stereo PCM at 8000 Hz, not 8-bit mono PCM; its bytes are packed "
       "as 8-bit mono samples all the same, and the calculator program's playing loop sets how fast they play (the "
       "worked example's plays 8000 a second). Convert it with: sox 'song.wav' -r 8000 -b 8 -e unsigned-integer "
       "-c 1 'song8.WAV'\r\n",
       {{"song.wav", stereo}, {"song.ASM", sndtest::modellisting("song.wav", stereo)}}},
      {"MonoEightBitHeader", {}, "song.wav\n", {{"song.wav", mono8}}, nullptr, 0, header, "",
       {{"song.wav", mono8}, {"song.ASM", sndtest::modellisting("song.wav", mono8)}}},
      {"MonoEightBitFarFromTheExamplesRate", {}, "song.wav\n", {{"song.wav", cd}}, nullptr, 0, header,
       "sndpack: 'song.wav' has 44100 samples a second, more than twice the 8000 a second the worked example's "
       "playing loop plays: a loop like it plays the sound slower and lower (sox -r 8000 resamples it)\r\n",
       {{"song.wav", cd}, {"song.ASM", sndtest::modellisting("song.wav", cd)}}},
  };
  for (const auto& r : rows) {
    progjob job;
    job.program = "sndpack";
    job.args = r.args;
    job.input = r.typed;
    job.files = r.files;
    job.setup = r.setup;
    // Runs the job directly because the sndpack() helper above has no way to pass arguments.
    auto res = testsupport::run(job);
    EXPECT_EQ(res.status, r.status) << r.label;
    EXPECT_EQ(res.out, r.out) << r.label << "\n" << show(res.out);
    EXPECT_EQ(res.err, r.err) << r.label << "\n" << show(res.err);
    EXPECT_TRUE(testsupport::filesleft(res, r.left)) << r.label;
  }
  // --help on a standard output that cannot take it: a failure, said so.
  progjob full;
  full.program = "/bin/sh";
  full.args = {"-c", "exec \"$0\" --help > /dev/full", testsupport::program("sndpack")};
  auto res = testsupport::run(full);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "sndpack: cannot write to standard output: No space left on device\r\n");
}

// The warning's sox command, run as given, makes a file that the tool
// takes by its stem and converts without a warning.
TEST(SndpackE2e, WarningsSoxCommandGivesAnEightBitMonoFile) {
  KIT_REQUIRE_PROGRAM("sox", "sox");
  progjob make;
  make.program = "/bin/sh";
  // The first run's warning goes to err; sed keeps what follows "Convert it with: ", and tr drops
  // the carriage return, which would otherwise become part of the output file's name. Running cmd
  // makes tone8.WAV, so typing the bare stem tone8 finds it. The last run's standard error is not
  // redirected.
  make.args = {"-c",
               "sox -n -r 8000 -b 16 -c 2 tone.wav synth 0.05 sine 440 && echo tone.wav | \"$0\" >/dev/null 2>err"
               " ; sed -n 's/.*Convert it with: //p' err | tr -d '\\r' > cmd && sh cmd && rm err cmd tone.ASM"
               " && echo tone8 | \"$0\" > /dev/null",
               testsupport::program("sndpack")};
  auto r = testsupport::run(make);
  EXPECT_EQ(r.status, 0) << show(r.err);
  // Empty only if the second conversion printed neither a warning nor a rate note, since its
  // standard error comes straight here.
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.files.count("tone8.WAV"), 1u);
  EXPECT_EQ(r.files.at("tone8.WAV").substr(0, 4), "RIFF");
  // Asks the format check directly as well, so a fault in how the program passes its warning on
  // could not hide one.
  EXPECT_EQ(sndpack::formatwarning(r.files.at("tone8.WAV"), "tone8.WAV"), "");
  EXPECT_EQ(r.files.at("tone8.ASM"), sndtest::modellisting("tone8.WAV", r.files.at("tone8.WAV")));
}

}  // namespace
