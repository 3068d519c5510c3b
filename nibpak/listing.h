// nibpak: the assembler listing of the final stream, and nibpak.bin.
#pragma once

#include <cstdint>
#include <string>

#include "stream.h"
#include "textout.h"

namespace nibpak {

// The listing's totals count the stream plus 3 bytes, as its figures always
// have; a saving of 3 bytes or less therefore shows as none.
constexpr int listedextra = 3;

// Display names of the compression types, indexed by cmpmode.
extern const char* const cmpmodestrs[3];

// What the listing tells of the run besides the bytes.
struct listingfacts {
  int16_t cmppasses = 0;
  cmpmodes cmpmode = aligned;
  int16_t infilelen = 0;
  float percentsave = 0.0f;
};

// The data name rule: every character other than A-Z, a-z, 0-9 becomes "_".
void reducename(std::string& name);

// The listing of the final stream; its summary lines are said on con's
// standard error as well.
void writeoutput(textout& outfile, console& con, const std::string& name,
                 const uint8_t* data, int16_t datalen, const listingfacts& facts);
// Lists one byte, eight to a line; printbytecount: the bytes listed so far.
void printbyte(textout& outfile, uint8_t b, int16_t& printbytecount);
// nibpak.bin: exactly the listed bytes, nothing else.
void writeraw(textout& binfile, const uint8_t* data, int16_t datalen);

}  // namespace nibpak
