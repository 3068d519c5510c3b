// Helpers for the tests that check the kit's output with programs nobody in
// this kit wrote: the Z80 assembler of binutils-z80, the calculator file
// library libtifiles (through the small tifcheck program), sox and netpbm.
#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runprog.h"

namespace toolchain {

using testsupport::findprogram;

// Source and build directories of the kit (for the README and the install).
std::string sourcedir();
std::string builddir();

// Path of the libtifiles checker, or "" when it was not built (libtifiles-dev
// or pkg-config missing when the build was configured).
std::string tifcheckpath();
// Path of the libtifiles file writer, built along with tifcheck.
std::string tifwritepath();

// True when the kit's program was built.
bool havekitprogram(const std::string& name);

// The one change made to a listing before the assembler sees it: every
// binary literal of eight digits written as 01010101b becomes 0b01010101
// (binutils reads "01010101b" as a backward local-label reference).
std::string rewritebinary(const std::string& listing);

struct AsmResult {
  bool ok = false;          // both the assembler and objcopy exited with 0
  std::string bytes;        // the raw bytes of the assembled section
  std::string messages;     // everything the assembler and objcopy printed
  std::map<std::string, unsigned> labels;  // label -> address, from nm
};

// Assembles source text as it stands with z80-unknown-coff-as, then takes
// its bytes with z80-unknown-coff-objcopy -O binary and the addresses of
// its labels with z80-unknown-coff-nm.
AsmResult assembleraw(const std::string& source);
// The same for one of the kit's listings, after rewritebinary.
AsmResult assemble(const std::string& listing);

// What tifcheck reports about one calculator variable file.
struct TifInfo {
  int status = -1;          // 0: read, one variable, checksum right
  std::string err;          // tifcheck's standard error
  std::map<std::string, std::string> fields;  // "model" -> "TI82", ...
};
TifInfo tifcheck(const std::string& filename, const std::string& bytes);

// Runs a program (a full path) with extra NAME=value environment entries
// and standard input at its end.
testsupport::RunResult runwith(const std::vector<std::string>& env, const std::string& prog,
                               const std::vector<std::string>& args);

// Runs a shell command (sh -c) in a fresh directory holding the given files
// and hands back the run, with every file it left.
testsupport::RunResult shell(const std::string& command,
                             const std::map<std::string, std::string>& files = {});

// The file libtifiles itself writes for one variable (tifwrite): model
// "TI82", "TI83" or "TI83+", type id, name bytes, version, and the variable
// data with its length word. Empty when tifwrite fails.
std::string tifwrite(const std::string& model, int type, const std::string& name, int version,
                     const std::string& data, const std::string& filename);

// Bytes as upper-case hex pairs separated by blanks: "01 00 C9".
std::string hexpairs(const std::string& bytes);
// A run of bytes from a list of values.
std::string bytes(std::initializer_list<int> values);
// 16-bit little-endian word.
std::string le16(unsigned value);

}  // namespace toolchain

// Skips (or, under CI, fails) when a required external program is missing.
#define REQUIRE_ASSEMBLER()                                               \
  do {                                                                    \
    KIT_REQUIRE_PROGRAM("z80-unknown-coff-as", "binutils-z80");            \
    KIT_REQUIRE_PROGRAM("z80-unknown-coff-objcopy", "binutils-z80");       \
    KIT_REQUIRE_PROGRAM("z80-unknown-coff-nm", "binutils-z80");            \
  } while (0)

// Skips (or, under CI, fails) when one of the kit's programs was not built.
#define REQUIRE_KIT_PROGRAM(name) \
  KIT_REQUIRE(::toolchain::havekitprogram(name), "the kit's program " << name << " was not built")

// Skips (or, under CI, fails) when the libtifiles checker was not built.
#define REQUIRE_TIFCHECK()                                                         \
  KIT_REQUIRE(!::toolchain::tifcheckpath().empty(),                                \
              "tifcheck was not built: install the Debian packages "               \
              "libtifiles-dev and pkg-config, then configure again")
