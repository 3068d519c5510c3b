// In-process tests of sndpackcore: the name rules, word reading, counting,
// packing, the listing text, and whole runs through a captured console.
#include "sndpack.h"

#include <fcntl.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "runprog.h"
#include "sndpack_test_reference.h"

namespace {

using sndpack::sndstate;
using testsupport::readfile;
using testsupport::show;
using testsupport::writefile;

// A console that keeps what it is given; it can pose as a terminal, and it
// can refuse every write.
class captured : public sndpack::console {
 public:
  // `writes`: how many writes succeed before every further one fails
  // (-1: all succeed).
  explicit captured(bool terminal = false, int writes = -1) : terminal_(terminal), writes_(writes) {}
  // Posing as a terminal is what makes the tests expect the clear-screen codes and the progress
  // paints. With false, the same dialogue must produce plain text.
  bool terminal() const override { return terminal_; }
  bool write(std::string_view text) override {
    // Once the allowance is used up, writes_ stays at 0, so later writes fail too. errno is set to
    // EIO because the tests expect the tool's message to end in "Input/output error", the system's
    // text for that code.
    if (writes_ == 0) {
      errno = EIO;
      return false;
    }
    // A starting value of -1 matches neither test, so it is not counted down and the console
    // accepts text without limit.
    if (writes_ > 0) --writes_;
    text_.append(text);
    return true;
  }
  std::string text_;

 private:
  bool terminal_;
  int writes_;
};

TEST(SndpackNames, TypedWordGivesInputAndListingNames) {
  struct row {
    std::string word, wavname, asmname;
  };
  // A word without a '.' gets ".WAV" for the input and ".ASM" for the listing. A word that has one
  // is taken as the input name unchanged, and its last four characters make way for ".ASM". So
  // "a.wavx" loses "wavx" and gives "a..ASM", while "ab.c" is used up entirely and gives ".ASM".
  const std::vector<row> rows = {
      {"boom", "boom.WAV", "boom.ASM"},
      {"Snd.wav", "Snd.wav", "Snd.ASM"},
      {"BOOM.WAV", "BOOM.WAV", "BOOM.ASM"},
      {"", ".WAV", ".ASM"},
      {"sub/boom", "sub/boom.WAV", "sub/boom.ASM"},
      // a '.' in a directory part counts; the last four characters go
      {"snd.d/boom", "snd.d/boom", "snd.d/.ASM"},
      {"a.wavx", "a.wavx", "a..ASM"},
      {"x.ASM", "x.ASM", "x.ASM"},
      {"ab.c", "ab.c", ".ASM"},
      // shorter than four characters: what stands before the last '.'
      {"a.b", "a.b", "a.ASM"},
      {"ab.", "ab.", "ab.ASM"},
      {".x", ".x", ".ASM"},
      {".", ".", ".ASM"},
  };
  for (const auto& r : rows) {
    sndstate st;
    sndpack::formnames(r.word, st);
    EXPECT_EQ(st.wavname, r.wavname) << "word " << r.word;
    EXPECT_EQ(st.asmname, r.asmname) << "word " << r.word;
  }
  // A 500-character word must come through whole in both names, so formnames may not cut names to
  // a fixed length.
  sndstate st;
  std::string longword(500, 'q');
  sndpack::formnames(longword, st);
  EXPECT_EQ(st.wavname, longword + ".WAV");
  EXPECT_EQ(st.asmname, longword + ".ASM");
}

TEST(SndpackWord, OneWhiteSpaceDelimitedWord) {
  struct row {
    std::string input, word, rest;
  };
  // Leading white space is consumed, but the white space that ends the word stays in the stream.
  // "\v" ends a word just as a blank does. Input with no word in it gives an empty string, which
  // is not an error here.
  const std::vector<row> rows = {
      {"boom\n", "boom", "\n"},
      {"  \t\r\n boom extra\r\n", "boom", " extra\r\n"},
      {"boom", "boom", ""},
      {"a\vb", "a", "\vb"},
      {"", "", ""},
      {" \n\n\t ", "", ""},
  };
  for (const auto& r : rows) {
    std::istringstream in(r.input);
    // Starts out as the wrong answer, so the check below passes only if readword itself clears the
    // flag.
    bool toolong = true;
    EXPECT_EQ(sndpack::readword(in, toolong), r.word) << show(r.input);
    EXPECT_FALSE(toolong);
    // The iterators read the stream's buffer directly. They skip no white space and ignore an
    // end-of-file state left by readword, so this is exactly what was left unread.
    std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, r.rest) << show(r.input);
  }
}

