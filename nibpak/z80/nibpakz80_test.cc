// nibpak's Z80 decompressors, assembled with binutils-z80 and run on the
// z80ex emulator against what nibpak writes for the corpus.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runprog.h"

#ifdef NIBPAKZ80_NO_Z80EX

TEST(NibpakZ80, EmulatorLibraryIsInstalled) {
  KIT_REQUIRE(false, "libz80ex was not found when the build was configured; install the "
                     "Debian package libz80ex-dev");
}

#else

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include <unistd.h>

#include "z80harness.h"

using namespace nibpakz80;

namespace {

// Where everything goes in a run.  The routines' code is assembled at the
// address TI-83 Plus programs run from; the listing's bytes hold no
// addresses, so one assembled listing is loaded wherever a layout says.
constexpr uint16_t codeorg = 0x9D95;
constexpr unsigned interruptperiod = 2500;

struct layout {
  const char* name;
  uint16_t listing;      // the listing's pass-count byte
  uint16_t destpage;     // a page boundary where the output starts or ends
  bool destends;
  uint16_t scratchpage;  // the same for the scratch buffer
  bool scratchends;
  uint16_t tables;       // NIBPAK_TABLES, 512 bytes
};

// Every buffer starting on a page; every buffer ending on one, with the
// stream's map across a page boundary; the code area starting on a page.
const layout layouts[] = {
    {"buffers starting on pages", 0xA400, 0x4000, false, 0x6000, false, 0xC000},
    {"buffers ending on pages, map across one", 0xA3F1, 0x5000, true, 0x7000, true, 0x8E00},
    {"code area starting on a page", 0xAFEE, 0x0100, false, 0x9C00, true, 0xDE00},
};

const image& program(const routine& r, uint16_t tables) {
  static std::map<std::pair<std::string, uint16_t>, std::unique_ptr<image>> cache;
  auto& slot = cache[{r.name, r.usestables ? tables : 0}];
  if (!slot) slot.reset(new image(assemble(programsource(r, tables), codeorg)));
  return *slot;
}

// The stack a header promises: "N bytes of stack" (the pass wrapper: "N
// bytes of stack plus the one-pass routine's").
int headerstack(const std::string& file) {
  static const std::regex stackline("([0-9]+) bytes of stack");
  std::smatch m;
  std::string text = readtext(sourcedir() + "/" + file);
  if (!std::regex_search(text, m, stackline)) return -1;
  return std::stoi(m[1]);
}

// Fills memory with junk so that nothing can rely on zeroed RAM.
void fill(machine& m) {
  uint32_t s = 0x2468ACE1u;
  for (auto& b : m.mem) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(s >> 24);
  }
}

struct region {
  uint32_t from, to;  // [from, to)
};

// Every byte outside the allowed regions must be as it was.
void expectonlywritten(const machine& m, const std::array<uint8_t, 65536>& before,
                       const std::vector<region>& allowed, const std::string& what) {
  int bad = 0;
  for (uint32_t a = 0; a < 65536; ++a) {
    bool ok = false;
    for (const region& r : allowed) ok = ok || (a >= r.from && a < r.to);
    if (!ok && m.mem[a] != before[a]) {
      if (++bad <= 3) ADD_FAILURE() << what << ": wrote $" << std::hex << a;
    }
  }
  EXPECT_EQ(bad, 0) << what;
}

enum class mode { onepass, wrapper };

struct outcome {
  uint64_t tstates = 0;
  int stack = 0;  // bytes of stack the routine used below its return address
};

