// nibpak: the layout of a compressed stream, shared by the ranking, the
// encoder and the listing.
//
// A stream is the 2-byte length field (the pass's input length,
// little-endian), the 15-byte redefinition map (the values of ranks 0 to
// 14) and then the codes, two nibbles to a byte, high nibble first.
#pragma once

#include <cstdint>

namespace nibpak {

// Compression types.
enum cmpmodes : int16_t {
  nonalignedadvanced = 0,
  nonalignedsimple = 1,
  aligned = 2,
  naa = 0,
  nas = 1,
};

constexpr int16_t bufsize = 10240;   // capacity of inputbuf and outputbuf
constexpr int16_t mapsize = 15;      // entries of the redefinition map: ranks 0 to 14
constexpr int16_t headersize = 17;   // length field + map

// The stream's codes.  A nibble 0 to 14 stands for the map byte of that
// rank; the shift nibble announces literals; the pad nibble follows the last
// code and is stored only when it completes a byte.
constexpr uint8_t shiftnibble = 15;
constexpr uint8_t padnibble = 14;
// The longest group of literals behind one shift nibble: in aligned, a count
// nibble c announces c + 1 of them (1 to 16); in nonalignedadvanced, the map
// byte of rank r announces r + 4 of them (4 to 18).  Fewer than
// shortestadvancedrun go as single literals there.
constexpr int16_t maxalignedrun = 16;
constexpr int16_t maxadvancedrun = 18;
constexpr int16_t shortestadvancedrun = 4;

}  // namespace nibpak
