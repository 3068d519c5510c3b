// picstrip: copies the 756 image bytes out of a calculator picture file
// into a raw data file: offsets 72 to 827 of an 830-byte TI-82 or TI-83
// picture file, 74 to 829 of an 832-byte TI-83 Plus one.  Every message
// goes to standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kitio.h"

namespace picstrip {

// Exit statuses of a run.
constexpr int statusdone = 0;        // copied, or the usage text shown for "?"
constexpr int statusparameters = 1;  // not exactly two arguments
constexpr int statusopen = 2;        // the input or the output cannot be opened
constexpr int statusio = 3;          // a read or a write failed

// The kept range: 1-based input positions 73 to 828, where a TI-82 or
// TI-83 picture file has its 756 image bytes.
constexpr int32_t firstkept = 73;
constexpr int32_t lastkept = 828;
// A TI-83 Plus picture file (signature "**TI83F*", 832 bytes) has two more
// bytes in its variable entry, the version and the flags: its image bytes
// are at positions 75 to 830.
constexpr int32_t firstkeptplus = 75;
constexpr int32_t lastkeptplus = 830;
// Bytes at the head of the input looked at: the file header, the longest
// variable entry and the image's length word.
constexpr std::size_t headsize = 74;

// The kept range for an input beginning with head (its first 8 bytes
// decide): TI-83 Plus, or every other input.
void keptrange(const std::string& head, int32_t& first, int32_t& last);

// The warning, without "picstrip: ", for an input that is not a TI-82,
// TI-83 or TI-83 Plus picture file, saying what it is; empty for a picture
// file.  head holds the input's first bytes (at most headsize), length its
// whole length.
std::string picturewarning(const std::string& name, const std::string& head, int64_t length);

// The run-wide variables.
struct globals {
  int infile = -1;           // the picture file, read in binary; -1 while closed
  // The data file, written in binary: a new file that replaces the named
  // one only when complete (discarded if the run ends first).
  kitio::outputfile outfile;
  // Bytes read from the input so far; 64-bit, so that an input past 2 GiB
  // is still counted right.
  int64_t InputCount = 0;
  int32_t OutputCount = 0;   // bytes written to the output so far
  uint8_t currentdata = 0;   // the byte last read
  std::string head;          // the input's first headsize bytes
  int32_t first = firstkept; // the kept range, from the input's signature
  int32_t last = lastkept;
};

// The answer to --help (on standard output; "?" keeps its own usage text).
extern const char* const helptext;

// The title banner: a title line, a credits line, an empty line.
void WriteTitle(std::ostream& err);
// The usage text.
void WriteUsage(std::ostream& err);

// The whole run.  args are the command-line words after the program name;
// s.out is standard output (only the answer to --help or --version, given
// alone), s.err standard error.  Returns the exit status; every file it
// opened is closed again, and the output is either the complete new file
// or exactly what it was before the run.  Holds no state between calls.
int run(const std::vector<std::string>& args, const kitio::streams& s);

// The standard streams as they are: nothing to set up before the run.
inline constexpr kitio::streamsetup setup{};

}  // namespace picstrip