// A word of the longest name the system can open is kept; one byte more
// and it is dropped, and nothing past the limit is read (an endless word
// cannot make it grow).
TEST(SndpackWord, WordBeyondThePathLimitIsNotKept) {
  // The limit is asked for at run time rather than written here, so the test follows whatever
  // value readword is meant to respect.
  const std::size_t limit = kitio::pathlimit();
  {
    std::istringstream in(std::string(limit, 'w') + " rest");
    bool toolong = true;
    EXPECT_EQ(sndpack::readword(in, toolong), std::string(limit, 'w'));
    EXPECT_FALSE(toolong);
  }
  // The two leading blanks do not count towards the limit: reading stops after exactly `limit`
  // letters. The "x" that proves the word too long is still in the stream afterwards, as the check
  // of the rest shows.
  std::istringstream in("  " + std::string(limit, 'w') + "xyz rest");
  bool toolong = false;
  EXPECT_EQ(sndpack::readword(in, toolong), "");
  EXPECT_TRUE(toolong);
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rest, "xyz rest") << "read no further than one byte past the limit";
}

TEST(SndpackCount, SamplesAfterTheHeaderEightToAByte) {
  struct row {
    uint64_t len;
    uint32_t samplelen, packcount;
  };
  // The first 60 bytes are header, and the remaining samples are divided by eight, rounding down:
  // 75 bytes leave 15 samples and 1 packed byte. A file shorter than the header gives 0 rather
  // than wrapping round to a huge count. In the last row 2^32 + 77 is reduced to 77, which leaves
  // 17 samples and 2 packed bytes.
  const std::vector<row> rows = {
      {0, 0, 0},           {59, 0, 0},         {60, 0, 0},
      {67, 7, 0},          {68, 8, 1},         {75, 15, 1},
      {76, 16, 2},         {60 + 8 * 65537u, 8 * 65537u, 65537},
      // the length counts modulo 2^32
      {(uint64_t{1} << 32) + 60 + 17, 17, 2},
  };
  for (const auto& r : rows) {
    sndstate st;
    sndpack::countsamples(r.len, st);
    EXPECT_EQ(st.samplelen, r.samplelen) << r.len;
    EXPECT_EQ(st.packcount, r.packcount) << r.len;
  }
}

TEST(SndpackPack, TopBitOfEachSampleFirstSampleHighest) {
  struct row {
    std::vector<unsigned char> s;
    unsigned packed;
  };
  // A sample gives a 1 bit from 0x80 upwards and a 0 bit below. In the fourth row the top bits are
  // 0,1,1,0,1,0,1,0, which read from the highest bit down make 0x6A. The rows with a single 0x80
  // fix the order: first sample to bit 7, last sample to bit 0.
  const std::vector<row> rows = {
      {{0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00}, 0xAA},
      {{0x80, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}, 0x80},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, 0x01},
      {{0x7F, 0x81, 0xC0, 0x01, 0xFE, 0x40, 0x90, 0x10}, 0x6A},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 0xFF},
      {{0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}, 0x00},
  };
  for (const auto& r : rows) EXPECT_EQ(sndpack::packbyte(r.s.data()), r.packed);
}

TEST(SndpackListing, ShortInputsHoldNoSamples) {
  // Lengths 61 and 67 do hold samples, but fewer than the eight that fill a byte. They must
  // therefore give the same listing as an empty file: the label and a count of 0, with no .db row.
  for (size_t len : {0, 1, 59, 60, 61, 67}) {
    EXPECT_EQ(sndpack::makelisting("boom.WAV", sndtest::wavfile(len)),
              "S_boom.WAV:\r\n .dw 0\r\n")
        << len;
  }
}

