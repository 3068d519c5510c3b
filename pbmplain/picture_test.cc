// Pictures in pbmplain's core: the threshold and what it makes of grey,
// colour and clear pixels, plain PGM and PPM, the -t option, the refusals
// and their reasons, and the reading that tells a PBM from a picture.
// filemap that netpbm writes are in picture_e2e_test.cc.
#include "picture.h"

#include <sstream>
#include <streambuf>

#include <gtest/gtest.h>

#include "pbmplain_test_run.h"
#include "runprog.h"

using pbmplaintest::outcome;
using pbmplaintest::runwith;
using testsupport::show;

namespace {

const std::string head = "P1\r\n# converted by pbmplain\r\n";

outcome runon(const std::string& input, std::vector<std::string> args = {}) {
  std::istringstream in(input);
  return runwith(args, in);
}

std::string greywarning(int threshold) {
  return "pbmplain: warning: standard input is not only black and white: a pixel is black where "
         "it is opaque and its luminance is below " +
         std::to_string(threshold) + " of 255 (-t N moves the threshold)\r\n";
}

struct thresholdcase {
  std::string label;
  std::string picture;
  std::vector<std::string> args;
  std::string rows;  // the output after the two header lines
  bool warned;
};

void PrintTo(const thresholdcase& t, std::ostream* os) { *os << t.label; }

class PictureThreshold : public ::testing::TestWithParam<thresholdcase> {};

TEST_P(PictureThreshold, BlackBelowTheThreshold) {
  const thresholdcase& t = GetParam();
  outcome r = runon(t.picture, t.args);
  EXPECT_EQ(r.status, pbmplain::statusdone) << r.err;
  EXPECT_EQ(show(r.out), show(head + t.rows));
  int threshold = pbmplain::defaultthreshold;
  for (size_t i = 0; i + 1 < t.args.size(); ++i)
    if (t.args[i] == "-t") threshold = std::stoi(t.args[i + 1]);
  EXPECT_EQ(r.err, t.warned ? greywarning(threshold) : "");
}

// In a PGM 0 is black, the other way round from a PBM.
const std::string ramp = "P2\n6 1\n255\n0 1 127 128 254 255\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureThreshold,
    ::testing::Values(
        thresholdcase{"GreysAtTheDefault", ramp, {}, "6 1\r\n1 1 1 0 0 0\r\n", true},
        thresholdcase{"ThresholdZeroMakesNothingBlack", ramp, {"-t", "0"}, "6 1\r\n0 0 0 0 0 0\r\n", true},
        thresholdcase{"ThresholdOne", ramp, {"-t", "1"}, "6 1\r\n1 0 0 0 0 0\r\n", true},
        thresholdcase{"ThresholdAboveMidGrey", ramp, {"-t", "129"}, "6 1\r\n1 1 1 1 0 0\r\n", true},
        thresholdcase{"ThresholdTop", ramp, {"-t", "255"}, "6 1\r\n1 1 1 1 1 0\r\n", true},
        // Only black and white: nothing was left to the threshold.
        thresholdcase{"BlackAndWhiteOnly", "P2\n3 2\n255\n0 255 0\n255 0 255\n", {},
                  "3 2\r\n1 0 1\r\n0 1 0\r\n", false},
        thresholdcase{"SmallestLargestValue", "P2 2 1 1 0 1", {}, "2 1\r\n1 0\r\n", false},
        // 16-bit samples: 32767 of 65535 is just below half.
        thresholdcase{"SixteenBitSamples", "P2\n3 1\n65535\n32767 32768 65535\n", {},
                  "3 1\r\n1 0 0\r\n", true},
        // Rec. 601: red 76, green 150, blue 29, yellow 226, cyan 179,
        // magenta 105; a colour is weighed, not averaged.
        // Raw 16-bit samples, big-endian: 0x7FFF is below half.
        thresholdcase{"RawSixteenBitGreymap", std::string("P5 3 1 65535\n\x7F\xFF\x80\x00\xFF\xFF", 19), {},
                  "3 1\r\n1 0 0\r\n", true},
        thresholdcase{"RawSixteenBitPixmap",
                  std::string("P6 2 1 65535\n\xFF\xFF\0\0\0\0\0\0\xFF\xFF\0\0", 25), {},
                  "2 1\r\n1 0\r\n", true},
        thresholdcase{"ColoursByTheirLuminance",
                  "P3\n# drawn in colour\n6 1\n255\n255 0 0  0 255 0  0 0 255  255 255 0  0 255 255  "
                  "255 0 255\n",
                  {}, "6 1\r\n1 0 1 0 0 1\r\n", true},
        thresholdcase{"ColourWithItsThreshold", "P3 2 1 255 255 0 0 0 0 255", {"-t", "76"},
                  "2 1\r\n0 1\r\n", true},
        thresholdcase{"ColourBlackAndWhite", "P3 2 1 255 0 0 0 255 255 255", {},
                  "2 1\r\n1 0\r\n", false},
        // The threshold comes before or after the name.
        thresholdcase{"OptionAfterTheName", ramp, {"-", "-t", "2"}, "6 1\r\n1 1 0 0 0 0\r\n", true}),
    [](const auto& info) { return info.param.label; });

