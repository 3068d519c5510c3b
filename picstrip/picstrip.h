// picstrip: copies the 756 image bytes (offsets 72 to 827) out of an
// 830-byte TI-82 picture file into a raw data file.  Every message goes to
// standard error.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace picstrip {

// Exit statuses of a run.
constexpr int statusdone = 0;        // copied, or the usage text shown for "?"
constexpr int statusparameters = 1;  // not exactly two arguments
constexpr int statusopen = 2;        // the input or the output cannot be opened
constexpr int statusio = 3;          // a read or a write failed

// The kept range: 1-based input positions 73 to 828.
constexpr int32_t firstkept = 73;
constexpr int32_t lastkept = 828;

// The run-wide variables.  The streams are file descriptors, -1 while closed.
struct globals {
  int infile = -1;           // the picture file, read in binary
  int outfile = -1;          // the data file, written in binary
  // Bytes read from the input so far; 64-bit, so that an input past 2 GiB
  // is still counted right.
  int64_t InputCount = 0;
  int32_t OutputCount = 0;   // bytes written to the output so far
  uint8_t currentdata = 0;   // the byte last read
};

// The title banner: a title line, a credits line, an empty line.
void WriteTitle(std::ostream& err);
// The usage text.
void WriteUsage(std::ostream& err);

// The whole run.  args are the command-line words after the program name;
// err is standard error.  Returns the exit status; every file it opened is
// closed again.  Holds no state between calls.
int main(const std::vector<std::string>& args, std::ostream& err);

}  // namespace picstrip