TEST(SndpackListing, OneRowValueAndRowBreakAtSixteen) {
  std::string aa;
  // The length 2 is given because a string built from the bare literal would end at the zero byte.
  // Four such pairs are eight samples with alternating top bits, which pack to $AA.
  for (int i = 0; i < 4; ++i) aa += std::string("\xFF\x00", 2);
  std::string f = std::string(60, 'R') + aa;
  // A row brings its own line break in front of it, and the head already ends in one, hence the
  // empty line between them. Nothing follows the last value, so the listing ends without a line
  // break.
  EXPECT_EQ(sndpack::makelisting("x", f), "S_x:\r\n .dw 1\r\n\r\n .db $AA");
  // 68 to 75 bytes: the last bytes are never read
  EXPECT_EQ(sndpack::makelisting("x", f + std::string(7, '\xFF')), "S_x:\r\n .dw 1\r\n\r\n .db $AA");

  std::string rows = std::string(60, 'R');
  // Sixteen groups fill the first row. The seventeenth consists of 0x80 samples and packs to $FF,
  // so the value that opens the second row can be told from the others.
  for (int k = 0; k < 17; ++k) rows += (k == 16 ? std::string(8, '\x80') : aa);
  EXPECT_EQ(sndpack::makelisting("x", rows),
            "S_x:\r\n .dw 17\r\n\r\n .db $AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,$AA,"
            "$AA,$AA,$AA\r\n .db $FF");
}

TEST(SndpackListing, MatchesBytewiseModel) {
  // 187, 188 and 189 lie around a full row: 127 samples make 15 values, 128 make 16, and 129 still
  // make 16 with one sample left over. 316 gives exactly two rows, and the last length takes the
  // count past 65535.
  for (size_t len : {68, 100, 187, 188, 189, 316, 700, 60 + 8 * 70001}) {
    std::string f = sndtest::wavfile(len, static_cast<uint32_t>(len));
    ASSERT_EQ(sndpack::makelisting("snd/Boom.wav", f), sndtest::modellisting("snd/Boom.wav", f))
        << len;
  }
}

TEST(SndpackListing, RowsContinueAcrossCalls) {
  std::string f = sndtest::wavfile(60 + 8 * 40, 7);
  // packrows takes samples, not a file, so the pointer is moved past the 60 header bytes. The
  // bytes are viewed as unsigned because packing depends on values from 0x80 upwards.
  const auto* s = reinterpret_cast<const unsigned char*>(f.data()) + 60;
  std::string whole(400, '\0');
  // packrows writes into the caller's buffer and returns the number of characters written. Forty
  // values need three row starts of 7 characters, 40 values of 3 and 37 commas, 178 in all, so 400
  // leaves ample room.
  whole.resize(sndpack::packrows(s, 0, 40, &whole[0]));
  std::string split(400, '\0');
  size_t n = 0;
  // The cuts cover the places where a row can go wrong: stopping one value short of a full row,
  // adding the single value that fills it, starting a new row, crossing the row end at 32, and
  // going on inside the third row.
  const std::vector<uint32_t> bounds = {0, 15, 16, 17, 33, 40};
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    uint32_t first = bounds[i];
    // The sample pointer advances by eight for each packed byte, while `first` gives the absolute
    // index. packrows is not told whether more values follow, so commas and row breaks have to
    // come from that index for the pieces to join up.
    n += sndpack::packrows(s + 8 * first, first, bounds[i + 1] - first, &split[n]);
  }
  split.resize(n);
  EXPECT_EQ(split, whole);
  EXPECT_EQ(whole, sndtest::modellisting("w", f).substr(std::string("S_w:\r\n .dw 40\r\n").size()));
}

