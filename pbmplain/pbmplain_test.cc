// The core of pbmplain: every way a PBM may be written, read back to the
// same pixels and written in the one form spritegen reads; every input it
// cannot use refused with its reason; failing streams never reported as
// success.
#include "pbmplain.h"
#include "kitio.h"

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

struct goodcase {
  std::string label;
  std::string input;
  std::string output;  // after the magic and comment lines
  bool more = false;   // something follows the image
};

void PrintTo(const goodcase& g, std::ostream* os) { *os << g.label; }

const std::string tankrows = "10 2\r\n1 0 1 0 1 0 1 0 1 1\r\n0 1 0 1 0 1 0 1 0 0\r\n";

std::vector<goodcase> goodcases() {
  return {
      {"PlainSpacedWithComment", "P1\n# tank\n10 2\n1 0 1 0 1 0 1 0 1 1\n0 1 0 1 0 1 0 1 0 0\n",
       tankrows},
      // What pnmtoplainpnm writes: no comment, no blanks between pixels.
      {"PlainAsNetpbmWritesIt", "P1\n10 2\n1010101011\n0101010100\n", tankrows},
      {"PlainOnOneLine", "P1 10 2 10101010110101010100", tankrows},
      {"PlainWithCrLf", "P1\r\n10 2\r\n1010101011\r\n0101010100\r\n", tankrows},
      {"PlainWithTabsAndFormFeeds", "P1\t10\v2\f1010101011\r0101010100", tankrows},
      // netpbm reads a comment anywhere white space may stand.
      {"CommentsEverywhere",
       "P1# after the magic\n# a line\n10# after the width\n2\n10101 # mid row\n01011\n# between rows\n"
       "0101010100",
       tankrows},
      {"CommentEndedByCarriageReturn", "P1\n#gimp\r10 2\n1010101011\n0101010100\n", tankrows},
      // Pixel rows need not end where the picture's rows end.
      {"RowsWrappedAnywhere", "P1\n10 2\n101\n0101011010\n1010100\n", tankrows},
      {"Raw", std::string("P4\n10 2\n\xAA\xC0\x55\x00", 12), tankrows},
      // The bits past the width in a raw row are not pixels.
      {"RawPaddingBitsIgnored", std::string("P4\n10 2\n\xAA\xFF\x55\x3F", 12), tankrows},
      {"RawWithComment", std::string("P4\n# written by GIMP\n10 2\n\xAA\xC0\x55\x00", 30),
       tankrows},
      // Raw pixels that look like white space or a comment are pixels.
      {"RawPixelsLookingLikeText", std::string("P4\n8 3\n#\n ", 10),
       "8 3\r\n0 0 1 0 0 0 1 1\r\n0 0 0 0 1 0 1 0\r\n0 0 1 0 0 0 0 0\r\n"},
      {"RawAfterCommentEndingTheHeight", std::string("P4\n8 1#c\n\x81", 10),
       "8 1\r\n1 0 0 0 0 0 0 1\r\n"},
      {"OnePixel", "P1\n1 1\n1\n", "1 1\r\n1\r\n"},
      {"WidthOfEight", std::string("P4 8 1 \xF0", 8), "8 1\r\n1 1 1 1 0 0 0 0\r\n"},
      {"NoLineEndAtTheEnd", "P1\n2 1\n01", "2 1\r\n0 1\r\n"},
      {"TrailingWhiteSpaceAndComment", "P1\n2 1\n01\n\n   # the end\n", "2 1\r\n0 1\r\n"},
      // netpbm may write several images into one stream: the first is used.
      {"SecondImageIsLeftOut", "P1\n2 1\n01\nP1\n2 1\n10\n", "2 1\r\n0 1\r\n", true},
      {"JunkAfterTheImage", std::string("P4\n8 1\n\x0F\x0F", 10), "8 1\r\n0 0 0 0 1 1 1 1\r\n",
       true},
  };
}

class PbmplainGood : public ::testing::TestWithParam<goodcase> {};

TEST_P(PbmplainGood, ReadsAndWritesTheSamePixels) {
  const goodcase& g = GetParam();
  std::istringstream in(g.input);
  pbmplain::bitmap image;
  const pbmplain::readresult r = pbmplain::readpbm(in, image);
  ASSERT_TRUE(r.ok) << r.problem;
  EXPECT_EQ(r.more, g.more);
  std::ostringstream out;
  EXPECT_TRUE(pbmplain::writeplain(image, out));
  EXPECT_EQ(show(out.str()), show(head + g.output));
}

