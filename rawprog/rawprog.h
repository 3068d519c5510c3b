// rawprog: wraps the bytes of a raw binary file, unchanged, as a protected
// program variable in TI-82 (.82p), TI-83 (.83p) or TI-83 Plus (.8xp)
// program files, built with calcfile.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "calcfile.h"
#include "kitio.h"

namespace rawprog {

// The variable rawprog writes for a file type and a stored calculator name:
// comment "File created with rawprog" padded with 0x00, type id 6
// (protected program), version 1 and flags 0 (TI-83 Plus only).
calcfile::calcvariable rawprogvariable(calcfile::calctypes filetype, const std::string& calcname);

// Run-wide variables of one run.
struct rawprogrun {
  kitio::reporter* report = nullptr;  // console (standard output) and standard error
  std::string inputname;             // first argument
  std::string outputname;            // second argument
  std::string calcarg;               // third argument, the calculator name
  int filetypecode = 0;              // 0 = all three, else a calctypes value
  // The input's bytes, read once, in full, before any output is created.
  // Reading stops one byte past the largest program a file can hold, so an
  // input that fits no file type is still seen to be too long.
  std::vector<unsigned char> input;
};

// File type code of an output name: 0, or the calctypes value of the last
// of ".82p", ".83p", ".8xp" it contains (exact case, anywhere in the name).
int typefromname(const std::string& name);

// The name ends in ".82p", ".83p" or ".8xp" in some other case (".8XP"),
// which typefromname does not take: worth a warning.
bool caseonlyextension(const std::string& name);

// The calculator name as stored: the first 8 bytes of the argument, a
// leading "-" turned into 0xDC.
std::string calcnamefromarg(const std::string& arg);

// The calculator's free user memory, in bytes, on a calculator just reset:
// TI-82 28 K, TI-83 27 K, TI-83 Plus 24 K (the figures TI gives for each).
std::size_t freememory(calcfile::calctypes filetype);

// The warnings (without "rawprog: ") for a file of the type holding the
// run's input under outputname: a program larger than the calculator's
// free memory, and for a TI-83 Plus file a program that does not begin
// with the two bytes $BB,$6D that Asm( runs.
std::vector<std::string> imagewarnings(const std::vector<unsigned char>& image, calcfile::calctypes filetype,
                                       const std::string& outputname);

// The warning (without "rawprog: ") for a calculator name the calculator
// cannot show or type: empty, longer than 8, lower case, not beginning with
// a letter, a space or another character than A to Z and 0 to 9.  It says
// the name as the calculator shows it.  Empty for a good name.
std::string namewarning(const std::string& arg);

// Prints the "Creating" line, builds the image of the run's input for the
// file type and writes it under outputname.  False after a failure (the
// file is then not left half-written), which *why describes.
[[nodiscard]] bool createcalcfile(rawprogrun& state, calcfile::calctypes filetype,
                                  const std::string& outputname, kitio::failure* why);

// The whole run over the arguments after the program name; returns the
// exit status.  Every output file is complete or as it was before the run.
int run(const std::vector<std::string>& args, const kitio::streams& s);

// The standard streams as they are: nothing to set up before the run.
inline constexpr kitio::streamsetup setup{};

}  // namespace rawprog
