// A decoder of nibpak streams for the fuzz targets, written from the
// stream's decoding rules alone (it shares nothing with the encoder), so a
// round trip through it checks the encoder against the format.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzzsupport.h"

namespace nibdecode {

using fuzzsupport::check;

// Decodes one stream of the given type (0 non aligned advanced, 1 non
// aligned simple, 2 aligned).  Aborts on a stream that ends before its
// length field is satisfied.  Returns the decoded bytes and leaves in
// `used` the number of code-area nibbles read.
inline std::vector<uint8_t> decode(const std::vector<uint8_t>& s, int type, std::size_t& used) {
  check(s.size() >= 17, "stream shorter than its 17-byte header");
  const std::size_t n = s[0] | (s[1] << 8);
  const uint8_t* map = &s[2];
  const std::size_t total = 2 * (s.size() - 17);
  std::size_t pos = 0;
  auto nibble = [&]() -> unsigned {
    check(pos < total, "stream ends inside its codes");
    uint8_t b = s[17 + pos / 2];
    unsigned v = (pos % 2 == 0) ? (b >> 4) : (b & 0x0F);
    ++pos;
    return v;
  };
  auto byte = [&]() -> uint8_t {
    unsigned hi = nibble();
    return static_cast<uint8_t>((hi << 4) | nibble());
  };
  std::vector<uint8_t> out;
  while (out.size() < n) {
    const std::size_t at = pos;
    const unsigned c = nibble();
    if (c <= 14) {
      out.push_back(map[c]);
    } else if (type == 1) {
      out.push_back(byte());
    } else if (type == 0) {
      uint8_t b = byte();
      int run = -1;
      for (int r = 0; r < 15 && run < 0; ++r)
        if (map[r] == b) run = r;
      if (run < 0) {
        out.push_back(b);
      } else {
        for (int k = 0; k < run + 4; ++k) out.push_back(byte());
      }
    } else if (at % 2 == 1) {  // aligned, shift nibble in a low half
      check(pos % 2 == 0, "aligned literal starts a whole byte");
      out.push_back(byte());
    } else {  // aligned, shift nibble in a high half: count in the low half
      unsigned count = nibble() + 1;
      for (unsigned k = 0; k < count; ++k) out.push_back(byte());
    }
  }
  check(out.size() == n, "a run went past the length field");
  used = pos;
  return out;
}


}  // namespace nibdecode