// Runs one routine on one listing and checks everything the header promises.
// `lst` is the listing assembled at 0 (or made by streamimage), `l` says
// its pass count and first pass size.
outcome runlisting(const routine& r, const image& lst, const listing& l,
                   const std::string& original, mode how, unsigned period, const layout& at,
                   const std::string& what0) {
  const std::string what = what0 + " [" + at.name + "]";
  const image& prog = program(r, at.tables);
  const uint16_t passesat = at.listing;
  EXPECT_EQ(lst.symbol("NIBPAKin_datPASSES"), 0) << what;
  EXPECT_EQ(lst.code.at(0), l.passes) << what;
  const size_t n = original.size();
  const uint16_t dest = static_cast<uint16_t>(at.destends ? at.destpage - n : at.destpage);
  const size_t scratchsize = l.pass1size > 0 ? static_cast<size_t>(l.pass1size) : 0;
  const uint16_t scratch =
      static_cast<uint16_t>(at.scratchends ? at.scratchpage - scratchsize : at.scratchpage);

  machine m;
  fill(m);
  m.load(codeorg, prog.code);
  m.load(passesat, lst.code);
  std::array<uint8_t, 65536> before = m.mem;

  regs in;
  in.af = 0x5A00;
  in.ix = 0x1357;
  in.iy = 0x2468;
  in.de = dest;
  in.bc = 0xBEEF;
  uint16_t entry;
  if (how == mode::onepass) {
    entry = prog.symbol(r.name);
    in.hl = static_cast<uint16_t>(passesat + 1);
  } else {
    entry = prog.symbol("nibpak_unpack");
    in.hl = passesat;
    in.bc = scratch;
  }
  runresult res = m.call(entry, in, period);
  outcome o;
  o.tstates = res.tstates;
  EXPECT_TRUE(res.returned) << what;
  if (!res.returned) return o;
  if (period > 0 && res.tstates > 20000) {
    EXPECT_GT(res.interrupts, 0u) << what;
  }
  EXPECT_EQ(res.sp, machine::stacktop) << what;
  o.stack = machine::stacktop - 2 - res.minsp;
  EXPECT_EQ(res.out.iy, in.iy) << what << ": IY changed";
  if (r.keepsix) {
    EXPECT_EQ(res.out.ix, in.ix) << what << ": IX changed";
  }
  if (r.keepsixh) {
    EXPECT_EQ(res.out.ix >> 8, in.ix >> 8) << what << ": IXH changed";
  }
  if (period == 0) {  // the interrupt handler scrambles the shadow set
    const regs sh = machine::shadowin();
    EXPECT_TRUE(res.shadow.af == sh.af && res.shadow.bc == sh.bc && res.shadow.de == sh.de &&
                res.shadow.hl == sh.hl)
        << what << ": a shadow register changed";
  }

  std::vector<region> allowed = {
      {dest, dest + static_cast<uint32_t>(n)},
      {codeorg, codeorg + static_cast<uint32_t>(prog.code.size())},  // its own code
      {machine::stacktop - 64u, machine::stacktop},
      {0x0010, 0x0011}, {0x0038, 0x0060}};  // return HALT, interrupt handler
  if (r.usestables) allowed.push_back({at.tables, at.tables + 512u});
  if (how == mode::wrapper && l.passes >= 2) {
    if (l.pass1size <= 0) {
      ADD_FAILURE() << what << ": nibpak did not report its first pass";
      return o;
    }
    allowed.push_back({scratch, scratch + static_cast<uint32_t>(scratchsize)});
  }

  if (how == mode::wrapper && l.passes == 0) {
    EXPECT_EQ(res.out.af & 1, 0) << what << ": carry should be clear for pass count 0";
    EXPECT_EQ(res.out.hl, passesat + 1) << what;
    expectonlywritten(m, before, {allowed[2], allowed[3], allowed[4]}, what);
    return o;
  }
  if (how == mode::wrapper) {
    EXPECT_EQ(res.out.af & 1, 1) << what << ": carry should be set";
    EXPECT_EQ(res.out.hl, dest) << what;
  } else {
    EXPECT_EQ(res.out.de, static_cast<uint16_t>(dest + n)) << what
        << ": DE should end past the output";
    if (r.returns_bc0) {
      EXPECT_EQ(res.out.bc, 0) << what << ": BC should be 0";
    }
  }
  std::string got;
  for (size_t i = 0; i < n; ++i) got += static_cast<char>(m.mem[static_cast<uint16_t>(dest + i)]);
  if (got != original) {
    size_t at = 0;
    while (at < n && got[at] == original[at]) ++at;
    char buf[64];
    snprintf(buf, sizeof buf, " (first difference at byte %zu: $%02X, not $%02X)", at,
             static_cast<uint8_t>(got[at]), static_cast<uint8_t>(original[at]));
    ADD_FAILURE() << what << ": output differs from the input" << buf;
  }
  expectonlywritten(m, before, allowed, what);
  return o;
}

