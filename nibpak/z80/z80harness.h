// Test harness for nibpak's Z80 decompressors: assembles the routines and
// nibpak's listings with binutils-z80, runs them on the z80ex emulator and
// counts T-states.  Used by the tests (nibpakz80_tests) and by z80bench.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "assembler.h"

namespace nibpakz80 {

using bytes = std::vector<uint8_t>;

// ---- files of this directory ------------------------------------------------

std::string sourcedir();               // nibpak/z80 in the source tree
std::string corpusdir();               // nibpak/z80/corpus
std::string readtext(const std::string& path);   // throws on failure
void writebytes(const std::string& path, const std::string& data);

// ---- the routines -----------------------------------------------------------

// One decompressor routine: its source file, entry label and compression
// type (0 non aligned advanced, 1 non aligned simple, 2 aligned).
struct routine {
  std::string name;        // entry label, e.g. unpak_aligned_small
  std::string file;        // source file in sourcedir()
  int cmpmode;
  bool keepsix;           // documented to leave all of IX alone
  bool keepsixh;          // documented to leave IXH alone
  bool usestables;        // needs NIBPAK_TABLES
  bool returns_bc0;        // documented to return BC = 0
};
const std::vector<routine>& routines();
const routine& findroutine(const std::string& name);

// ---- the assembler ----------------------------------------------------------

struct image {
  uint16_t origin = 0;
  bytes code;                                   // from origin on
  std::map<std::string, uint16_t> symbols;      // every label and equate
  uint16_t symbol(const std::string& name) const;   // throws when missing
};

// testsupport::assemble at `origin`, as an image: throws std::runtime_error
// with the assembler's messages on failure.
image assemble(const std::string& source, uint16_t origin);

// The one change a listing needs for this assembler (testsupport/assembler.h).
using testsupport::rewritebinary;

// Source text for a routine and the pass wrapper, with the equates they need.
std::string programsource(const routine& r, uint16_t tables);

// ---- nibpak's listings ------------------------------------------------------

struct listing {
  std::string text;        // the listing file as nibpak wrote it
  std::string err;         // nibpak's standard error
  int passes = 0;          // the pass-count byte
  int pass1size = -1;      // "Pass 1: Compressed n to m": m, or -1
};

// Path of the built nibpak program (next to z80bench / the tests).
std::string nibpakprogram();
// Runs nibpak on `data` (file name in.dat, so the labels are NIBPAKin_dat...)
// with compression type option 1, 2 or 3 (cmpmode + 1), one pass or all.
listing runnibpak(const std::string& data, int cmpmode, bool onepass);

// The one-pass stream of `data` in compression type `cmpmode`, made here
// from the format's rules (the same bytes nibpak -s writes), so that data
// which does not shrink, or which nibpak never sees, can be decoded too.
bytes encodestream(const std::string& data, int cmpmode);

// A listing image of a stream with pass count 1, without the assembler:
// the pass-count byte, the stream, then junk a decoder must not read.
image streamimage(const bytes& stream);

// ---- the emulator -----------------------------------------------------------

struct regs {
  uint16_t af = 0, bc = 0, de = 0, hl = 0, ix = 0, iy = 0;
};

struct runresult {
  bool returned = false;     // the routine came back to the caller
  uint64_t tstates = 0;      // from the first instruction to the final RET
  uint64_t interrupts = 0;   // interrupts taken during the run
  regs out;
  regs shadow;               // AF', BC', DE', HL' at the end (ix, iy unused)
  uint16_t sp = 0;
  uint16_t minsp = 0;        // lowest SP the routine itself reached (not
                             // counting the interrupt handler's pushes)
};

class machine {
 public:
  static constexpr uint16_t stacktop = 0xFF00;
  static constexpr uint16_t returnaddr = 0x0010;   // holds a HALT

  machine();
  ~machine();
  machine(const machine&) = delete;
  machine& operator=(const machine&) = delete;

  std::array<uint8_t, 65536> mem{};
  bool trace = false;   // every instruction's PC and registers to stderr
  // The I/O ports, with the full 16-bit port address of each OUT and IN.
  // Without them a write goes nowhere and a read gives $FF.
  std::function<void(uint16_t port, uint8_t value)> portout;
  std::function<uint8_t(uint16_t port)> portin;

  void load(uint16_t addr, const bytes& b);
  // The value the shadow registers hold when a call starts.
  static regs shadowin();
  // Calls `entry` with the given registers.  With `interruptperiod` above 0
  // an IM 1 interrupt is raised about every that many T-states; its handler
  // at $0038 uses the stack and scrambles the shadow registers, as the
  // calculator's own handler does.  Gives up after `limit` T-states.
  runresult call(uint16_t entry, const regs& in, unsigned interruptperiod,
                 uint64_t limit = 200000000);

 private:
  struct impl;
  impl* p_;
};

// ---- the corpus -------------------------------------------------------------

struct corpusfile {
  std::string name;
  std::string data;
};
// The fixed corpus, generated deterministically (same bytes on every run).
std::vector<corpusfile> makecorpus();
// The same files as kept in corpusdir() (throws when one is missing).
std::vector<corpusfile> keptcorpus();

}  // namespace nibpakz80