TEST(SndpackText, ProgressAndHeadLines) {
  // No file is needed: both texts are built from the state alone. The .dw line carries the number
  // of packed bytes, not the number of samples.
  sndstate st;
  st.wavname = "BOOM.WAV";
  st.bytesdone = 99;
  st.packcount = 100;
  EXPECT_EQ(sndpack::progresstext(st), "99 Bytes of 100 finished...");
  EXPECT_EQ(sndpack::headlines(st), "S_BOOM.WAV:\r\n .dw 100\r\n");
  st.bytesdone = 65536;
  st.packcount = 70000;
  EXPECT_EQ(sndpack::progresstext(st), "65536 Bytes of 70000 finished...");
}

// A RIFF/WAVE header with one format chunk (after an optional chunk in
// front of it), as sox and other programs write it.
std::string riff(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, const std::string& before = "",
                 uint16_t subformat = 0) {
  // Writes the low n bytes of v, lowest first, as RIFF stores its numbers: le(8000, 4) gives 40 1F
  // 00 00 in hex.
  auto le = [](uint32_t v, int n) {
    std::string b;
    for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  };
  // The byte rate and the frame size are derived from the other fields so that the header agrees
  // with itself: 16-bit stereo at 44100 gives 176400 bytes a second and 4 bytes a frame. This
  // plain form of the chunk is 16 bytes long.
  std::string fmt = le(format, 2) + le(channels, 2) + le(rate, 4) + le(rate * channels * bits / 8, 4) +
                    le(channels * bits / 8, 2) + le(bits, 2);
  // Format 0xFFFE is the extensible form, where the real format is the subformat inside a 22-byte
  // extension: 2 bytes of valid bits, 4 of channel mask, 2 of subformat and 14 of filler. The
  // chunk grows from 16 to 40 bytes.
  if (format == 0xFFFE) fmt += le(22, 2) + le(bits, 2) + le(0, 4) + le(subformat, 2) + std::string(14, 'G');
  std::string chunks = before + "fmt " + le(static_cast<uint32_t>(fmt.size()), 4) + fmt + "data" + le(64, 4);
  // The RIFF size counts what follows the size field itself: 4 bytes for "WAVE", the chunks with
  // their headers, and the 64 data bytes.
  return "RIFF" + le(static_cast<uint32_t>(chunks.size() + 4 + 64), 4) + "WAVE" + chunks + std::string(64, '\x80');
}

TEST(SndpackWarning, HeaderThatDescribesOtherSamples) {
  const std::string convert = "Convert it with: sox 'b.wav' -r 8000 -b 8 -e unsigned-integer -c 1 'b8.WAV'";
  // Only the description of the samples differs between the rows; the file name and the conversion
  // command are the same for all of them.
  auto warning = [&](const std::string& what) {
    return "warning: 'b.wav' holds " + what +
           ", not 8-bit mono PCM; its bytes are packed as 8-bit mono samples all the same, and the calculator "
           "program's playing loop sets how fast they play (the worked example's plays 8000 a second). " + convert;
  };
  struct row {
    std::string label, head, want;
  };
  // An empty string means no warning. The LIST chunk declares 3 bytes but takes 4 with its padding
  // byte, so the format chunk is found only if odd sizes are rounded up. Cutting a header to 30
  // bytes leaves 10 of the format chunk's 16, and then nothing is reported although the channels
  // and rate are still there.
  const std::vector<row> rows = {
      {"8-bit mono PCM", riff(1, 1, 8000, 8), ""},
      {"8-bit mono PCM after a LIST chunk", riff(1, 1, 8000, 8, "LIST" + std::string("\x03\0\0\0abc\0", 8)), ""},
      {"extensible 8-bit mono PCM", riff(0xFFFE, 1, 8000, 8, "", 1), ""},
      {"no RIFF header", std::string(100, '\x80'), ""},
      {"RIFF but not WAVE", "RIFF\x10\0\0\0AVI " + std::string(60, 'x'), ""},
      {"format chunk cut short", riff(1, 2, 44100, 16).substr(0, 30), ""},
      {"16-bit stereo PCM", riff(1, 2, 44100, 16), warning("16-bit stereo PCM at 44100 Hz")},
      {"8-bit stereo PCM", riff(1, 2, 8000, 8), warning("8-bit stereo PCM at 8000 Hz")},
      {"16-bit mono PCM", riff(1, 1, 22050, 16), warning("16-bit mono PCM at 22050 Hz")},
      {"6 channels", riff(1, 6, 48000, 24), warning("24-bit 6-channel PCM at 48000 Hz")},
      {"float", riff(3, 1, 8000, 32), warning("32-bit mono floating-point at 8000 Hz")},
      {"A-law", riff(6, 1, 8000, 8), warning("8-bit mono A-law at 8000 Hz")},
      {"mu-law", riff(7, 1, 8000, 8), warning("8-bit mono mu-law at 8000 Hz")},
      {"extensible float", riff(0xFFFE, 2, 48000, 32, "", 3), warning("32-bit stereo floating-point at 48000 Hz")},
      {"ADPCM", riff(2, 1, 8000, 4), warning("4-bit mono format 0x0002 at 8000 Hz")},
  };
  for (const auto& r : rows) EXPECT_EQ(sndpack::formatwarning(r.head, "b.wav"), r.want) << r.label;
  // The converted file's name: the stem and "8.WAV", quoted for the shell.
  EXPECT_NE(sndpack::formatwarning(riff(1, 2, 8000, 16), "sub/It's.WAV")
                .find("sox 'sub/It'\\''s.WAV' -r 8000 -b 8 -e unsigned-integer -c 1 'sub/It'\\''s8.WAV'"),
            std::string::npos);
  // A name without an extension is its own stem, so the "8.WAV" is simply added to it.
  EXPECT_NE(sndpack::formatwarning(riff(1, 2, 8000, 16), "tone").find("-c 1 'tone8.WAV'"), std::string::npos);
}