// Of two thresholds the later is used, and named.
TEST(PictureThreshold, WarningNamesTheThresholdUsed) {
  outcome r = runon(ramp, {"-", "-t", "2"});
  outcome later = runon(ramp, {"-t", "200", "-t", "2"});
  EXPECT_EQ(later.out, r.out);
  EXPECT_EQ(later.err, greywarning(2));
}

TEST(PictureOptions, ThresholdFromZeroTo255) {
  struct {
    std::vector<std::string> args;
    bool ok;
    int threshold;
    std::vector<std::string> rest;
    std::string problem;
  } cases[] = {
      {{"-t", "0"}, true, 0, {}, ""},
      {{"-t", "255", "a.png"}, true, 255, {"a.png"}, ""},
      {{"a.png", "-t", "0128"}, true, 128, {"a.png"}, ""},
      {{"a.png"}, true, 128, {"a.png"}, ""},
      {{"-t", "256"}, false, 0, {}, "-t takes a threshold from 0 to 255, not '256'"},
      {{"-t", "99999999999999999999"}, false, 0, {},
       "-t takes a threshold from 0 to 255, not '99999999999999999999'"},
      {{"-t", "-1"}, false, 0, {}, "-t takes a threshold from 0 to 255, not '-1'"},
      {{"-t", "1e2"}, false, 0, {}, "-t takes a threshold from 0 to 255, not '1e2'"},
      {{"-t", ""}, false, 0, {}, "-t takes a threshold from 0 to 255, not ''"},
      {{"a.png", "-t"}, false, 0, {}, "-t needs a threshold from 0 to 255"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    pbmplain::readoptions options;
    std::string problem;
    const bool ok = pbmplain::takeoptions(args, options, problem);
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(problem, c.problem);
    if (c.ok) {
      EXPECT_EQ(options.threshold, c.threshold);
      EXPECT_EQ(args, c.rest);
    } else {
      // The whole run: status 1, the one line, nothing written.
      outcome r = runon(ramp, c.args);
      EXPECT_EQ(r.status, pbmplain::statusinput);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "pbmplain: " + c.problem + "\r\n");
    }
  }
}

struct refusedcase {
  std::string label;
  std::string input;
  std::string problem;
};

void PrintTo(const refusedcase& r, std::ostream* os) { *os << r.label; }

class PictureRefused : public ::testing::TestWithParam<refusedcase> {};

TEST_P(PictureRefused, SaysWhyAndWritesNothing) {
  const refusedcase& c = GetParam();
  outcome r = runon(c.input);
  EXPECT_EQ(r.status, pbmplain::statusinput);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "pbmplain: standard input " + c.problem + "\r\n");
}

const std::string notapicture =
    "is not a picture pbmplain can read: PNG, BMP, GIF, TGA, PBM, PGM, PPM";