// The whole run reads a PBM with the same reader, whatever else it reads.
TEST_P(PbmplainGood, TheRunGivesTheSameBytes) {
  const goodcase& g = GetParam();
  std::istringstream in(g.input);
  std::ostringstream out, err;
  EXPECT_EQ(pbmplain::run({}, kitio::localstreams(in, out, err)), pbmplain::statusdone);
  EXPECT_EQ(show(out.str()), show(head + g.output));
  EXPECT_EQ(err.str(), g.more ? "pbmplain: standard input holds more after its first image; only "
                                "that image is written\r\n"
                              : "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, PbmplainGood, ::testing::ValuesIn(goodcases()),
                         [](const auto& info) { return info.param.label; });

struct badcase {
  std::string label;
  std::string input;
  std::string problem;
};

void PrintTo(const badcase& b, std::ostream* os) { *os << b.label; }

const std::string notpbm = "is not a PBM bitmap (it does not begin with P1 or P4)";
const std::string nosize = "does not give a width and a height from 1 to 32767";
std::string ends(int row, int of) {
  return "ends before its last pixel (row " + std::to_string(row) + " of " + std::to_string(of) +
         ")";
}
std::string notbit(int row, int of) {
  return "has a pixel that is neither 0 nor 1 (row " + std::to_string(row) + " of " +
         std::to_string(of) + ")";
}

std::vector<badcase> badcases() {
  return {
      {"Empty", "", notpbm},
      {"OneByte", "P", notpbm},
      {"GraymapPlain", "P2\n2 1\n255\n0 255\n", notpbm},
      {"GraymapRaw", "P5\n2 1\n255\n\x00\xFF", notpbm},
      {"PixmapPlain", "P3\n1 1\n255\n0 0 0\n", notpbm},
      {"LowerCaseMagic", "p1\n1 1\n1\n", notpbm},
      {"LeadingBlank", " P1\n1 1\n1\n", notpbm},
      {"NoSize", "P1\n", nosize},
      {"OnlyWidth", "P1\n3\n", nosize},
      {"WidthZero", "P1\n0 2\n", nosize},
      {"HeightZero", "P4\n8 0\n", nosize},
      {"NegativeWidth", "P1\n-3 2\n101010\n", nosize},
      {"WidthBeyondSpritegen", "P1\n32768 1\n", nosize},
      {"HugeHeight", "P1\n1 99999999999999999999\n", nosize},
      {"LetterInWidth", "P1\n3x 2\n", nosize},
      {"CommentInsideTheMagic", "P#\n1\n1 1\n1\n", notpbm},
      {"PlainEndsAfterTheHeight", "P1\n3 2", ends(1, 2)},
      {"PlainEndsInTheLastRow", "P1\n3 2\n1 0 1\n0 1", ends(2, 2)},
      {"PlainEndsInAComment", "P1\n3 1\n1 0 # and then", ends(1, 1)},
      {"RawEndsAfterTheHeight", "P4\n8 1\n", ends(1, 1)},
      {"RawEndsInTheLastRow", std::string("P4\n10 2\n\xAA\xC0\x55", 11), ends(2, 2)},
      {"PixelTwo", "P1\n2 1\n1 2\n", notbit(1, 1)},
      {"PixelLetter", "P1\n2 2\n10\n1x\n", notbit(2, 2)},
      // A raw bitmap called P1: its bytes are no digits.
      {"RawBytesInAPlainFile", std::string("P1\n8 1\n\xFF", 8), notbit(1, 1)},
  };
}

class PbmplainBad : public ::testing::TestWithParam<badcase> {};

TEST_P(PbmplainBad, IsRefusedWithItsReason) {
  const badcase& b = GetParam();
  std::istringstream in(b.input);
  pbmplain::bitmap image;
  const pbmplain::readresult r = pbmplain::readpbm(in, image);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.problem, b.problem);
}

// The run gives a PBM's reason as its reader does; what does not begin
// with P1 or P4 is no PBM but may be a picture (picture_test.cc).
TEST_P(PbmplainBad, TheRunGivesTheSameReason) {
  const badcase& b = GetParam();
  if (b.input.rfind("P1", 0) != 0 && b.input.rfind("P4", 0) != 0) return;
  std::istringstream in(b.input);
  std::ostringstream out, err;
  EXPECT_EQ(pbmplain::run({}, kitio::localstreams(in, out, err)), pbmplain::statusinput);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "pbmplain: standard input " + b.problem + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Inputs, PbmplainBad, ::testing::ValuesIn(badcases()),
                         [](const auto& info) { return info.param.label; });

TEST(Pbmplain, LargestWidthIsRead) {
  std::string raw = "P4\n32767 2\n" + std::string(4096, '\xFF') + std::string(4096, '\x00');
  std::istringstream in(raw);
  pbmplain::bitmap image;
  ASSERT_TRUE(pbmplain::readpbm(in, image).ok);
  std::ostringstream out;
  ASSERT_TRUE(pbmplain::writeplain(image, out));
  std::string ones = "1", zeros = "0";
  for (int i = 1; i < 32767; ++i) {
    ones += " 1";
    zeros += " 0";
  }
  EXPECT_EQ(out.str(), head + "32767 2\r\n" + ones + "\r\n" + zeros + "\r\n");
}

