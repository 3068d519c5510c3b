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

// The signature and its tail, offsets 0 to 10, of a TI-82 file; a TI-83
// file has '3' at offset 5, a TI-83 Plus file "3F" at offsets 5 and 6.
constexpr std::size_t calcsignaturesize = 11;
constexpr unsigned char calcsignature82[calcsignaturesize] = {'*', '*', 'T', 'I', '8', '2', '*',
                                                              '*', 0x1A, 0x0A, 0x00};
// The entry header length: the bytes of the variable entry from the
// variable length to the name's end (and version and flags).
constexpr std::size_t calcentryheaderlength = 11;      // TI-82 and TI-83
constexpr std::size_t calcentryheaderlengthplus = 13;  // TI-83 Plus
// Type ids of the variables the kit writes.
constexpr unsigned char calcprogramtypeid = 5;
constexpr unsigned char calcprotectedprogramtypeid = 6;
// Bytes of the checksum, the file's last field.
constexpr std::size_t calcchecksumsize = 2;
// The data length counts every byte from offset 55 up to the checksum, so
// it is the file's size less this many bytes.
constexpr std::size_t calcdatalengthexcluded = calcfileheadersize + calcchecksumsize;
// The widest 16-bit field: no data length, variable length or program
// length can exceed it.
constexpr std::size_t calclengthmax = 0xFFFF;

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
constexpr bool calctypevalid(int filetype) {
  return filetype == ti82 || filetype == ti83 || filetype == ti83plus;
}

// Bytes ahead of the program bytes: 72 for ti82 and ti83, 74 for ti83plus
// (0 for a value that is no file type).  The file header, the length of
// the entry header and the entry, then the variable length again and the
// program length.
constexpr unsigned calcheadersize(calctypes filetype) {
  switch (filetype) {
    case ti82:
    case ti83:
      return static_cast<unsigned>(calcfileheadersize + 2 + calcentryheaderlength + 4);
    case ti83plus:
      return static_cast<unsigned>(calcfileheadersize + 2 + calcentryheaderlengthplus + 4);
  }
  return 0;
}

// Most program bytes a file of the type can hold, so that the data length
// still fits 16 bits: 65518 for ti82 and ti83, 65516 for ti83plus.
constexpr std::size_t calcmaxprogram(calctypes filetype) {
  if (!calctypevalid(filetype)) return 0;
  // The data length (header size + n - 55) is the widest 16-bit field.
  return calclengthmax + calcfileheadersize - calcheadersize(filetype);
}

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
