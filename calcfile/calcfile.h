// calcfile: the calculator variable file container shared by the kit's
// program file writers.
//
// A file holds one variable in four regions: the 55-byte file header, the
// variable entry (15 bytes, 17 for TI-83 Plus), the variable data (program
// length word and program bytes) and a 16-bit checksum.  Every multi-byte
// integer is 16-bit unsigned little-endian.  The checksum is the byte sum,
// modulo 65536, of offsets 55 through the last program byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace calcfile {

// The file types, in the order a writer that makes all three makes them.
enum calctypes : int { ti82 = 1, ti83 = 2, ti83plus = 3 };

// Largest comment text, variable name and program byte counts.
constexpr std::size_t calccommentmax = 42;
constexpr std::size_t calcnamemax = 8;

// Where the fields stand in every file.  From the variable's version on, a
// TI-83 Plus entry is two bytes longer; the fields after the name are found
// from the header size (calcheadersize - 4: variable length again,
// calcheadersize - 2: program length).
constexpr std::size_t calcsignatureoffset = 0;     // "**TI8x**", 0x1A, 0x0A, 0x00
constexpr std::size_t calccommentoffset = 11;      // 42 bytes
constexpr std::size_t calcdatalengthoffset = 53;   // bytes from offset 55 to the checksum
constexpr std::size_t calcfileheadersize = 55;     // the checksum sums from here on
constexpr std::size_t calcentryheaderoffset = 55;  // entry header length, 11 or 13
constexpr std::size_t calcvariablelengthoffset = 57;
constexpr std::size_t calctypeidoffset = 59;
constexpr std::size_t calcnameoffset = 60;         // 8 bytes
constexpr std::size_t calcversionoffset = 68;      // TI-83 Plus only
constexpr std::size_t calcflagsoffset = 69;        // TI-83 Plus only

// What a file says about its one variable, beside the program bytes.
struct calcvariable {
  calctypes filetype = ti82;
  std::string comment;        // at most 42 bytes, filled up with pad
  unsigned char pad = 0x00;
  unsigned char typeid_ = 0;  // 5 program, 6 protected program
  std::string name;           // at most 8 bytes, filled up with 0x00
  unsigned char version = 0;  // written for TI-83 Plus only
  unsigned char flags = 0;    // written for TI-83 Plus only
};

// True for ti82, ti83 and ti83plus.
bool calctypevalid(int filetype);

// Bytes ahead of the program bytes: 72 for ti82 and ti83, 74 for ti83plus
// (0 for a value that is no file type).
unsigned calcheadersize(calctypes filetype);

// Most program bytes a file of the type can hold, so that the data length
// still fits 16 bits: 65518 for ti82 and ti83, 65516 for ti83plus.
std::size_t calcmaxprogram(calctypes filetype);

// Sum of the unsigned byte values at positions first to end - 1, modulo
// 65536.  Positions past the buffer's end are not counted.
std::uint16_t calcchecksum(const std::vector<unsigned char>& buffer, std::size_t first,
                           std::size_t end);

// Fills in a file image in memory for the variable.  image must hold exactly
// calcheadersize(var.filetype) + n + 2 bytes, all 0x00 except the n program
// bytes already placed from offset calcheadersize(var.filetype) on.
//
// Returns false, and leaves the buffer untouched, when an argument is out of
// bounds: an unknown file type, a buffer of the wrong size, more program
// bytes than calcmaxprogram, a comment longer than 42 bytes or a name
// longer than 8 bytes.  The caller must check.
[[nodiscard]] bool buildcalcfile(std::vector<unsigned char>& image, std::size_t n,
                                 const calcvariable& var);

}  // namespace calcfile