// An 8-bit mono file far from the example's 8000 samples a second (more
// than twice, or less than half) gets a note; the format warning already
// names the rate of any other file.
TEST(SndpackWarning, RateFarFromTheExamples) {
  auto note = [](const std::string& rate, const char* side, const char* sounds) {
    return "'b.wav' has " + rate + " samples a second, " + side +
           " the 8000 a second the worked example's playing loop plays: a loop like it plays the sound " + sounds +
           " (sox -r 8000 resamples it)";
  };
  struct row {
    std::string label, head, want;
  };
  // Both limits are exclusive: 16000 and 4000 give no note, 16001 and 3999 do. A sound recorded at
  // 44100 and played at 8000 lasts about five and a half times as long, hence "slower and lower".
  const std::vector<row> rows = {
      {"the example's rate", riff(1, 1, 8000, 8), ""},
      {"twice it", riff(1, 1, 16000, 8), ""},
      {"half of it", riff(1, 1, 4000, 8), ""},
      {"11025", riff(1, 1, 11025, 8), ""},
      {"more than twice", riff(1, 1, 16001, 8), note("16001", "more than twice", "slower and lower")},
      {"44100", riff(1, 1, 44100, 8), note("44100", "more than twice", "slower and lower")},
      {"less than half", riff(1, 1, 3999, 8), note("3999", "less than half", "faster and higher")},
      {"16-bit at 44100: the warning says it", riff(1, 1, 44100, 16), ""},
      {"no RIFF header", std::string(100, '\x80'), ""},
  };
  for (const row& r : rows) {
    EXPECT_EQ(sndpack::ratenote(r.head, "b.wav"), r.want) << r.label;
  }
}

// GoogleTest builds a new fixture for each test, so each gets its own directory object. Tests pass
// full paths as the typed word, which is why the expected labels in the listings contain the whole
// path too.
class SndpackRun : public ::testing::Test {
 protected:
  testsupport::tempdir dir;
  std::string path(const std::string& rel) { return dir.file(rel); }
};