// The stack used must stay within what the header promises.
void expectstack(const routine& r, mode how, int used, bool exact, const std::string& what) {
  int promised = headerstack(r.file);
  ASSERT_GE(promised, 0) << r.file << " states no stack depth";
  if (how == mode::wrapper) {
    int wrapper = headerstack("unpak_passes.z80");
    ASSERT_GE(wrapper, 0) << "unpak_passes.z80 states no stack depth";
    promised += wrapper;
  }
  if (exact) {
    EXPECT_EQ(used, promised) << what << ": the header promises another stack depth";
  } else {
    EXPECT_LE(used, promised) << what << ": more stack than the header promises";
  }
}

// Runs a routine on a stream given as bytes (a hand-made listing), in every
// layout, without and with interrupts.
void runstream(const routine& r, const bytes& stream, const std::string& expect,
               const std::string& what) {
  image lst = streamimage(stream);
  listing l;
  l.passes = 1;
  for (const layout& at : layouts)
    for (unsigned period : {0u, 300u})
      for (mode how : {mode::onepass, mode::wrapper}) {
        std::string w = what + (how == mode::wrapper ? " (wrapper, " : " (") + r.name + ")";
        outcome o = runlisting(r, lst, l, expect, how, period, at, w);
        expectstack(r, how, o.stack, false, w);
      }
}

bytes hexbytes(const std::string& hex) {
  bytes b;
  std::istringstream ss(hex);
  std::string w;
  while (ss >> w) b.push_back(static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
  return b;
}

const std::string letters36 = "abcdefghijklmnopabcdefghijklmnoqrstu";
const std::string header36 = "24 00 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F ";

}  // namespace

TEST(NibpakZ80, ToolchainIsInstalled) { KIT_REQUIRE_ASSEMBLER(); }

TEST(NibpakZ80, AssemblerTakesTheListingSyntax) {
  KIT_REQUIRE_ASSEMBLER();
  image im = assemble(
      "NIBPAKxPASSES: ;;NIBPAK data stream\n"
      "  .db 2 ;;number of passes of compressor.\n"
      "NIBPAKx: ;;NIBPAK data stream\n"
      "  .db $30, $00, $AB, $ff\n"
      "  .db 0b01010101\n",
      0x9D95);
  EXPECT_EQ(im.code, hexbytes("02 30 00 AB FF 55"));
  EXPECT_EQ(im.symbol("NIBPAKxPASSES"), 0x9D95);
  EXPECT_EQ(im.symbol("NIBPAKx"), 0x9D96);
}

TEST(NibpakZ80, CorpusIsTheGeneratedOne) {
  for (const corpusfile& f : makecorpus()) {
    std::string kept;
    ASSERT_NO_THROW(kept = readtext(corpusdir() + "/" + f.name)) << f.name;
    EXPECT_TRUE(kept == f.data) << f.name << " differs from what the generator makes";
  }
}

TEST(NibpakZ80, WorkedExamplesWithoutLiterals) {
  KIT_REQUIRE_ASSEMBLER();
  // ABRACADABRA and 48 bytes of ABAB... hold no literals: every type agrees.
  bytes abra = hexbytes("0B 00 41 42 52 44 43 41 41 41 41 41 41 41 41 41 41 01 20 40 30 12 0E");
  bytes ab = hexbytes("30 00 41 42 41 41 41 41 41 41 41 41 41 41 41 41 41");
  for (int i = 0; i < 24; ++i) ab.push_back(0x01);
  std::string abs;
  for (int i = 0; i < 48; ++i) abs += (i % 2 == 0) ? 'A' : 'B';
  for (const routine& r : routines()) {
    runstream(r, abra, "ABRACADABRA", "ABRACADABRA");
    runstream(r, ab, abs, "ABAB");
  }
}

TEST(NibpakZ80, WorkedExamplesWithLiterals) {
  KIT_REQUIRE_ASSEMBLER();
  const std::map<int, std::string> codes = {
      {0, "01 23 45 67 89 AB CD EF 70 01 23 45 67 89 AB CD EF 62 71 72 73 74 75"},
      {1, "01 23 45 67 89 AB CD EF 70 01 23 45 67 89 AB CD EF 71 F7 2F 73 F7 4F 75"},
      {2, "01 23 45 67 89 AB CD EF 70 01 23 45 67 89 AB CD EF 71 F3 72 73 74 75"}};
  for (const routine& r : routines())
    runstream(r, hexbytes(header36 + codes.at(r.cmpmode)), letters36, "36 letters");
}

