// pkgobj: wraps an assembled program image, NAME.OBJ, as a program variable
// into the TI-82 program file NAME.82P.  The file is written byte by byte
// through a buffered stream, read back for its checksum and patched with
// its data length last, all on a new file that replaces NAME.82P only once
// it is complete: a failed run leaves the old NAME.82P (or none).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "calcfile.h"
#include "kitio.h"

namespace pkgobj {

// The file header, as written before the data length is known: the TI-82
// signature and its tail, the comment padded with blanks, and two blanks
// that the data length overwrites last.
constexpr std::size_t headertemplatesize = calcfile::calcfileheadersize;
extern const std::array<unsigned char, headertemplatesize> headertemplate;

// The program bytes ahead of the object file's, always written: counted in
// both the variable length and the program length.
constexpr unsigned char programprefix[] = {0xD9, 0x00, 0x20};

// Largest object file served: the program bytes are the prefix and the
// object file's, and the data length must fit 16 bits (s + 20 <= 65535).
constexpr std::size_t objectmax = calcfile::calcmaxprogram(calcfile::ti82) - sizeof programprefix;
static_assert(objectmax == 65515, "the TI-82 container holds 65515 bytes of object file");

// Run-wide variables of one run.
struct pkgobjrun {
  kitio::reporter* report = nullptr;  // the console and the kit's own lines
  std::string basename;               // the argument, upper-cased
  std::string calcname;               // after the last backslash, at most 8
  std::string objectfilename;         // basename + ".OBJ"
  std::string programfilename;        // basename + ".82P"
  int objectfile = -1;                // opened for reading and writing
  kitio::outputfile output;           // the new program file until it is renamed
  std::FILE* programfile = nullptr;   // the stream written and read back, over output
  std::size_t objectsize = 0;         // s
  // Working values, unsigned 16-bit, wrapping modulo 65536.
  std::uint16_t variablelength = 0;   // s + 5
  std::uint16_t sum = 0;              // the checksum, then the data length
  std::uint16_t count = 0;            // bytes to sum, s + 20
  unsigned char transfer = 0;         // one-byte transfer buffer
  int status = 0;                     // exit status of a completed run (0, or a refusal's)
};

// The answer to --help.
extern const char* const helptext;

// a to z become A to Z; every other byte stays.
std::string upcase(const std::string& text);

// The variable name: what follows the last backslash (only the backslash
// separates), cut to its first 8 bytes.
std::string calcnamefrom(const std::string& basename);

// Writes the transfer byte to the program file at its current position;
// a short write stops the run with error 101 (false, and *why says so).
[[nodiscard]] bool putbyte(pkgobjrun& state, kitio::failure* why);

// The whole run over the arguments after the program name; returns the
// exit status: 0 done, 1 usage or a refused file, 2 object file not
// opened, else the number of the first failed operation.  The tool's own
// lines go to s.out; what the system said about a failure goes to s.err.
int run(const std::vector<std::string>& args, const kitio::streams& s);

// The standard streams as they are: nothing to set up before the run.
inline constexpr kitio::streamsetup setup{};

}  // namespace pkgobj