// Hands out some bytes and then fails, as a read error of the system does.
using testsupport::failingbuf;

// A stream buffer that takes a number of bytes and then refuses, as a full
// disk does.
class fullbuf : public std::streambuf {
 public:
  explicit fullbuf(size_t room) : room_(room) {}
  std::string taken;

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (taken.size() >= room_) return traits_type::eof();
    taken += traits_type::to_char_type(c);
    return c;
  }

 private:
  size_t room_;
};

TEST(PbmplainRun, StandardInputByDefaultAndByDash) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-"}}) {
    std::istringstream in("P1\n2 1\n10\n");
    outcome r = runwith(args, in);
    EXPECT_EQ(r.status, pbmplain::statusdone);
    EXPECT_EQ(r.out, head + "2 1\r\n1 0\r\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(PbmplainRun, BrokenInputWritesNothingAndSaysWhy) {
  std::istringstream in("P1\n3 2\n1 0 1\n");
  outcome r = runwith({}, in);
  EXPECT_EQ(r.status, pbmplain::statusinput);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "pbmplain: standard input ends before its last pixel (row 2 of 2)\r\n");
}

TEST(PbmplainRun, ReadErrorIsNotTakenForTheEnd) {
  for (const std::string& before : {std::string(""), std::string("P1\n2 1\n1")}) {
    SCOPED_TRACE(before);
    failingbuf buf(before);
    std::istream in(&buf);
    outcome r = runwith({}, in);
    EXPECT_EQ(r.status, pbmplain::statusinput);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pbmplain: cannot read standard input: Input/output error\r\n");
  }
}

TEST(PbmplainRun, SecondImageIsLeftOutWithAWarning) {
  std::istringstream in("P1\n1 1\n1\nP1\n1 1\n0\n");
  outcome r = runwith({}, in);
  EXPECT_EQ(r.status, pbmplain::statusdone);
  EXPECT_EQ(r.out, head + "1 1\r\n1\r\n");
  EXPECT_EQ(r.err,
            "pbmplain: standard input holds more after its first image; only that image is "
            "written\r\n");
}

TEST(PbmplainRun, FullOutputIsAFailure) {
  // Room for none of it, for part of the header, for all but the last byte.
  const std::string whole = head + "2 1\r\n1 0\r\n";
  for (size_t room : {size_t{0}, size_t{5}, whole.size() - 1}) {
    SCOPED_TRACE(room);
    std::istringstream in("P1\n2 1\n10\n");
    fullbuf buf(room);
    std::ostream out(&buf);
    std::ostringstream err;
    EXPECT_EQ(pbmplain::run({}, kitio::localstreams(in, out, err)), pbmplain::statuswritefailed);
    EXPECT_EQ(err.str(), "pbmplain: cannot write to standard output: Input/output error\r\n");
    EXPECT_EQ(buf.taken, whole.substr(0, room));
  }
}

TEST(PbmplainRun, UsageForAnOptionOrMoreThanTwoNames) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a.pbm", "b.pbm", "c.pbm"}, {"-x"}, {"--width", "8"},
        {"a.pbm", "-x"}, {"-t", "9", "a", "b", "c"}}) {
    std::istringstream in("P1\n1 1\n1\n");
    outcome r = runwith(args, in);
    EXPECT_EQ(r.status, pbmplain::statusinput);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "pbmplain: usage: pbmplain [-t N] [picture [OUTPUT.PBM]] (pbmplain --help says more)\r\n");
  }
  std::istringstream in;
  outcome help = runwith({"--help"}, in);
  EXPECT_EQ(help.status, pbmplain::statusdone);
  EXPECT_EQ(help.out.rfind("usage: pbmplain [-t N] [picture [OUTPUT.PBM]]\r\n", 0), 0u);
  EXPECT_EQ(help.err, "");
  outcome version = runwith({"--version"}, in);
  EXPECT_EQ(version.status, pbmplain::statusdone);
  EXPECT_EQ(version.out, std::string("pbmplain (calckit) ") + kitio::version() + "\r\n");
}

TEST(PbmplainRun, NameHoldingANulByteNamesNoFile) {
  std::istringstream in;
  outcome r = runwith({std::string("a\0b", 3)}, in);
  EXPECT_EQ(r.status, pbmplain::statusinput);
  EXPECT_EQ(r.err, std::string("pbmplain: cannot open 'a\0b': Invalid argument\r\n", 47));
}

}  // namespace
