// nibpak's listing through the real assembler: the assembled bytes must be
// the pass-count byte followed by exactly the bytes nibpak.bin holds, with
// the pass-count label on the first byte and the data label on the second,
// for the listing file (LF line ends) and for standard output (CR LF).
#include <stdexcept>

#include <gtest/gtest.h>

#include "toolchain.h"

using testsupport::run;
using testsupport::show;
using toolchain::assemble;
using toolchain::rewritebinary;

namespace {

// The label part nibpak makes of its input argument.
std::string dataname(const std::string& arg) {
  std::string n = arg;
  for (char& c : n) {
    unsigned char u = static_cast<unsigned char>(c);
    bool alnum = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
    if (!alnum) c = '_';
  }
  return n;
}

int passlines(const std::string& err) {
  int n = 0;
  for (size_t at = 0; (at = err.find("Pass ", at)) != std::string::npos; at += 5) {
    if (at == 0 || err[at - 1] == '\n') ++n;
  }
  return n;
}

// Text over a small vocabulary: about 25 values, so literals in every type.
std::string wordtext(size_t n) {
  static const char* words[] = {"LDA", "ld", "(hl)", "jp", "Z,", "call", "RET", "nop",
                                "push", "pop", "bc", "de", "xor", "a", "djnz", "loop"};
  std::string s;
  unsigned x = 12345;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 16];
    s += (x >> 8) % 5 == 0 ? "\n" : " ";
  }
  s.resize(n);
  return s;
}

// One decoding of a nibble stream in the given type (0 Non Aligned
// Advanced, 1 Non Aligned Simple, 2 Aligned): what the calculator's
// decompressor does with the assembled bytes.
std::string decode(const std::string& stream, int type) {
  if (stream.size() < 17) return "<short stream>";
  auto at = [&](size_t i) { return static_cast<unsigned char>(stream[i]); };
  const size_t n = at(0) | (at(1) << 8);
  size_t pos = 0;  // nibble position in the code area
  auto nibble = [&]() -> int {
    size_t byte = 17 + pos / 2;
    if (byte >= stream.size()) throw std::out_of_range("stream ends early");
    int v = pos % 2 == 0 ? at(byte) >> 4 : at(byte) & 15;
    ++pos;
    return v;
  };
  auto twonibbles = [&]() { int hi = nibble(); return static_cast<char>((hi << 4) | nibble()); };
  std::string out;
  try {
    while (out.size() < n) {
      const bool odd = pos % 2 == 1;
      int c = nibble();
      if (c < 15) {
        out += stream[2 + c];
      } else if (type == 1) {
        out += twonibbles();
      } else if (type == 0) {
        char b = twonibbles();
        size_t r = 0;
        while (r < 15 && stream[2 + r] != b) ++r;
        if (r == 15) {
          out += b;
        } else {
          for (size_t i = 0; i < r + 4; ++i) out += twonibbles();
        }
      } else {
        size_t count = 1;
        if (!odd) count = static_cast<size_t>(nibble()) + 1;
        for (size_t i = 0; i < count; ++i) out += twonibbles();
      }
    }
  } catch (const std::out_of_range&) {
    return "<stream ends early>";
  }
  return out;
}

// The compression type an option word selects (the last digit wins).
int cmptype(const std::string& flags) {
  int type = 2;
  for (char c : flags) {
    if (c >= '1' && c <= '3') type = c - '1';
  }
  return type;
}

struct testcase {
  std::string label;
  std::string data;
  std::string flags;    // option word, "" for none
  std::string inname;   // the input argument
  bool tostdout;        // listing on standard output instead of a file
};

void checkcase(const testcase& c) {
  SCOPED_TRACE(c.label + (c.tostdout ? " (standard output)" : " (listing file)"));
  std::vector<std::string> args;
  if (!c.flags.empty()) args.push_back(c.flags);
  args.push_back(c.inname);
  if (!c.tostdout) args.push_back("out.asm");
  auto r = run("nibpak", args, "", {{c.inname, c.data}});
  ASSERT_EQ(r.files.count("nibpak.bin"), 1u) << r.err;
  const std::string listing = c.tostdout ? r.out : r.files["out.asm"];
  if (!c.tostdout) {
    EXPECT_EQ(listing.find('\r'), std::string::npos) << "the listing file ends lines with LF";
  }
  const int passes = passlines(r.err);
  const std::string expect = std::string(1, static_cast<char>(passes)) + r.files["nibpak.bin"];
  auto a = assemble(rewritebinary(listing));
  ASSERT_TRUE(a.ok) << a.messages << "\n" << listing;
  EXPECT_EQ(a.messages, "");
  EXPECT_EQ(a.bytes, expect) << show(a.bytes) << "\nwanted " << show(expect);
  // Decoding the assembled stream as often as its first byte says gives
  // back the input (its first 5120 bytes).
  if (!a.bytes.empty()) {
    std::string data = a.bytes.substr(1);
    for (int p = 0; p < static_cast<unsigned char>(a.bytes[0]); ++p) {
      data = decode(data, cmptype(c.flags));
    }
    EXPECT_EQ(data, c.data.substr(0, 5120)) << "the assembled stream does not decode to the input";
  }
  const std::string name = dataname(c.inname);
  EXPECT_EQ(a.labels, (std::map<std::string, unsigned>{{"NIBPAK" + name + "PASSES", 0},
                                                         {"NIBPAK" + name, 1}}));
}

}  // namespace

