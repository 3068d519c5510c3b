/*
 * Builds Z80 decompressor programs, makes compressed streams for them and runs them on an emulated
 * CPU that counts T-states. Source text goes through programsource and assemble into an image; a
 * stream comes either from the built nibpak through runnibpak, as a listing to assemble, or from
 * encodestream and streamimage, which need no outside program. Images are loaded into a machine's
 * mem, and call runs a routine there and reports its registers, stack depth and time. Memory
 * carries over from one call to the next, while the registers are set afresh. The corpus functions
 * draw from one seeded generator, so the order of draws decides the bytes.
 */
#include "z80harness.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <utility>

extern "C" {
#include <z80ex/z80ex.h>
}

#ifndef NIBPAKZ80_SOURCE_DIR
#error "NIBPAKZ80_SOURCE_DIR must name nibpak/z80 in the source tree"
#endif

#include "assembler.h"
#include "support.h"

namespace nibpakz80 {

// ---- files ------------------------------------------------------------------

std::string sourcedir() { return NIBPAKZ80_SOURCE_DIR; }
std::string corpusdir() { return sourcedir() + "/corpus"; }

// Binary mode keeps NUL and CR bytes, so this also serves for compressed or random data. An empty
// file yields an empty string: the copy then sets the fail bit of ss, not of in, and str() still
// works.
std::string readtext(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writebytes(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing before the test flushes the buffer, so a full disk shows up here as a failure and not
  // silently in the destructor.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

// Single-quotes a word for /bin/sh.
std::string quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and the quoting reopened: it's becomes 'it'\''s'.
    if (c == '\'') r += "'\\''";
    else r += c;
  }
  return r + "'";
}

// Runs a shell command; its status (or -1 when it did not exit normally).
int shell(const std::string& cmd) {
  // system() returns a wait status, not an exit code: exit code 3 has to be unpacked with
  // WEXITSTATUS, and a shell killed by a signal has no code at all.
  int st = std::system(cmd.c_str());
  if (st == -1 || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

}  // namespace

// ---- routines ---------------------------------------------------------------

const std::vector<routine>& routines() {
  // The values after the file name are cmpmode, keepsix, keepsixh, usestables and returns_bc0, in
  // the order the struct declares them. The vector is static, so the references findroutine hands
  // out stay valid for the whole run.
  static const std::vector<routine> all = {
      {"unpak_aligned_small", "unpak_aligned_small.z80", 2, true, true, false, true},
      {"unpak_aligned_fast", "unpak_aligned_fast.z80", 2, false, true, true, false},
      {"unpak_nas", "unpak_nas.z80", 1, true, true, false, true},
      {"unpak_nas_fast", "unpak_nas_fast.z80", 1, false, true, true, false},
      {"unpak_naa", "unpak_naa.z80", 0, false, false, false, true},
      {"unpak_naa_fast", "unpak_naa_fast.z80", 0, false, true, true, false},
  };
  return all;
}

const routine& findroutine(const std::string& name) {
  for (const routine& r : routines())
    if (r.name == name) return r;
  throw std::runtime_error("no routine " + name);
}

// ---- assembler --------------------------------------------------------------

uint16_t image::symbol(const std::string& name) const {
  // find is used because operator[] would add a missing name with address 0, and a misspelt label
  // would then look like a real one.
  auto it = symbols.find(name);
  if (it == symbols.end()) throw std::runtime_error("no symbol " + name);
  return it->second;
}

image assemble(const std::string& source, uint16_t origin) {
  const testsupport::assembled a = testsupport::assemble(source, origin);
  if (!a.ok) throw std::runtime_error("assembling failed:\n" + a.messages);
  image im;
  im.origin = origin;
  im.code.assign(a.bytes.begin(), a.bytes.end());
  // Addresses are cut to 16 bits, the width of the Z80's address space.
  for (const auto& [name, address] : a.labels) im.symbols[name] = static_cast<uint16_t>(address);
  return im;
}

// Puts the equates in front of the routine and the pass wrapper. nibpak_pass becomes another name
// for the chosen routine's entry label, so the same wrapper text serves every routine. With tables
// at 0x8000 the first line reads NIBPAK_TABLES .equ $8000; a routine without tables gets no such
// line.
std::string programsource(const routine& r, uint16_t tables) {
  char eq[64];
  snprintf(eq, sizeof eq, "NIBPAK_TABLES .equ $%04X\n", tables);
  std::string s = r.usestables ? std::string(eq) : std::string();
  s += "nibpak_pass .equ " + r.name + "\n";
  s += readtext(sourcedir() + "/" + r.file);
  s += readtext(sourcedir() + "/unpak_passes.z80");
  return s;
}

// ---- nibpak -----------------------------------------------------------------

std::string nibpakprogram() { return testsupport::program("nibpak"); }

listing runnibpak(const std::string& data, int cmpmode, bool onepass) {
  if (access(nibpakprogram().c_str(), X_OK) != 0)
    throw std::runtime_error(nibpakprogram() + " is not built");
  testsupport::tempdir d;
  writebytes(d.file("in.dat"), data);
  // cmpmode counts from 0 and the option from 1, so cmpmode 2 with one pass gives -3s.
  std::string flags = "-" + std::to_string(cmpmode + 1) + (onepass ? "s" : "");
  // The cd lets the input be named plainly in.dat, from which the listing's labels are formed.
  // Because of the && a failed cd also ends in a nonzero status, and both output streams land in
  // files of the same directory.
  std::string cmd = "cd " + quote(d.path()) + " && " + quote(nibpakprogram()) + " " +
                    flags + " in.dat out.lst >stdout 2>stderr </dev/null";
  int st = shell(cmd);
  if (st != 0) throw std::runtime_error("nibpak " + flags + " failed with status " +
                                        std::to_string(st));
  listing l;
  l.text = readtext(d.file("out.lst"));
  l.err = readtext(d.file("stderr"));
  std::smatch m;
  static const std::regex passes("\\.db ([0-9]+) ;;number of passes");
  // The match results point into l.text, so that string must stay unchanged until the number has
  // been taken out of m.
  if (!std::regex_search(l.text, m, passes))
    throw std::runtime_error("listing without a pass-count line");
  l.passes = std::stoi(m[1]);
  static const std::regex pass1("Pass 1: Compressed [0-9]+ to ([0-9]+)");
  // A missing message is no error here: pass1size then keeps its -1.
  if (std::regex_search(l.err, m, pass1)) l.pass1size = std::stoi(m[1]);
  return l;
}

// ---- the encoder ------------------------------------------------------------

bytes encodestream(const std::string& data, int cmpmode) {
  // Rank the values: an exchange sort by count from value order, exactly as
  // nibpak does it, since the order of equal counts decides the map.
  uint8_t item[256];
  int count[256] = {};
  for (int k = 0; k < 256; ++k) item[k] = static_cast<uint8_t>(k);
  for (char c : data) ++count[static_cast<uint8_t>(c)];
  // The swap needs a strictly smaller count, yet the sort is not stable. Values 0, 1 and 2 with
  // counts 1, 1 and 2 come out as 2, 1, 0, because 2 changes places with 0 and jumps over 1. A
  // stable library sort would give 2, 0, 1 and so a different map.
  for (int i = 0; i < 255; ++i)
    for (int j = i + 1; j < 256; ++j)
      if (count[i] < count[j]) {
        std::swap(count[i], count[j]);
        std::swap(item[i], item[j]);
      }
  // The inverse of item: from a byte value to its place in the ranking.
  int rank[256];
  for (int r = 0; r < 256; ++r) rank[item[r]] = r;

  // The header is the unpacked size, low byte first, in 16 bits, so data must not exceed 65535
  // bytes. The map of 15 values follows, which makes 17 bytes before the first nibble.
  bytes out = {static_cast<uint8_t>(data.size() & 0xFF), static_cast<uint8_t>(data.size() >> 8)};
  // Map slots without a value that occurs are filled with the commonest one. For empty data no
  // swap takes place, item[0] is 0, and the whole stream is 17 zero bytes.
  for (int r = 0; r < 15; ++r) out.push_back(count[r] > 0 ? item[r] : item[0]);
  long nibbles = 0;
  // Packs nibbles high half first: 15 and then 3 store 0xF0 and turn it into 0xF3. n must be below
  // 16, or the OR would spoil the half already written.
  auto nibble = [&](unsigned n) {
    if (nibbles % 2 == 0) out.push_back(static_cast<uint8_t>(n << 4));
    else out.back() = static_cast<uint8_t>(out.back() | n);
    ++nibbles;
  };
  auto literal = [&](uint8_t v) {
    nibble(v >> 4);
    nibble(v & 15);
  };
  // Bytes ranked 15 or lower in frequency, which have no nibble of their own, collect here until
  // flush can choose how to write the group.
  std::vector<uint8_t> waiting;
  auto flush = [&]() {
    size_t k = waiting.size(), i = 0;
    if (k == 0) return;
    if (cmpmode == 2) {
      // At an odd position the first literal goes out alone as three nibbles, which brings the
      // position back to even. The escape 15 and the count then share one byte and the remaining
      // literals are whole bytes. Three waiting bytes at an odd position thus become 15, the first
      // byte, 15, 1 and the other two.
      if (nibbles % 2 == 1) {
        nibble(15);
        literal(waiting[0]);
        i = 1;
      }
      if (k > i) {
        nibble(15);
        // The count is stored less one, so one nibble covers groups of 1 to 16.
        nibble(static_cast<unsigned>(k - i - 1));
        for (; i < k; ++i) literal(waiting[i]);
      }
    } else if (cmpmode == 1 || k <= 3) {
      for (uint8_t v : waiting) {
        nibble(15);
        literal(v);
      }
    } else {
      nibble(15);
      // The group length is written as a mapped value, rank 0 for 4 bytes up to rank 14 for 18. A
      // mapped value is never escaped as a literal, so it can't be mistaken for one. No filler
      // slot gets in the way: if anything waits, at least 16 values occur and all 15 slots hold
      // their own value.
      literal(item[k - 4]);
      for (uint8_t v : waiting) literal(v);
    }
    waiting.clear();
  };
  for (char c : data) {
    int r = rank[static_cast<uint8_t>(c)];
    if (r <= 14) {
      // Waiting literals come earlier in the data, so they must be written before this value's
      // nibble.
      flush();
      nibble(static_cast<unsigned>(r));
    } else {
      // A full group goes out before the next byte joins it: 18 is the longest length the map can
      // express in type 0, and 16 the longest the count nibble can in type 2.
      if (waiting.size() == 18 || (cmpmode == 2 && waiting.size() == 16)) flush();
      waiting.push_back(static_cast<uint8_t>(c));
      if (cmpmode == 1) flush();
    }
  }
  // Data may end in literals, which must be out before the pad is written.
  flush();
  // The pad completes a half-filled last byte. 11 data nibbles plus the pad fill six bytes; after
  // 12 the pad would open a seventh byte, 0xE0, which the next line drops.
  nibble(14);
  if (nibbles % 2 == 1) out.pop_back();  // a pad nibble alone is not stored
  return out;
}

image streamimage(const bytes& stream) {
  image im;
  // The origin stays 0, so the two symbols are plain offsets: the pass count at 0 and the stream
  // right behind it at 1.
  im.code.push_back(1);
  im.code.insert(im.code.end(), stream.begin(), stream.end());
  for (uint8_t junk : {0xF0, 0xFF, 0x0F, 0x12, 0xF5, 0x34}) im.code.push_back(junk);
  im.symbols["NIBPAKin_datPASSES"] = 0;
  im.symbols["NIBPAKin_dat"] = 1;
  return im;
}

// ---- emulator ---------------------------------------------------------------

struct machine::impl {
  Z80EX_CONTEXT* cpu = nullptr;
};

namespace {

Z80EX_BYTE memread(Z80EX_CONTEXT*, Z80EX_WORD addr, int, void* user) {
  // The address is 16 bits wide and mem has 65536 entries, so every address the CPU can form is in
  // range. The user pointer is the machine itself, which is why a machine can't be copied.
  return static_cast<machine*>(user)->mem[addr];
}
void memwrite(Z80EX_CONTEXT*, Z80EX_WORD addr, Z80EX_BYTE value, void* user) {
  static_cast<machine*>(user)->mem[addr] = value;
}
Z80EX_BYTE portread(Z80EX_CONTEXT*, Z80EX_WORD port, void* user) {
  machine* m = static_cast<machine*>(user);
  return m->portin ? m->portin(port) : 0xFF;
}
void portwrite(Z80EX_CONTEXT*, Z80EX_WORD port, Z80EX_BYTE value, void* user) {
  machine* m = static_cast<machine*>(user);
  if (m->portout) m->portout(port, value);
}
// The byte an interrupting device would put on the bus. In IM 1 the CPU ignores it and goes to
// $0038.
Z80EX_BYTE intread(Z80EX_CONTEXT*, void*) { return 0xFF; }

// The IM 1 handler: like the calculator's, it pushes and pops, leaves the
// main registers, IX and IY as they were and leaves junk in the shadow set.
const bytes inthandler = {
    0xF5,              // push af
    0xE5,              // push hl
    0xD5,              // push de
    0xC5,              // push bc
    0x08,              // ex af,af'
    0xD9,              // exx
    0x21, 0x5A, 0xA5,  // ld hl,$A55A
    0x11, 0x3C, 0xC3,  // ld de,$C33C
    0x01, 0x69, 0x96,  // ld bc,$9669
    0x3E, 0x81,        // ld a,$81
    0x37,              // scf
    0xD9,              // exx
    0x08,              // ex af,af'
    0xC1,              // pop bc
    0xD1,              // pop de
    0xE1,              // pop hl
    0xF1,              // pop af
    0xFB,              // ei
    0xED, 0x4D,        // reti
};

}  // namespace

machine::machine() : p_(new impl) {
  p_->cpu = z80ex_create(memread, this, memwrite, this, portread, this, portwrite,
                         this, intread, this);
  if (p_->cpu == nullptr) throw std::runtime_error("z80ex_create failed");
}

// The four values differ from one another and from what inthandler loads, so a changed shadow
// register can be told from an untouched one.
regs machine::shadowin() {
  regs r;
  r.af = 0x1234;
  r.bc = 0x5678;
  r.de = 0x9ABC;
  r.hl = 0xDEF0;
  return r;
}

machine::~machine() {
  z80ex_destroy(p_->cpu);
  delete p_;
}

void machine::load(uint16_t addr, const bytes& b) {
  // The cast makes addresses wrap: two bytes loaded at 0xFFFF land at 0xFFFF and 0x0000.
  for (size_t i = 0; i < b.size(); ++i) mem[static_cast<uint16_t>(addr + i)] = b[i];
}

runresult machine::call(uint16_t entry, const regs& in, unsigned interruptperiod,
                        uint64_t limit) {
  Z80EX_CONTEXT* cpu = p_->cpu;
  // The reset comes before the registers are set, as it would otherwise overwrite them.
  z80ex_reset(cpu);
  // Each call rewrites the 27 handler bytes at 0x0038 to 0x0052, the HALT at 0x0010 and the stack
  // word at 0xFEFE, whatever was loaded there. Programs and data must keep clear of these places.
  load(0x0038, inthandler);
  mem[returnaddr] = 0x76;  // halt
  // Does the work of a CALL by hand: SP starts at 0xFEFE, pointing at the return address with its
  // low byte first. After a balanced routine's final RET, SP is 0xFF00.
  uint16_t sp = stacktop - 2;
  mem[sp] = returnaddr & 0xFF;
  mem[sp + 1] = returnaddr >> 8;
  z80ex_set_reg(cpu, regAF, in.af);
  z80ex_set_reg(cpu, regBC, in.bc);
  z80ex_set_reg(cpu, regDE, in.de);
  z80ex_set_reg(cpu, regHL, in.hl);
  z80ex_set_reg(cpu, regIX, in.ix);
  z80ex_set_reg(cpu, regIY, in.iy);
  const regs sh = shadowin();
  z80ex_set_reg(cpu, regAF_, sh.af);
  z80ex_set_reg(cpu, regBC_, sh.bc);
  z80ex_set_reg(cpu, regDE_, sh.de);
  z80ex_set_reg(cpu, regHL_, sh.hl);
  z80ex_set_reg(cpu, regSP, sp);
  z80ex_set_reg(cpu, regPC, entry);
  z80ex_set_reg(cpu, regIM, 1);
  z80ex_set_reg(cpu, regIFF1, interruptperiod > 0 ? 1 : 0);
  z80ex_set_reg(cpu, regIFF2, interruptperiod > 0 ? 1 : 0);

  runresult r;
  // Starts at the entry SP, so a routine that pushes nothing reports 0xFEFE.
  r.minsp = sp;
  uint64_t t = 0, inttime = 0;
  // The first interrupt comes early and the period wanders a little, so
  // interrupts land on many different instructions.
  uint64_t nextint = interruptperiod / 3 + 1;
  // The fixed seed makes repeated calls see the same series of interrupt gaps.
  uint32_t jitter = 12345;
  while (t < limit) {
    // The test stands before the step, so the HALT is never executed or timed. z80ex steps over an
    // opcode prefix separately, and type 0 means the last instruction was complete.
    if (z80ex_get_reg(cpu, regPC) == returnaddr && z80ex_last_op_type(cpu) == 0) {
      r.returned = true;
      break;
    }
    if (trace)
      fprintf(stderr, "pc %04X af %04X bc %04X de %04X hl %04X ix %04X\n",
              z80ex_get_reg(cpu, regPC), z80ex_get_reg(cpu, regAF), z80ex_get_reg(cpu, regBC),
              z80ex_get_reg(cpu, regDE), z80ex_get_reg(cpu, regHL), z80ex_get_reg(cpu, regIX));
    t += static_cast<uint64_t>(z80ex_step(cpu));
    if (z80ex_get_reg(cpu, regSP) < r.minsp) r.minsp = z80ex_get_reg(cpu, regSP);
    // An interrupt may not split a prefix from its opcode. If the CPU refuses it, as after a DI,
    // nextint stays as it is and the request is repeated after the following instructions until it
    // is accepted.
    if (interruptperiod > 0 && t >= nextint && z80ex_last_op_type(cpu) == 0) {
      int taken = z80ex_int(cpu);
      if (taken > 0) {
        // Time in the handler is not the routine's: count it apart.
        uint64_t before = t;
        t += static_cast<uint64_t>(taken);
        // Runs the handler until PC leaves its bytes. SP is not sampled in this loop, which keeps
        // the handler's pushes out of minsp.
        while (z80ex_get_reg(cpu, regPC) >= 0x0038 &&
               z80ex_get_reg(cpu, regPC) < 0x0038 + inthandler.size() && t < limit)
          t += static_cast<uint64_t>(z80ex_step(cpu));
        inttime += t - before;
        ++r.interrupts;
        jitter = jitter * 1103515245u + 12345u;
        // The gap counts from the end of the handler and is the period plus 0 to period - 1. With
        // a period of 1000 the first interrupt is due at 334 and later ones 1000 to 1999 T-states
        // after the previous handler ends.
        nextint = t + interruptperiod + (jitter >> 16) % interruptperiod;
      }
    }
  }
  // The limit is compared with t, handler time included, while the reported time leaves that out.
  // When the limit ends the run, the registers below are those of the point reached and returned
  // stays false.
  r.tstates = t - inttime;
  r.out.af = z80ex_get_reg(cpu, regAF);
  r.out.bc = z80ex_get_reg(cpu, regBC);
  r.out.de = z80ex_get_reg(cpu, regDE);
  r.out.hl = z80ex_get_reg(cpu, regHL);
  r.out.ix = z80ex_get_reg(cpu, regIX);
  r.out.iy = z80ex_get_reg(cpu, regIY);
  r.shadow.af = z80ex_get_reg(cpu, regAF_);
  r.shadow.bc = z80ex_get_reg(cpu, regBC_);
  r.shadow.de = z80ex_get_reg(cpu, regDE_);
  r.shadow.hl = z80ex_get_reg(cpu, regHL_);
  r.sp = z80ex_get_reg(cpu, regSP);
  return r;
}

// ---- corpus -----------------------------------------------------------------

namespace {

// xorshift32: the same numbers on every machine.
struct prng {
  uint32_t s;
  // The seed must not be 0: shifts and XORs turn 0 into 0 forever.
  explicit prng(uint32_t seed) : s(seed) {}
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

std::string randomtext(prng& g, size_t n) {
  static const char* const words[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was",
      "with", "be", "by", "on", "not", "he", "this", "are", "or", "his", "from",
      "at", "which", "but", "have", "an", "had", "they", "you", "were", "their",
      "calculator", "program", "sprite", "level", "score", "press", "ENTER",
      "Game", "Over", "TI-83", "memory", "screen", "byte", "Z80", "42", "1999"};
  const size_t nwords = sizeof words / sizeof words[0];
  std::string s;
  size_t sentence = 0;
  while (s.size() < n) {
    std::string w = words[g.below(nwords)];
    if (sentence == 0 && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
    s += w;
    ++sentence;
    // A fresh limit is drawn after each word, so sentences run from 5 to 12 words.
    if (sentence > 4 + g.below(8)) {
      s += g.below(4) == 0 ? "!\n" : ". ";
      sentence = 0;
    } else {
      s += g.below(10) == 0 ? ", " : " ";
    }
  }
  s.resize(n);
  return s;
}

// Values lie 7 apart and wrap at 256: four symbols from 0x10 are 0x10, 0x17, 0x1E and 0x25. As 7
// is odd, 256 symbols reach every byte value once.
std::string alphabet(prng& g, size_t n, uint32_t symbols, uint8_t base) {
  std::string s;
  for (size_t i = 0; i < n; ++i)
    s += static_cast<char>(base + g.below(symbols) * 7);
  return s;
}

// Skewed over all 256 values: a few common bytes and a long tail of literals.
std::string skewed(prng& g, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = g.next();
    unsigned b = 0;
    // Each round goes on with a chance of about 3 in 4, so b = 0 turns up in a quarter of the
    // bytes and higher values ever more rarely. The two bits used are replaced at the top from a
    // new draw.
    while ((v & 3) != 0 && b < 255) {
      ++b;
      v = (v >> 2) | (g.next() << 30);
    }
    // Multiplying by 37, an odd number, is one-to-one modulo 256. It spreads the common values
    // out: 0, 1 and 2 become 0x00, 0x25 and 0x4A.
    s += static_cast<char>((b * 37) & 0xFF);
  }
  return s;
}

std::string runs(prng& g, size_t n) {
  std::string s;
  while (s.size() < n) s += std::string(1 + g.below(40), static_cast<char>(g.below(6) * 0x11));
  s.resize(n);
  return s;
}

// 96x64 monochrome screen (768 bytes) with boxes, lines and 8x8 sprites.
std::string screen(prng& g) {
  std::vector<uint8_t> px(96 * 64, 0);
  for (int b = 0; b < 6; ++b) {
    int x0 = static_cast<int>(g.below(80)), y0 = static_cast<int>(g.below(50));
    int w = 4 + static_cast<int>(g.below(16)), h = 4 + static_cast<int>(g.below(14));
    // Boxes may start near the right or bottom edge, so both loops clip them at the screen's 96 by
    // 64 pixels.
    for (int y = y0; y < y0 + h && y < 64; ++y)
      for (int x = x0; x < x0 + w && x < 96; ++x)
        if (y == y0 || y == y0 + h - 1 || x == x0 || x == x0 + w - 1) px[y * 96 + x] = 1;
  }
  for (int x = 0; x < 96; ++x) px[63 * 96 + x] = px[56 * 96 + x] = 1;
  std::string s;
  for (int y = 0; y < 64; ++y)
    for (int bx = 0; bx < 12; ++bx) {
      uint8_t v = 0;
      // The leftmost pixel of each eight ends up in bit 7.
      for (int i = 0; i < 8; ++i) v = static_cast<uint8_t>((v << 1) | px[y * 96 + bx * 8 + i]);
      s += static_cast<char>(v);
    }
  return s;
}

std::string sprites(prng& g, int count) {
  static const uint8_t shapes[4][8] = {
      {0x3C, 0x42, 0xA5, 0x81, 0xA5, 0x99, 0x42, 0x3C},
      {0x18, 0x3C, 0x7E, 0xFF, 0x18, 0x18, 0x18, 0x18},
      {0x00, 0x66, 0xFF, 0xFF, 0x7E, 0x3C, 0x18, 0x00},
      {0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF}};
  std::string s;
  for (int i = 0; i < count; ++i) {
    const uint8_t* sh = shapes[g.below(4)];
    bool flip = g.below(2) == 1;
    for (int r = 0; r < 8; ++r) {
      uint8_t v = sh[r];
      if (flip) {
        uint8_t f = 0;
        for (int b = 0; b < 8; ++b) f = static_cast<uint8_t>(f | (((v >> b) & 1) << (7 - b)));
        v = f;
      }
      s += static_cast<char>(v);
    }
  }
  return s;
}

// Fifteen common values around literal groups of every length 1 to 40, so
// groups start at high and at low nibbles and exceed the run limits.
std::string literalgroups(prng& g) {
  std::string s;
  for (int len = 1; len <= 40; ++len) {
    // The condition draws a number on every test, so a stretch has 30 to 32 letters, and moving
    // the call out of the loop would shift all later draws.
    for (int k = 0; k < 30 + static_cast<int>(g.below(3)); ++k)
      s += static_cast<char>('a' + g.below(15));
    // Literals lie in 0x80 to 0xFF and none repeats within a group. The letters average at least
    // 80 occurrences each against 6 or 7 for a literal, so the letters take the 15 map slots.
    for (int k = 0; k < len; ++k) s += static_cast<char>(0x80 + ((len * 41 + k) & 0x7F));
  }
  return s;
}

// A 48x32 tile map: rooms of floor tiles inside walls, corridors, and a
// few dozen rare items scattered about.
std::string tilemap(prng& g) {
  const int w = 48, h = 32;
  std::vector<uint8_t> t(w * h, 0x01);  // solid rock
  for (int room = 0; room < 14; ++room) {
    int x0 = static_cast<int>(g.below(w - 8)), y0 = static_cast<int>(g.below(h - 6));
    int rw = 4 + static_cast<int>(g.below(10)), rh = 3 + static_cast<int>(g.below(6));
    uint8_t floor = static_cast<uint8_t>(0x10 + g.below(6));
    for (int y = y0; y < y0 + rh && y < h; ++y)
      for (int x = x0; x < x0 + rw && x < w; ++x) {
        bool edge = y == y0 || x == x0 || y == y0 + rh - 1 || x == x0 + rw - 1;
        t[y * w + x] = edge ? static_cast<uint8_t>(0x02 + g.below(3)) : floor;
      }
    // No bounds check is needed: y0 is at most 25 and rh at most 8, so cy is at most 29 of 31.
    int cy = y0 + rh / 2;
    for (int x = 0; x < w; ++x)
      if (t[cy * w + x] == 0x01 && g.below(3) == 0) t[cy * w + x] = 0x08;  // corridor
  }
  // Two items can fall on the same cell, so 90 is an upper limit.
  for (int item = 0; item < 90; ++item)
    t[g.below(w * h)] = static_cast<uint8_t>(0x40 + g.below(64));
  return std::string(t.begin(), t.end());
}

// Bytes with the look of Z80 machine code: common opcodes, with one- or
// two-byte operands after those that take them (addresses near $9Dxx).
std::string machinecode(prng& g, size_t n) {
  static const uint8_t plain[] = {0x7E, 0x23, 0x77, 0xC9, 0x13, 0x2B, 0xAF, 0xB7, 0x78,
                                  0x79, 0x47, 0x4F, 0xE5, 0xE1, 0xD5, 0xD1, 0xC5, 0xC1,
                                  0x1A, 0x12, 0x3C, 0x3D, 0x05, 0x0D, 0xEB, 0x87, 0x19};
  static const uint8_t one[] = {0x3E, 0x06, 0x0E, 0xFE, 0xE6, 0x18, 0x20, 0x28, 0x10, 0x30};
  static const uint8_t two[] = {0x21, 0x11, 0x01, 0xCD, 0xC3, 0x32, 0x3A, 0x2A, 0x22, 0xCA};
  std::string s;
  while (s.size() < n) {
    uint32_t k = g.below(10);
    if (k < 6) {
      s += static_cast<char>(plain[g.below(sizeof plain)]);
    } else if (k < 8) {
      s += static_cast<char>(one[g.below(sizeof one)]);
      // Either a small forward value of 0 to 39 or, as a signed byte, a step back of 1 to 20, like
      // the offset of a relative jump.
      s += static_cast<char>(g.below(2) ? g.below(40) : 256 - 1 - g.below(20));
    } else {
      s += static_cast<char>(two[g.below(sizeof two)]);
      s += static_cast<char>(g.below(256));
      s += static_cast<char>(0x9D + g.below(4));
    }
  }
  // The cut may fall inside an instruction, leaving an opcode without its operand.
  s.resize(n);
  return s;
}

}  // namespace

std::vector<corpusfile> makecorpus() {
  std::vector<corpusfile> c;
  // All random files share this generator, so adding, removing or resizing one changes every
  // random file after it. An addition at the end leaves the earlier ones alone.
  prng g(20261221u);
  c.push_back({"empty.bin", ""});
  c.push_back({"onebyte.bin", "Z"});
  c.push_back({"abracadabra.txt", "ABRACADABRA"});
  // The letters a to o occur twice and fill the 15 map slots; p and q to u occur once and become a
  // single literal and a group of five, both starting at an odd nibble.
  c.push_back({"letters36.txt", "abcdefghijklmnopabcdefghijklmnoqrstu"});
  {
    std::string ab;
    for (int i = 0; i < 48; ++i) ab += (i % 2 == 0) ? 'A' : 'B';
    c.push_back({"ab48.bin", ab});
  }
  c.push_back({"text300.txt", randomtext(g, 300)});
  c.push_back({"text2000.txt", randomtext(g, 2000)});
  c.push_back({"text5120.txt", randomtext(g, 5120)});
  c.push_back({"alpha4.bin", alphabet(g, 1500, 4, 0x10)});
  c.push_back({"alpha12.bin", alphabet(g, 3000, 12, 0x03)});
  c.push_back({"alpha20.bin", alphabet(g, 4000, 20, 0x01)});
  c.push_back({"random256.bin", alphabet(g, 1024, 256, 0)});
  c.push_back({"skewed4096.bin", skewed(g, 4096)});
  c.push_back({"runs5120.bin", runs(g, 5120)});
  c.push_back({"zeros5120.bin", std::string(5120, '\0')});
  c.push_back({"screen768.bin", screen(g)});
  c.push_back({"sprites512.bin", sprites(g, 64)});
  c.push_back({"literals.bin", literalgroups(g)});
  c.push_back({"tilemap1536.bin", tilemap(g)});
  c.push_back({"code3000.bin", machinecode(g, 3000)});
  return c;
}

std::vector<corpusfile> keptcorpus() {
  std::vector<corpusfile> c = makecorpus();
  // The names come from makecorpus and the generated data is replaced by the stored bytes, so the
  // two lists match file by file and can be compared.
  for (corpusfile& f : c) f.data = readtext(corpusdir() + "/" + f.name);
  return c;
}

}  // namespace nibpakz80
