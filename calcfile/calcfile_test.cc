/*
 * Exercises the container builder by assembling whole file images in memory and reading their
 * bytes back at fixed offsets. Most cases go through one helper, which sizes a zeroed buffer,
 * places the program bytes and has the remaining fields filled in; the checks then cut out byte
 * ranges or decode little-endian words. Expected values are mostly written as literal offsets and
 * bytes, so a changed layout constant shows up as a mismatch. The refusal case calls the builder
 * directly, because the helper expects success.
 */
#include "calcfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace calcfile;

namespace {

using bytes = std::vector<unsigned char>;

// A zero-filled image with the program bytes in place, then built.
bytes build(calctypes type, const bytes& program, const std::string& name = "A",
            const std::string& comment = "", unsigned char pad = 0,
            unsigned char typeid_ = 6, unsigned char version = 1, unsigned char flags = 0) {
  // The buffer must be exactly header + program + 2 checksum bytes, and the program has to be in
  // place before the call, since the checksum covers it.
  const unsigned h = calcheadersize(type);
  bytes image(h + program.size() + 2, 0);
  std::copy(program.begin(), program.end(), image.begin() + h);
  // A refusal is recorded but does not stop the test: the image still comes back, with just the
  // program bytes in it.
  EXPECT_TRUE(buildcalcfile(image, program.size(),
                            {type, comment, pad, typeid_, name, version, flags}));
  return image;
}

// Half-open range with no bounds check, so the caller must know that the image reaches offset to.
bytes slice(const bytes& b, std::size_t from, std::size_t to) {
  return bytes(b.begin() + from, b.begin() + to);
}

unsigned word(const bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

const bytes tail = {0x1A, 0x0A, 0x00};

}  // namespace

TEST(CalcFile, TypesAndHeaderSizes) {
  EXPECT_EQ(ti82, 1);
  EXPECT_EQ(ti83, 2);
  EXPECT_EQ(ti83plus, 3);
  EXPECT_EQ(calcheadersize(ti82), 72u);
  EXPECT_EQ(calcheadersize(ti83), 72u);
  EXPECT_EQ(calcheadersize(ti83plus), 74u);
  EXPECT_EQ(calcmaxprogram(ti82), 65518u);
  EXPECT_EQ(calcmaxprogram(ti83), 65518u);
  EXPECT_EQ(calcmaxprogram(ti83plus), 65516u);
}

TEST(CalcFile, ChecksumSumsHalfOpenRangeModulo65536) {
  bytes b = {1, 2, 3, 0xFF};
  EXPECT_EQ(calcchecksum(b, 0, 4), 1 + 2 + 3 + 0xFF);
  EXPECT_EQ(calcchecksum(b, 1, 3), 5);
  EXPECT_EQ(calcchecksum(b, 2, 2), 0);
  EXPECT_EQ(calcchecksum(b, 0, 100), 1 + 2 + 3 + 0xFF);  // clipped to the buffer
  // 300 bytes make 37 eight-byte steps and 4 single ones, so both summing loops run; the four-byte
  // buffer above reaches only the second.
  bytes big(300, 0xFF);                                     // 76500 wraps to 10964
  EXPECT_EQ(calcchecksum(big, 0, 300), 76500 % 65536);
}

TEST(CalcFile, EmptyFiles) {
  struct testcase { calctypes type; std::size_t size; const char* sig; unsigned datalen; };
  // With no program bytes the size is header + 2 (72 + 2 = 74), and the data length is header -
  // 55: 17, or 19 for the longer TI-83 Plus entry.
  for (const testcase& c : {testcase{ti82, 74, "**TI82**", 17}, testcase{ti83, 74, "**TI83**", 17},
                        testcase{ti83plus, 76, "**TI83F*", 19}}) {
    SCOPED_TRACE(c.sig);
    bytes f = build(c.type, {}, "");
    ASSERT_EQ(f.size(), c.size);
    EXPECT_EQ(slice(f, 0, 8), bytes(c.sig, c.sig + 8));
    EXPECT_EQ(slice(f, 8, 11), tail);
    EXPECT_EQ(word(f, 53), c.datalen);
    EXPECT_EQ(word(f, 55), c.type == ti83plus ? 13u : 11u);
    // The variable length counts the program length word too, so an empty program gives 2, not 0.
    EXPECT_EQ(word(f, 57), 2u);
    const unsigned h = calcheadersize(c.type);
    EXPECT_EQ(word(f, h - 4), 2u);
    EXPECT_EQ(word(f, h - 2), 0u);
    // Covered: the variable entry and the two zero bytes of the program length.
    unsigned expect = (c.type == ti83plus ? 13 : 11) + 2 + 6 + 2 + (c.type == ti83plus ? 1 : 0);
    EXPECT_EQ(word(f, h), expect);
    EXPECT_EQ(word(f, h), calcchecksum(f, 55, h));
  }
}

TEST(CalcFile, Ti83WorkedExampleAndTi82Twin) {
  bytes f = build(ti83, {0xC9}, "A", "any comment");
  ASSERT_EQ(f.size(), 75u);
  // Data length is 72 + 1 - 55 = 18 (0x12). The checksum is 11 + 3 + 6 + 0x41 + 3 + 1 + 0xC9 =
  // 290, stored as 0x22, 0x01.
  const bytes from53 = {0x12, 0x00, 0x0B, 0x00, 0x03, 0x00, 0x06, 0x41, 0, 0, 0, 0, 0, 0, 0,
                        0x03, 0x00, 0x01, 0x00, 0xC9, 0x22, 0x01};
  EXPECT_EQ(slice(f, 53, 75), from53);
  EXPECT_EQ(std::string(f.begin() + 11, f.begin() + 22), "any comment");

  bytes g = build(ti83, {0xC9}, "A", "another, longer comment text");
  EXPECT_EQ(slice(g, 53, 75), from53);  // the comment is not covered

  bytes t82 = build(ti82, {0xC9}, "A", "any comment");
  bytes expect82 = f;
  expect82[5] = '2';
  EXPECT_EQ(t82, expect82);
}

TEST(CalcFile, Ti83PlusWorkedExample) {
  bytes f = build(ti83plus, {0xC9}, "A", "", 0, 6, 1, 0);
  ASSERT_EQ(f.size(), 77u);
  EXPECT_EQ(slice(f, 0, 11),
            (bytes{'*', '*', 'T', 'I', '8', '3', 'F', '*', 0x1A, 0x0A, 0x00}));
  // Against the TI-83 bytes, the entry header length grows by 2 and the version adds 1, so the sum
  // goes from 290 to 293 (0x0125).
  const bytes from53 = {0x14, 0x00, 0x0D, 0x00, 0x03, 0x00, 0x06, 0x41, 0, 0, 0, 0, 0, 0, 0,
                        0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0xC9, 0x25, 0x01};
  EXPECT_EQ(slice(f, 53, 77), from53);
}

TEST(CalcFile, CommentIsPaddedWithThePadByte) {
  bytes f = build(ti82, {}, "A", "hello", 0x20);
  EXPECT_EQ(std::string(f.begin() + 11, f.begin() + 53), "hello" + std::string(37, ' '));
  bytes z = build(ti82, {}, "A", "hello", 0x00);
  EXPECT_EQ(std::string(z.begin() + 11, z.begin() + 53), "hello" + std::string(37, '\0'));
  std::string full(42, 'c');
  bytes x = build(ti82, {}, "A", full, 0x20);
  EXPECT_EQ(std::string(x.begin() + 11, x.begin() + 53), full);
  // The data length follows the comment directly at offset 53; 72 - 55 = 17 shows that a full
  // comment does not spill into it.
  EXPECT_EQ(word(x, 53), 17u);
}

TEST(CalcFile, EightByteNameHasNoTerminator) {
  bytes f = build(ti83, {0xC9}, "ABCDEFGH");
  EXPECT_EQ(std::string(f.begin() + 60, f.begin() + 68), "ABCDEFGH");
  EXPECT_EQ(f[68], 0x03);  // low byte of the repeated variable length
  bytes p = build(ti83plus, {0xC9}, "ABCDEFGH", "", 0, 6, 0x7E, 0x5A);
  EXPECT_EQ(std::string(p.begin() + 60, p.begin() + 68), "ABCDEFGH");
  EXPECT_EQ(p[68], 0x7E);  // the version
  EXPECT_EQ(p[69], 0x5A);  // the flags
  bytes seven = build(ti83, {0xC9}, "ABCDEFG");
  EXPECT_EQ(seven[67], 0x00);
}

TEST(CalcFile, VersionAndFlagsOnlyForTi83Plus) {
  bytes a = build(ti83, {0xC9}, "A", "", 0, 6, 1, 0);
  // In a TI-83 file offsets 68 and 69 hold the repeated variable length, so writing version and
  // flags there would damage it.
  bytes b = build(ti83, {0xC9}, "A", "", 0, 6, 0x55, 0x66);
  EXPECT_EQ(a, b);
}

TEST(CalcFile, ChecksumWraps) {
  bytes program(300, 0xFF);
  for (calctypes type : {ti82, ti83plus}) {
    bytes f = build(type, program);
    const unsigned h = calcheadersize(type);
    std::uint32_t sum = 0;
    for (std::size_t i = 55; i < h + 300; ++i) sum += f[i];
    // Guards the test itself: unless the plain sum passes 16 bits, the comparison below would not
    // show any wrapping.
    ASSERT_GT(sum, 65535u);
    EXPECT_EQ(word(f, h + 300), sum & 0xFFFF);
  }
}

TEST(CalcFile, EveryCoveredByteChangesTheChecksum) {
  bytes program = {0x21, 0x00, 0x00, 0xC9};
  bytes base = build(ti83plus, program, "PRG");
  const std::size_t end = 74 + program.size();
  for (std::size_t i = 55; i < end; ++i) {
    bytes changed = base;
    // Flipping the lowest bit moves the sum by exactly 1 up or down, which can't vanish modulo
    // 65536.
    changed[i] ^= 0x01;
    EXPECT_NE(calcchecksum(changed, 55, end), word(base, end)) << "offset " << i;
  }
  bytes t82 = build(ti82, program, "PRG");
  bytes t83 = build(ti83, program, "PRG");
  EXPECT_EQ(word(t82, 72 + 4), word(t83, 72 + 4));  // the signature is not covered
}

TEST(CalcFile, LimitsGiveDataLength65535) {
  for (calctypes type : {ti82, ti83, ti83plus}) {
    // For ti82, 72 + 65518 - 55 = 65535, the largest value the data length word can hold.
    const std::size_t n = calcmaxprogram(type);
    bytes f = build(type, bytes(n, 0x00), "MAX");
    EXPECT_EQ(f.size(), calcheadersize(type) + n + 2);
    EXPECT_EQ(f[53], 0xFF);
    EXPECT_EQ(f[54], 0xFF);
    EXPECT_EQ(word(f, 57), n + 2);
    EXPECT_EQ(word(f, calcheadersize(type) - 2), n);
  }
}

TEST(CalcFile, RefusesOutOfBoundsArgumentsAndLeavesTheBufferAlone) {
  struct testcase { const char* what; calctypes type; std::size_t n; std::size_t size;
                std::string comment; std::string name; };
  const std::vector<testcase> cases = {
      {"program too long, TI-82", ti82, 65519, 72 + 65519 + 2, "", "A"},
      {"program too long, TI-83", ti83, 65519, 72 + 65519 + 2, "", "A"},
      {"program too long, TI-83 Plus", ti83plus, 65517, 74 + 65517 + 2, "", "A"},
      {"comment of 43 bytes", ti83, 1, 75, std::string(43, 'c'), "A"},
      {"name of 9 bytes", ti83, 1, 75, "", "ABCDEFGHI"},
      {"buffer too small", ti83, 1, 74, "", "A"},
      {"buffer too large", ti83plus, 1, 78, "", "A"},
      {"unknown type", static_cast<calctypes>(0), 1, 75, "", "A"},
      {"unknown type 4", static_cast<calctypes>(4), 1, 75, "", "A"},
  };
  // Each row breaks one rule and keeps the rest valid; the oversized programs, for instance, get a
  // buffer of matching size, so the length limit is what refuses them.
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.what);
    bytes image(c.size, 0);
    // In a correctly sized buffer this is the last program byte, just ahead of the checksum. Being
    // nonzero, it also reveals a refusal that cleared the buffer.
    image[image.size() - 3] = 0xC9;
    const bytes before = image;
    EXPECT_FALSE(buildcalcfile(image, c.n, {c.type, c.comment, 0, 6, c.name, 1, 0}));
    EXPECT_EQ(image, before);
  }
}