TEST(NibpakZ80, LengthFieldZeroWritesNothing) {
  KIT_REQUIRE_ASSEMBLER();
  bytes empty(17, 0);
  for (const routine& r : routines()) runstream(r, empty, "", "empty stream");
}

TEST(NibpakZ80, AlignedRunsOfSixteenAtBothNibbles) {
  KIT_REQUIRE_ASSEMBLER();
  // 16 literals after an even number of ranks: FF and 16 whole bytes; after
  // an odd number: F, one literal, then F E and 15 bytes.
  std::string lits;
  for (int i = 0; i < 16; ++i) lits += static_cast<char>(0xA0 + i);
  // Even: "ab" + 16 literals + "c"; odd: "a" + 16 literals + "b".
  bytes even = hexbytes("13 00 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 01 FF");
  for (int i = 0; i < 16; ++i) even.push_back(static_cast<uint8_t>(0xA0 + i));
  even.push_back(0x2E);
  bytes odd = hexbytes("12 00 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 0F A0 FE");
  for (int i = 1; i < 16; ++i) odd.push_back(static_cast<uint8_t>(0xA0 + i));
  odd.push_back(0x1E);
  for (const routine& r : routines()) {
    if (r.cmpmode != 2) continue;
    runstream(r, even, "ab" + lits + "c", "run of 16 at a high nibble");
    runstream(r, odd, "a" + lits + "b", "run of 16 at a low nibble");
  }
}

TEST(NibpakZ80, HarnessEncoderWritesNibpaksStreams) {
  KIT_REQUIRE_ASSEMBLER();
  ASSERT_EQ(access(nibpakprogram().c_str(), X_OK), 0) << nibpakprogram() << " is not built";
  EXPECT_EQ(encodestream("ABRACADABRA", 2),
            hexbytes("0B 00 41 42 52 44 43 41 41 41 41 41 41 41 41 41 41 01 20 40 30 12 0E"));
  EXPECT_EQ(encodestream(letters36, 0),
            hexbytes(header36 + "01 23 45 67 89 AB CD EF 70 01 23 45 67 89 AB CD EF 62 71 72 "
                                "73 74 75"));
  EXPECT_EQ(encodestream("", 1), bytes(17, 0));
  int compared = 0;
  for (const corpusfile& f : keptcorpus())
    for (int cmpmode = 0; cmpmode < 3; ++cmpmode) {
      listing l = runnibpak(f.data, cmpmode, true);
      if (l.passes != 1) continue;
      image im = assemble(rewritebinary(l.text), 0);
      bytes listed(im.code.begin() + 1, im.code.end());
      EXPECT_EQ(encodestream(f.data, cmpmode), listed) << f.name << ", type " << cmpmode;
      ++compared;
    }
  EXPECT_GE(compared, 30);
}

// Data no routine was written against: random lengths, alphabets, skews and
// literal groups, encoded by the harness, through every routine in turn,
// each layout and interrupts firing.
TEST(NibpakZ80, RandomDataThroughEveryRoutine) {
  KIT_REQUIRE_ASSEMBLER();
  uint32_t s = 0x9E3779B9u;
  auto next = [&s]() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  for (int round = 0; round < 80; ++round) {
    size_t n = round < 4 ? static_cast<size_t>(round) : next() % (round % 3 == 0 ? 5121 : 700);
    uint32_t symbols = 1 + next() % (round % 4 == 0 ? 256 : 40);
    uint32_t literalchance = next() % 5;  // in eighths: groups of rare values
    uint8_t base = static_cast<uint8_t>(next());
    std::string data;
    while (data.size() < n) {
      if (next() % 8 < literalchance) {
        size_t len = 1 + next() % 24;
        for (size_t k = 0; k < len && data.size() < n; ++k)
          data += static_cast<char>(next());
      } else {
        uint32_t v = next() % symbols;
        v = v * (next() % symbols) / symbols;  // skewed towards small ranks
        data += static_cast<char>(base + v * 5);
      }
    }
    for (size_t i = 0; i < routines().size(); ++i) {
      const routine& r = routines()[i];
      listing l;
      l.passes = 1;
      image lst = streamimage(encodestream(data, r.cmpmode));
      const layout& at = layouts[(round + i) % (sizeof layouts / sizeof layouts[0])];
      std::string what = r.name + " on random data " + std::to_string(round) + " (" +
                         std::to_string(n) + " bytes)";
      outcome o = runlisting(r, lst, l, data, mode::onepass, interruptperiod, at, what);
      expectstack(r, mode::onepass, o.stack, false, what);
    }
  }
}

