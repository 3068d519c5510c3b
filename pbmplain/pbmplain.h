// pbmplain: reads one PBM bitmap, plain (P1) or raw (P4), with or without
// comments, as netpbm, an image editor or a person writes it, and writes it
// to a file or to standard output in the form spritegen reads: the magic
// P1, one comment line, the width and the height, then one pixel row per
// line, every pixel its own number.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "kitio.h"

namespace pbmplain {

// Exit statuses of a run.
constexpr int statusdone = 0;         // the bitmap was written
constexpr int statusinput = 1;        // usage, or an input that cannot be opened, read or used
constexpr int statuswritefailed = 2;  // the output (file or standard output) could not be written

// The largest width and height: spritegen reads them as 16-bit signed numbers.
constexpr int32_t largest = 32767;

// One bitmap: rows of (width + 7) / 8 bytes, the leftmost pixel in the top
// bit of a row's first byte, 1 for black; the bits past the width are 0.
struct bitmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> bits;
  size_t rowbytes() const { return (static_cast<size_t>(width) + 7) / 8; }
  bool pixel(int32_t x, int32_t y) const {
    return (bits[static_cast<size_t>(y) * rowbytes() + static_cast<size_t>(x) / 8] >>
            (7 - x % 8)) & 1;
  }
};

// What reading a bitmap gave.
struct readresult {
  bool ok = false;
  std::string problem;   // why the bitmap cannot be used, when !ok
  bool more = false;     // something other than white space follows the image
  int error = 0;         // the error number of a read that failed, else 0
  std::string warning;   // for a warning once the bitmap is written, after its name
};

// Reads one bitmap from in.  A read error of the stream is reported as a
// problem too.  Only the first image of a file is read.
readresult readpbm(std::istream& in, bitmap& image);

// Writes the bitmap in the form spritegen reads, lines ending in CR LF.
// Returns false as soon as out fails.
bool writeplain(const bitmap& image, std::ostream& out);

// The whole run.  args are the command-line words after the program name:
// none or "-" reads standard input (s.in), one other word names the bitmap
// file; a second word names the output file ("-": standard output, also
// the output without it), which may be the input itself: it is written
// through kitio::outputfile once the whole bitmap is read.  s.out is
// standard output, s.err standard error; s.outfd, when not -1, is the
// descriptor under s.out, closed at the end of the run (a failing close
// still loses the bitmap).  Returns the exit status.  Holds no state
// between calls.
int run(const std::vector<std::string>& args, const kitio::streams& s);

// Standard input read through its own buffer, so that a failed read of the
// bitmap is seen (and reported) rather than taken for its end.
inline constexpr kitio::streamsetup setup{true, false};

}  // namespace pbmplain