TEST_F(SndpackRun, RedirectedConsoleHasNoControlsAndNoProgress) {
  std::string f = sndtest::wavfile(60 + 8 * 300 + 5);
  writefile(path("boom.wav"), f);
  // The leading blanks and the word after the name must make no difference. The 5 bytes beyond the
  // 300 packed groups of the file must not show up in the listing either.
  std::istringstream in("  " + path("boom.wav") + " extra\n");
  captured out;
  std::ostringstream err;
  EXPECT_EQ(sndpack::dialogue({}, in, out, err), 0);
  EXPECT_EQ(out.text_, sndtest::header()) << show(out.text_);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(readfile(path("boom.ASM")), sndtest::modellisting(path("boom.wav"), f));
  EXPECT_EQ(readfile(path("boom.wav")), f);
}

TEST_F(SndpackRun, TerminalShowsProgressEndingOneShortOfTheCount) {
  // Big enough for several blocks, so that the progress text is repainted.
  const uint32_t packcount = 3 * (1u << 17) + 5;
  std::string f = sndtest::wavfile(60 + 8 * size_t{packcount});
  writefile(path("big.wav"), f);
  // The second round meets the listing left by the first and must replace it with the same result.
  // It would also show counts or names carried over from an earlier run.
  for (int round = 0; round < 2; ++round) {  // the core runs more than once per process
    std::istringstream in(path("big.wav"));
    captured out(true);
    std::ostringstream err;
    ASSERT_EQ(sndpack::dialogue({}, in, out, err), 0);
    const std::string start = std::string("\x1b[2J\x1b[H") + sndtest::header();
    ASSERT_EQ(out.text_.substr(0, start.size()), start) << show(out.text_.substr(0, 300));
    // The rest is nothing but paints at row 1, column 1, counting upwards.
    std::string rest = out.text_.substr(start.size());
    // Each paint: save the cursor, go to row 1, column 1, the text, put
    // the cursor back.
    const std::string home = "\x1b" "7\x1b[1;1H";
    // The literal is split because a hex escape takes in as many hex digits as follow: written in
    // one piece, "\x1b8" would be a single escape and not ESC followed by 8.
    const std::string back = "\x1b" "8";
    std::vector<long> counts;
    size_t at = 0;
    while (at < rest.size()) {
      // Paints must follow one another without a gap. Any other byte between them, such as a line
      // break, fails here.
      ASSERT_EQ(rest.compare(at, home.size(), home), 0) << show(rest.substr(at, 80));
      at += home.size();
      size_t end = rest.find(back, at);
      ASSERT_NE(end, std::string::npos) << show(rest.substr(at, 80));
      std::string text = rest.substr(at, end - at);
      long done = 0, of = 0;
      char tail[32] = {0};
      // The width 31 leaves room for the terminating zero in `tail`. sscanf is lenient about
      // blanks and endings, so the text is also rebuilt from the two numbers and compared exactly.
      ASSERT_EQ(sscanf(text.c_str(), "%ld Bytes of %ld %31s", &done, &of, tail), 3) << text;
      EXPECT_EQ(text, std::to_string(done) + " Bytes of " + std::to_string(of) + " finished...");
      EXPECT_EQ(of, static_cast<long>(packcount));
      if (!counts.empty()) {
        EXPECT_GT(done, counts.back());
      }
      counts.push_back(done);
      at = end + back.size();
    }
    ASSERT_GE(counts.size(), 2u);
    EXPECT_EQ(counts.front(), 0);
    // The number shown last is that of the last byte counted from 0: for 393221 packed bytes the
    // final text says 393220.
    EXPECT_EQ(counts.back(), static_cast<long>(packcount) - 1);
    EXPECT_EQ(readfile(path("big.ASM")), sndtest::modellisting(path("big.wav"), f));
  }
}

TEST_F(SndpackRun, NoProgressWithoutPackedBytes) {
  // 67 bytes leave seven samples, one short of a packed byte. Even on a terminal the output must
  // then stop after the header, with no "0 Bytes of 0" text.
  writefile(path("s.wav"), std::string(67, '\xFF'));
  std::istringstream in(path("s.wav"));
  captured out(true);
  std::ostringstream err;
  EXPECT_EQ(sndpack::dialogue({}, in, out, err), 0);
  EXPECT_EQ(out.text_, std::string("\x1b[2J\x1b[H") + sndtest::header());
  EXPECT_EQ(readfile(path("s.ASM")), "S_" + path("s.wav") + ":\r\n .dw 0\r\n");
}