std::string toolarge(int w, int h) {
  return "is " + std::to_string(w) + " x " + std::to_string(h) +
         " pixels: a sprite can be at most 255 x 255 (its listing holds the width and the height "
         "as bytes)";
}
// A PNG's signature and its header chunk, for a picture of the size given
// (the header's checksum is not checked before the pixels are).
std::string pngheader(uint32_t w, uint32_t h) {
  std::string s("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
  for (uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
  s += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
  s += std::string(4, '\0');                    // checksum
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureRefused,
    ::testing::Values(
        refusedcase{"Empty", "", notapicture}, refusedcase{"OneByte", "P", notapicture},
        refusedcase{"Text", "a ship, 8 by 8\n", notapicture},
        refusedcase{"LowerCaseMagic", "p1\n1 1\n1\n", notapicture},
        refusedcase{"PortableArbitraryMap", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nENDHDR\n\x01",
                notapicture},
        refusedcase{"JpegIsNotRead", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11), notapicture},
        refusedcase{"DamagedPng", pngheader(8, 8) + "garbage", "is a PNG file that is damaged or in a form pbmplain cannot read"},
        // A chunk that claims 2 GB in a file of a few bytes.
        refusedcase{"PngChunkLongerThanTheFile", pngheader(8, 8) + std::string("\x7F\xFF\xFF\xF0IDAT\x78\x01", 10),
                "is a PNG file that is damaged or in a form pbmplain cannot read"},
        // The same after a whole chunk, the file ending one byte into the
        // long one: stb_image would make 2 GB of room for it.
        refusedcase{"PngLastChunkLongerThanTheFile",
                pngheader(8, 8) + std::string("\0\0\0\x01IDAT\x78\0\0\0\0\x63\x61\0\xFFIDATD", 22),
                "is a PNG file that is damaged or in a form pbmplain cannot read"},
        // An empty IDAT chunk, the file ending in its checksum: stb_image
        // would copy its no bytes into a buffer it has not made yet.
        refusedcase{"PngEmptyLastChunkCutShort", pngheader(8, 8) + std::string("\0\0\0\0IDAT\x08\x59", 10),
                    "is a PNG file that is damaged or in a form pbmplain cannot read"},
        refusedcase{"PngSignatureOnly", "\x89PNG\r\n\x1A\n", "is a PNG file that is damaged or in a form pbmplain cannot read"},
        refusedcase{"BmpSignatureOnly", "BM", "is a BMP file that is damaged or in a form pbmplain cannot read"},
        refusedcase{"GifCutShort", "GIF89a\x08", "is a GIF file that is damaged or in a form pbmplain cannot read"},
        // Cut short and with 16-bit samples: once read past its buffer.
        refusedcase{"RawSixteenBitGreymapTooWide", "P5\n256 2\n455\n" + std::string(20, '\x33'), toolarge(256, 2)},
        refusedcase{"RawGreymapWithoutSize", "P5\n# nothing\n", "is a PGM or PPM that gives no width and height"},
        refusedcase{"RawGreymapCutShort", "P5\n4 4\n255\n\x01\x02",
                "is a PGM or PPM that ends, or holds a value above 255, before its last pixel"},
        refusedcase{"RawGreymapValueAboveLargest", "P5 2 1 15 \x01\x10",
                "is a PGM or PPM that ends, or holds a value above 15, before its last pixel"},
        refusedcase{"RawPixmapNoByteAfterLargest", "P6 1 1 255",
                "is a PGM or PPM that gives no largest value from 1 to 65535"},
        refusedcase{"WiderThanASprite", pngheader(256, 1), toolarge(256, 1)},
        refusedcase{"TallerThanASprite", pngheader(1, 300), toolarge(1, 300)},
        refusedcase{"RawGreymapTooWide", "P5 256 1 255 " + std::string(256, '\0'), toolarge(256, 1)},
        refusedcase{"PlainGreymapTooTall", "P2 1 256 255", toolarge(1, 256)},
        refusedcase{"PlainGreymapWithoutSize", "P2\n# nothing\n", "is a plain PGM or PPM that gives no width and height"},
        refusedcase{"PlainGreymapWidthZero", "P2 0 1 255", "is a plain PGM or PPM that gives no width and height"},
        refusedcase{"PlainGreymapLargestValueZero", "P2 1 1 0 0",
                "is a plain PGM or PPM that gives no largest value from 1 to 65535"},
        refusedcase{"PlainGreymapCutShort", "P3 2 1 255 0 0 0 255",
                "is a plain PGM or PPM that ends, or holds a value above 255, before its last pixel"},
        refusedcase{"PlainGreymapValueAboveLargest", "P2 2 1 15 0 16",
                "is a plain PGM or PPM that ends, or holds a value above 15, before its last pixel"},
        refusedcase{"PlainGreymapLetter", "P2 2 1 255 0 x",
                "is a plain PGM or PPM that ends, or holds a value above 255, before its last pixel"}),
    [](const auto& info) { return info.param.label; });

// A 1-bit BMP, 2 x 1, with the palette entries given and offset of its
// pixels as given (0: right after the palette).
std::string bmp(const std::string& palette, uint8_t row, uint32_t offset = 0) {
  if (offset == 0) offset = static_cast<uint32_t>(54 + palette.size());
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  std::string s = "BM" + le(static_cast<uint32_t>(58 + palette.size()), 4) + le(0, 4) + le(offset, 4);
  s += le(40, 4) + le(2, 4) + le(1, 4) + le(1, 2) + le(1, 2) + le(0, 4) + le(4, 4) + le(0, 4) +
       le(0, 4) + le(0, 4) + le(0, 4);
  return s + palette + static_cast<char>(row) + std::string(3, '\0');
}

// A damaged BMP's pixel that names an entry past its palette is black, on
// every run; a palette that ends before it begins is refused.
TEST(PictureRefused, BmpPaletteShorterThanItsPixels) {
  const std::string white("\xFF\xFF\xFF\0", 4);
  for (int round = 0; round < 2; ++round) {
    outcome r = runon(bmp(white, 0x40));
    EXPECT_EQ(r.status, pbmplain::statusdone) << r.err;
    EXPECT_EQ(r.out, head + "2 1\r\n0 1\r\n");
    EXPECT_EQ(r.err, "");
  }
  outcome full = runon(bmp(white + std::string("\0\0\0\0", 4), 0x40));
  EXPECT_EQ(full.out, head + "2 1\r\n0 1\r\n");
  outcome before = runon(bmp(white, 0x40, 3));
  EXPECT_EQ(before.status, pbmplain::statusinput);
  EXPECT_EQ(before.err, "pbmplain: standard input is a BMP file that is damaged or in a form pbmplain cannot read\r\n");
}

TEST(PictureRefused, LargestSpriteIsRead) {
  const std::string raw = "P5 255 255 255\n" + std::string(255 * 255, '\0');
  outcome r = runon(raw);
  EXPECT_EQ(r.status, pbmplain::statusdone) << r.err;
  std::string row = "1";
  for (int i = 1; i < 255; ++i) row += " 1";
  std::string want = head + "255 255\r\n";
  for (int i = 0; i < 255; ++i) want += row + "\r\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.err, "");
}

// An input that never ends: the header of a photo, far too large for a
// sprite, then bytes without end.  It is refused from what came first, with nothing
// more read or decoded.
class endless : public std::streambuf {
 public:
  explicit endless(std::string first) : first_(std::move(first)), zeros_(4096, '\0') {
    setg(first_.data(), first_.data(), first_.data() + first_.size());
  }
  size_t handed = 0;

 protected:
  int_type underflow() override {
    handed += zeros_.size();
    setg(zeros_.data(), zeros_.data(), zeros_.data() + zeros_.size());
    return 0;
  }

 private:
  std::string first_, zeros_;
};

TEST(PictureRefused, TooLargeIsToldFromTheHeaderAlone) {
  endless buf(pngheader(4000, 3000));
  std::istream in(&buf);
  std::ostringstream out, err;
  EXPECT_EQ(pbmplain::run({}, kitio::localstreams(in, out, err)), pbmplain::statusinput);
  EXPECT_EQ(err.str(), "pbmplain: standard input " + toolarge(4000, 3000) + "\r\n");
  EXPECT_LE(buf.handed, size_t{1} << 20);
  endless junk("not a picture at all");
  std::istream again(&junk);
  std::ostringstream out2, err2;
  EXPECT_EQ(pbmplain::run({}, kitio::localstreams(again, out2, err2)), pbmplain::statusinput);
  EXPECT_EQ(err2.str(), "pbmplain: standard input " + notapicture + "\r\n");
  EXPECT_LE(junk.handed, size_t{1} << 20);
}

TEST(PictureRefused, ReadErrorIsNotTakenForTheEnd) {
  // Before the kind is known, and in the middle of a picture.
  for (const std::string& before : {std::string("G"), std::string("GIF89a\x08\0\x08\0", 10),
                                    std::string("P2 2 1 255 0")}) {
    SCOPED_TRACE(before);
    testsupport::failingbuf buf(before);
    std::istream in(&buf);
    std::ostringstream out, err;
    EXPECT_EQ(pbmplain::run({}, kitio::localstreams(in, out, err)), pbmplain::statusinput);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "pbmplain: cannot read standard input: Input/output error\r\n");
  }
}

TEST(PictureKinds, ToldByTheirFirstBytes) {
  using pbmplain::filekind;
  struct {
    std::string bytes;
    filekind kind;
  } cases[] = {
      {"\x89PNG\r\n\x1A\n", filekind::png},   {"\x89PNG\r\n", filekind::unknown},
      {"GIF87a", filekind::gif},              {"GIF89a", filekind::gif},
      {"GIF88a", filekind::unknown},          {"BM", filekind::bmp},
      {"P1", filekind::plainpbm},             {"P4", filekind::rawpbm},
      {"P2", filekind::plaingreymap},         {"P3", filekind::plaingreymap},
      {"P5", filekind::rawgreymap},           {"P6", filekind::rawgreymap},
      {"P7", filekind::unknown},              {"p1", filekind::unknown},
      {"", filekind::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.bytes));
    EXPECT_EQ(pbmplain::kindof(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
              c.kind);
  }
}

}  // namespace