TEST(NibpakAssembled, ListingFileAndStandardOutputGiveTheRawBytes) {
  REQUIRE_ASSEMBLER();
  REQUIRE_KIT_PROGRAM("nibpak");
  std::string ab;
  for (int i = 0; i < 24; ++i) ab += "AB";
  std::string big = wordtext(5200);  // over 5120: only the first 5120 are used
  const std::vector<testcase> cases = {
      {"AB alternating, passes until no gain", ab, "-b", "ab.dat", false},
      {"AB alternating, single pass", ab, "-sb", "ab.dat", false},
      {"text, Non Aligned Advanced", wordtext(2000), "-b1", "src.txt", false},
      {"text, Non Aligned Simple", wordtext(2000), "-b2", "src.txt", false},
      {"text, Aligned", wordtext(2000), "-b3", "src.txt", false},
      {"text, single pass, advanced", wordtext(700), "-s1b", "x", false},
      {"long input", big, "-b", "big.bin", false},
  };
  for (const testcase& c : cases) {
    checkcase(c);
    testcase out = c;
    out.tostdout = true;
    checkcase(out);
  }
}

TEST(NibpakAssembled, DataThatDoesNotCompressAndOddNames) {
  REQUIRE_ASSEMBLER();
  REQUIRE_KIT_PROGRAM("nibpak");
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += static_cast<char>(i * 17);
  const std::vector<testcase> cases = {
      // The input itself with pass count 0; 16 bytes end on a full line.
      {"sixteen distinct bytes", sixteen, "-b", "s.bin", false},
      {"ABRACADABRA", "ABRACADABRA", "-b1", "abra", false},
      {"empty input", "", "-b", "empty.bin", false},
      // Names arrive as letters, digits and "_" only, so they always assemble.
      {"DOS path as name", "ABABABABABABABABABABABABABABABABABABAB", "-b", "C:\\DATA\\LEVEL1.BIN", false},
      {"bytes above 0x7F in the name", "ABABABABABABABABABABABABABABABABABABAB", "-b",
       "donn\xC3\xA9" "es.bin", false},
      {"name starting with a digit", "ABABABABABABABABABABABABABABABABABABAB", "-b", "1st", false},
  };
  for (const testcase& c : cases) checkcase(c);
}

TEST(NibpakAssembled, EmptyNameFromThePromptGivesTheFixedLabels) {
  REQUIRE_ASSEMBLER();
  REQUIRE_KIT_PROGRAM("nibpak");
  std::string ab;
  for (int i = 0; i < 24; ++i) ab += "AB";
  auto r = run("nibpak", {"-vb", "ab.dat", "out.asm"}, "\n", {{"ab.dat", ab}});
  auto a = assemble(rewritebinary(r.files["out.asm"]));
  ASSERT_TRUE(a.ok) << a.messages;
  EXPECT_EQ(a.bytes, std::string(1, static_cast<char>(passlines(r.err))) + r.files["nibpak.bin"]);
  EXPECT_EQ(a.labels, (std::map<std::string, unsigned>{{"NIBPAKPASSES", 0}, {"NIBPAK", 1}}));
}

// The listing on standard output shares it with nibpak's other messages;
// when one of them is there, the text is no longer a listing the assembler
// takes. Users write the listing to a file in that case.
TEST(NibpakAssembled, StandardOutputWithAMessageIsNotAListing) {
  REQUIRE_ASSEMBLER();
  REQUIRE_KIT_PROGRAM("nibpak");
  auto r = run("nibpak", {"abra"}, "", {{"abra", "ABRACADABRA"}});
  ASSERT_NE(r.out.find("Input data did not compress."), std::string::npos) << show(r.out);
  auto a = assemble(rewritebinary(r.out));
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.messages.find("Error"), std::string::npos) << a.messages;
}