TEST_F(SndpackRun, BrokenConsoleFailsAtOnce) {
  writefile(path("s.wav"), sndtest::wavfile(100));
  std::istringstream in(path("s.wav"));
  // With an allowance of 0 the very first write fails, so the run has to give up before it uses
  // the valid name waiting in `in`.
  captured out(false, 0);
  std::ostringstream err;
  EXPECT_EQ(sndpack::dialogue({}, in, out, err), 1);
  EXPECT_EQ(err.str(), "sndpack: cannot write to standard output: Input/output error\r\n");
  struct stat sb;
  EXPECT_NE(stat(path("s.ASM").c_str(), &sb), 0) << "no listing before the word is read";
}

// With no descriptor under standard output (a run in-process), the dialogue
// goes to the streams' standard output, never as a terminal's, and a
// standard output that refuses its text ends the run at once.
TEST_F(SndpackRun, StreamsWithoutADescriptorTalkOnStandardOutput) {
  const std::string f = sndtest::wavfile(60 + 8 * 300 + 5);
  writefile(path("boom.wav"), f);
  {
    std::istringstream in(path("boom.wav"));
    std::ostringstream out, err;
    EXPECT_EQ(sndpack::run({}, kitio::localstreams(in, out, err)), 0);
    EXPECT_EQ(out.str(), sndtest::header()) << show(out.str());
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(readfile(path("boom.ASM")), sndtest::modellisting(path("boom.wav"), f));
  }
  {
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(sndpack::run({"--version"}, kitio::localstreams(in, out, err)), 0);
    EXPECT_EQ(out.str(), std::string("sndpack (calckit) ") + kitio::version() + "\r\n");
  }
  {
    std::istringstream in(path("boom.wav"));
    std::ostringstream out, err;
    // A stream with badbit set refuses all output, which stands for a broken standard output in a
    // run that has no descriptor.
    out.setstate(std::ios::badbit);
    // The first block left a listing with this name. Without removing it, the check below would
    // find the old file and fail.
    std::remove(path("boom.ASM").c_str());
    EXPECT_EQ(sndpack::run({}, kitio::localstreams(in, out, err)), 1);
    EXPECT_EQ(err.str(), "sndpack: cannot write to standard output: Input/output error\r\n");
    struct stat sb;
    EXPECT_NE(stat(path("boom.ASM").c_str(), &sb), 0) << "no listing before the word is read";
  }
}

TEST_F(SndpackRun, TerminalLostDuringTheConversionDropsTheListing) {
  writefile(path("s.wav"), sndtest::wavfile(60 + 8 * 1000));
  std::istringstream in(path("s.wav"));
  captured out(true, 1);  // the header shows, the first progress text fails
  std::ostringstream err;
  EXPECT_EQ(sndpack::dialogue({}, in, out, err), 1);
  // One write was allowed and it delivered both the clear codes and the whole header, so the
  // dialogue must send them in a single call. Splitting that call would make this test fail
  // earlier than intended.
  EXPECT_EQ(out.text_, std::string("\x1b[2J\x1b[H") + sndtest::header());
  EXPECT_EQ(err.str(), "sndpack: cannot write to standard output: Input/output error\r\n");
  struct stat sb;
  EXPECT_NE(stat(path("s.ASM").c_str(), &sb), 0) << "no incomplete listing is left";
  EXPECT_EQ(readfile(path("s.wav")), sndtest::wavfile(60 + 8 * 1000));
}

// A failed read of standard input ends the run, also part-way through a
// word: no input is opened (the one message of a name that cannot be).
TEST_F(SndpackRun, FailedReadOfStandardInputEndsTheRun) {
  // The empty string makes the read fail before any word has begun; the other fails after "s.w".
  // That fragment must not be taken as a complete name, so both cases expect the same output.
  for (const std::string first : {"", "  s.w"}) {
    SCOPED_TRACE(first);
    testsupport::failingbuf buf(first);  // the read fails with EIO after these bytes
    std::istream in(&buf);
    captured out;
    std::ostringstream err;
    EXPECT_EQ(sndpack::dialogue({}, in, out, err), 1);
    EXPECT_EQ(out.text_, sndtest::header() + sndpack::msgnoinput);
    EXPECT_EQ(err.str(), "sndpack: cannot read standard input: Input/output error\r\n");
  }
}

