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

// Fills in a file image in memory.  image must hold exactly
// calcheadersize(filetype) + n + 2 bytes, all 0x00 except the n program bytes
// already placed from offset calcheadersize(filetype) on.  version and flags
// are written for ti83plus only.
//
// Returns false, and leaves the buffer untouched, when an argument is out of
// bounds: an unknown file type, a buffer of the wrong size, more program
// bytes than calcmaxprogram, a comment longer than 42 bytes or a name
// longer than 8 bytes.  The caller must check.
[[nodiscard]] bool buildcalcfile(std::vector<unsigned char>& image, std::size_t n,
                                 calctypes filetype, const std::string& comment,
                                 unsigned char pad, unsigned char typeid_,
                                 const std::string& name, unsigned char version,
                                 unsigned char flags);

}  // namespace calcfile
