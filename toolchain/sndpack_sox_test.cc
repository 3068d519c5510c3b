// sndpack on WAV files made by sox, its listing through the real assembler:
// the assembled bytes must be the 16-bit count of packed bytes and the packed
// bytes themselves, bit 7 of every sample byte after the first 60, eight to a
// byte, first sample in the top bit.
#include <gtest/gtest.h>

#include "toolchain.h"

using testsupport::run;
using testsupport::show;
using toolchain::assemble;
using toolchain::rewritebinary;
using toolchain::le16;
using toolchain::shell;

namespace {

// A WAV file made by sox from the given effect chain.
std::string soxwav(const std::string& format, const std::string& effects) {
  // -D: no dither, so silence stays exactly 0x80.
  auto r = shell("sox -D -n " + format + " -t wav out.wav " + effects);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.files["out.wav"];
}

// What the listing must assemble to, worked out from the file's bytes.
std::string packed(const std::string& wav) {
  const size_t samples = wav.size() >= 60 ? wav.size() - 60 : 0;
  const size_t count = samples / 8;
  std::string out = le16(static_cast<unsigned>(count));
  for (size_t k = 0; k < count; ++k) {
    unsigned b = 0;
    for (size_t i = 0; i < 8; ++i) {
      b = (b << 1) | ((static_cast<unsigned char>(wav[60 + 8 * k + i]) & 0x80) ? 1 : 0);
    }
    out += static_cast<char>(b);
  }
  return out;
}

const char* nofinallineend =
    "listing.s: Assembler messages:\n"
    "listing.s: Warning: end of file not at end of a line; newline inserted\n";

}  // namespace

TEST(SndpackWithSox, ListingsAssembleToCountAndPackedSamples) {
  REQUIRE_ASSEMBLER();
  KIT_REQUIRE_PROGRAM("sox", "sox");
  REQUIRE_KIT_PROGRAM("sndpack");
  const std::string u8mono = "-r 8000 -b 8 -e unsigned-integer -c 1";
  struct testcase { std::string label; std::string typed; std::string wavfile; std::string wav; };
  const std::vector<testcase> cases = {
      {"8-bit mono 8000 Hz sine", "sine.wav", "sine.wav", soxwav(u8mono, "synth 0.05 sine 440")},
      {"8-bit mono 22050 Hz sine", "hi.wav", "hi.wav",
       soxwav("-r 22050 -b 8 -e unsigned-integer -c 1", "synth 0.1 sine 1000")},
      {"16-bit stereo, taken byte by byte", "st.wav", "st.wav",
       soxwav("-r 11025 -b 16 -e signed-integer -c 2", "synth 0.05 sine 300 sine 500")},
      // 8-bit silence is 0x80 throughout: every bit set.
      {"8-bit silence", "quiet.wav", "quiet.wav", soxwav(u8mono, "trim 0 0.02")},
      {"square wave, name typed without extension", "boom", "boom.WAV",
       soxwav(u8mono, "synth 0.03 square 200")},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_GT(c.wav.size(), 68u);
    auto r = run("sndpack", {}, c.typed + "\n", {{c.wavfile, c.wav}});
    const std::string asmname = c.typed.find('.') == std::string::npos
                                    ? c.typed + ".ASM"
                                    : c.typed.substr(0, c.typed.size() - 4) + ".ASM";
    ASSERT_EQ(r.files.count(asmname), 1u) << show(r.out);
    auto a = assemble(rewritebinary(r.files[asmname]));
    ASSERT_TRUE(a.ok) << a.messages;
    EXPECT_EQ(a.messages, nofinallineend);
    const std::string want = packed(c.wav);
    EXPECT_EQ(a.bytes, want) << show(a.bytes) << "\nwanted " << show(want);
    EXPECT_EQ(a.labels, (std::map<std::string, unsigned>{{"S_" + c.wavfile, 0}}));
  }
  // Silence packs to 0xFF bytes only.
  const std::string quiet = packed(cases[3].wav);
  EXPECT_EQ(quiet.substr(2), std::string(quiet.size() - 2, '\xFF'));
}

TEST(SndpackWithSox, NoPackedBytesEndsWithTheCountLine) {
  REQUIRE_ASSEMBLER();
  REQUIRE_KIT_PROGRAM("sndpack");
  // 60 to 67 bytes: count 0, and the listing ends with a line end.
  auto r = run("sndpack", {}, "tiny.wav\n", {{"tiny.wav", std::string(67, '\x80')}});
  auto a = assemble(rewritebinary(r.files["tiny.ASM"]));
  ASSERT_TRUE(a.ok) << a.messages;
  EXPECT_EQ(a.messages, "");
  EXPECT_EQ(a.bytes, le16(0));
}

// The count line is a 16-bit .dw: a sound of more than 65535 packed bytes is
// listed in full, but the assembler keeps only the count's low 16 bits and
// says so.
TEST(SndpackWithSox, CountAbove65535OverflowsTheWord) {
  REQUIRE_ASSEMBLER();
  KIT_REQUIRE_PROGRAM("sox", "sox");
  REQUIRE_KIT_PROGRAM("sndpack");
  const std::string wav = soxwav("-r 8000 -b 8 -e unsigned-integer -c 1", "synth 66 sine 440");
  const size_t count = (wav.size() - 60) / 8;
  ASSERT_GT(count, 65535u);
  auto r = run("sndpack", {}, "long.wav\n", {{"long.wav", wav}});
  auto a = assemble(rewritebinary(r.files["long.ASM"]));
  ASSERT_TRUE(a.ok) << a.messages;
  EXPECT_NE(a.messages.find("Warning: 16-bit overflow (+" + std::to_string(count) + ")"),
            std::string::npos) << a.messages;
  EXPECT_EQ(a.bytes, packed(wav));  // le16 keeps the low 16 bits too
}

// A typed path puts a "/" into the label, which the assembler refuses.
TEST(SndpackWithSox, LabelFromATypedPathIsNotAnAssemblerSymbol) {
  REQUIRE_ASSEMBLER();
  REQUIRE_KIT_PROGRAM("sndpack");
  auto r = run("sndpack", {}, "snd/boom.wav\n", {{"snd/boom.wav", std::string(76, '\xFF')}});
  ASSERT_EQ(r.files.count("snd/boom.ASM"), 1u) << show(r.out);
  EXPECT_EQ(r.files["snd/boom.ASM"].rfind("S_snd/boom.wav:\r\n", 0), 0u);
  auto a = assemble(rewritebinary(r.files["snd/boom.ASM"]));
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.messages.find("Error"), std::string::npos) << a.messages;
}