// Every routine on nibpak's own listings of the whole corpus, one pass and
// all passes, with interrupts firing.
class NibpakZ80Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(NibpakZ80Corpus, DecodesNibpakListings) {
  KIT_REQUIRE_ASSEMBLER();
  ASSERT_EQ(access(nibpakprogram().c_str(), X_OK), 0) << nibpakprogram() << " is not built";
  const routine& r = findroutine(GetParam());
  int onepasses = 0, multipasses = 0, uncompressed = 0;
  int onestack = 0, allstack = 0;
  for (const corpusfile& f : keptcorpus()) {
    std::string what = r.name + " on " + f.name;
    listing one = runnibpak(f.data, r.cmpmode, true);
    listing all = runnibpak(f.data, r.cmpmode, false);
    image oneimage = assemble(rewritebinary(one.text), 0);
    image allimage = assemble(rewritebinary(all.text), 0);
    for (const layout& at : layouts) {
      if (one.passes == 1) {
        outcome o = runlisting(r, oneimage, one, f.data, mode::onepass, interruptperiod, at,
                               what + ", one pass");
        onestack = std::max(onestack, o.stack);
      }
      outcome o = runlisting(r, allimage, all, f.data, mode::wrapper, interruptperiod, at,
                             what + ", all passes");
      allstack = std::max(allstack, o.stack);
    }
    if (one.passes == 1) ++onepasses;
    if (all.passes >= 2) ++multipasses;
    if (all.passes == 0) ++uncompressed;
  }
  // Over the whole corpus the deepest point is the one the header states.
  expectstack(r, mode::onepass, onestack, true, r.name + ", one pass");
  expectstack(r, mode::wrapper, allstack, true, r.name + ", all passes");
  // The corpus must exercise one pass, many passes and pass count 0.
  EXPECT_GE(onepasses, 10);
  EXPECT_GE(multipasses, 3);
  EXPECT_GE(uncompressed, 2);
}

INSTANTIATE_TEST_SUITE_P(Routines, NibpakZ80Corpus,
                         ::testing::Values("unpak_aligned_small", "unpak_aligned_fast",
                                           "unpak_nas", "unpak_nas_fast", "unpak_naa",
                                           "unpak_naa_fast"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

TEST(NibpakZ80, AllRoutinesAssembleIntoOneProgram) {
  KIT_REQUIRE_ASSEMBLER();
  // A program may include several routines: their labels must not clash.
  std::string source = "NIBPAK_TABLES .equ $C000\nnibpak_pass .equ unpak_aligned_small\n";
  for (const routine& r : routines()) source += readtext(sourcedir() + "/" + r.file);
  source += readtext(sourcedir() + "/unpak_passes.z80");
  image im;
  ASSERT_NO_THROW(im = assemble(source, codeorg));
  for (const routine& r : routines()) EXPECT_NO_THROW(im.symbol(r.name)) << r.name;
}

TEST(NibpakZ80, HeaderStatesTheRealSize) {
  KIT_REQUIRE_ASSEMBLER();
  static const std::regex sizeline(";\\s*Size:\\s*([0-9]+) bytes");
  auto check = [](const std::string& file, const std::string& from, const std::string& to,
                  const std::string& source) {
    image im = assemble(source + "\nend_of_routine:\n", 0x9D95);
    std::smatch m;
    std::string text = readtext(sourcedir() + "/" + file);
    ASSERT_TRUE(std::regex_search(text, m, sizeline)) << file << " has no Size line";
    uint16_t start = im.symbol(from), end = im.symbol(to);
    EXPECT_EQ(end - start, std::stoi(m[1])) << file;
  };
  for (const routine& r : routines())
    check(r.file, r.name, "end_of_routine",
          (r.usestables ? std::string("NIBPAK_TABLES .equ $C000\n") : std::string()) +
              readtext(sourcedir() + "/" + r.file));
  check("unpak_passes.z80", "nibpak_unpack", "end_of_routine",
        "nibpak_pass .equ $9000\n" + readtext(sourcedir() + "/unpak_passes.z80"));
}

#endif