// convert() on an input the test controls and listings it opens: an input
// that ends early, an input that cannot be read, a listing that cannot be
// written.  Each failure gives the tool's message and the system's reason.
TEST_F(SndpackRun, FailedReadOrWriteIsReported) {
  struct stat sb;
  // Fills in what convert needs from the state: the name used in messages and the counts. The
  // counts come from `len`, not from the descriptor, so a test can promise more bytes than it
  // delivers.
  auto setup = [](sndstate& st, uint64_t len) {
    st = sndstate{};
    st.wavname = "w.wav";
    sndpack::countsamples(len, st);
  };
  {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string f = sndtest::wavfile(60 + 8 * 10);
    // The pipe gets 137 of the 140 bytes that the state promises. So little fits into the pipe's
    // buffer, so the write does not wait for a reader.
    ASSERT_EQ(write(p[1], f.data(), f.size() - 3), static_cast<ssize_t>(f.size() - 3));
    // With the writing end closed, the reader sees end of file after the last byte. Left open,
    // convert would wait for the missing 3 bytes for ever.
    close(p[1]);
    kitio::outputfile listing;
    ASSERT_TRUE(listing.open(path("o1"), nullptr));
    sndstate st;
    setup(st, f.size());
    captured out;
    std::ostringstream err;
    EXPECT_EQ(sndpack::convert(st, p[0], listing, out, err), 1);
    EXPECT_EQ(out.text_, sndpack::msgreadfail);
    // End of file is not a system error and sets no errno, so the reason here is the tool's own
    // wording.
    EXPECT_EQ(err.str(), "sndpack: cannot read 'w.wav': the file ended early\r\n");
    close(p[0]);
  }
  {
    writefile(path("w.wav"), sndtest::wavfile(200));
    // The file exists and opens, but a descriptor opened for writing only cannot be read: read()
    // fails with EBADF, "Bad file descriptor".
    int infd = open(path("w.wav").c_str(), O_WRONLY);
    kitio::outputfile listing;
    ASSERT_TRUE(listing.open(path("o2"), nullptr));
    sndstate st;
    setup(st, 200);
    captured out;
    std::ostringstream err;
    EXPECT_EQ(sndpack::convert(st, infd, listing, out, err), 1);
    EXPECT_EQ(out.text_, sndpack::msgreadfail);
    EXPECT_EQ(err.str(), "sndpack: cannot read 'w.wav': Bad file descriptor\r\n");
    close(infd);
  }
  // Not every system has /dev/full, so this part runs only where it exists. Opening it works and
  // writing to it fails with ENOSPC, which puts the failure in the output while the input is
  // sound.
  if (stat("/dev/full", &sb) == 0) {
    writefile(path("w.wav"), sndtest::wavfile(200));
    int infd = open(path("w.wav").c_str(), O_RDONLY);
    kitio::outputfile listing;
    ASSERT_TRUE(listing.open("/dev/full", nullptr));
    sndstate st;
    setup(st, 200);
    captured out;
    std::ostringstream err;
    EXPECT_EQ(sndpack::convert(st, infd, listing, out, err), 1);
    EXPECT_EQ(out.text_, sndpack::msgwritefail);
    EXPECT_EQ(err.str(), "sndpack: cannot write '/dev/full': No space left on device\r\n");
    close(infd);
  }
  // Nothing of the two listings that were never committed is left.
  EXPECT_NE(stat(path("o1").c_str(), &sb), 0);
  // Checked after the blocks have ended, when both outputfile objects have been destroyed and have
  // had their chance to clean up.
  EXPECT_NE(stat(path("o2").c_str(), &sb), 0);
}

}  // namespace
