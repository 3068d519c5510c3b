// Helpers for the tests that check the kit's output with programs nobody in
// this kit wrote: the Z80 assembler of binutils-z80, the calculator file
// library libtifiles (through the small tifcheck program), sox and netpbm.
#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assembler.h"
#include "runprog.h"

namespace toolchain {

using testsupport::findprogram;

// Source and build directories of the kit (for the README and the install).
std::string sourcedir();
std::string builddir();

// The kit's tools, in the order of the build's list (<build>/kit-tools.txt,
// written by CMake from KIT_TOOLS), and the kit's version
// (<build>/kit-version.txt). A test that asks for one fails when the build
// has none.
std::vector<std::string> kittools();
std::string kitversion();

// Path of the libtifiles checker, or "" when it was not built (libtifiles-dev
// or pkg-config missing when the build was configured).
std::string tifcheckpath();
// Path of the libtifiles file writer, built along with tifcheck.
std::string tifwritepath();

// True when the kit's program was built.
bool havekitprogram(const std::string& name);

// The Z80 assembler, from testsupport/assembler.h: a kit listing is
// assembled as assemble(rewritebinary(listing)).
using testsupport::assemble;
using testsupport::rewritebinary;

// What tifcheck reports about one calculator variable file.
struct tifinfo {
  int status = -1;          // 0: read, one variable, checksum right
  std::string err;          // tifcheck's standard error
  std::map<std::string, std::string> fields;  // "model" -> "TI82", ...
};
tifinfo tifcheck(const std::string& filename, const std::string& bytes);

// Runs a program (a full path) with extra NAME=value environment entries
// and standard input at its end.
testsupport::progresult runwith(const std::vector<std::string>& env, const std::string& prog,
                               const std::vector<std::string>& args);

// Runs a shell command (sh -c) in a fresh directory holding the given files
// and hands back the run, with every file it left.
testsupport::progresult shell(const std::string& command,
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

// Skips (or, under CI, fails) unless binutils-z80 is installed.
#define REQUIRE_ASSEMBLER() KIT_REQUIRE_ASSEMBLER()

// Skips (or, under CI, fails) when one of the kit's programs was not built.
#define REQUIRE_KIT_PROGRAM(name) \
  KIT_REQUIRE(::toolchain::havekitprogram(name), "the kit's program " << name << " was not built")

// Skips (or, under CI, fails) when the libtifiles checker was not built.
#define REQUIRE_TIFCHECK()                                                         \
  KIT_REQUIRE(!::toolchain::tifcheckpath().empty(),                                \
              "tifcheck was not built: install the Debian packages "               \
              "libtifiles-dev and pkg-config, then configure again")
