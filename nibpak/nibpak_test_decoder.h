// A reference decoder of nibpak streams, used by the tests only.  It follows
// the stream's decoding rules step by step and knows nothing of the encoder,
// so a round trip through it checks the encoder against the format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nibdecode {

struct result {
  bool ok = false;            // the stream held every byte the length field asks for
  std::string error;          // why not
  std::vector<uint8_t> data;  // the bytes produced
  size_t nibbles = 0;         // code-area nibbles consumed (pad not included)
};

// mode: 0 non aligned advanced, 1 non aligned simple, 2 aligned.
inline result decode(const std::vector<uint8_t>& s, int mode) {
  result r;
  if (s.size() < 17) {
    r.error = "stream shorter than its 17-byte header";
    return r;
  }
  const size_t n = s[0] | (static_cast<size_t>(s[1]) << 8);
  const uint8_t* map = s.data() + 2;
  const size_t total = (s.size() - 17) * 2;  // nibbles in the code area
  size_t pos = 0;
  bool shortstream = false;
  auto nibble = [&]() -> uint8_t {
    if (pos >= total) {
      shortstream = true;
      ++pos;
      return 0;
    }
    uint8_t b = s[17 + pos / 2];
    uint8_t v = (pos % 2 == 0) ? (b >> 4) : (b & 0x0F);
    ++pos;
    return v;
  };
  auto byte = [&]() -> uint8_t {
    uint8_t hi = nibble();
    return static_cast<uint8_t>((hi << 4) | nibble());
  };
  while (r.data.size() < n && !shortstream) {
    const size_t at = pos;
    const uint8_t c = nibble();
    if (c <= 14) {
      r.data.push_back(map[c]);
    } else if (mode == 1) {
      r.data.push_back(byte());
    } else if (mode == 0) {
      const uint8_t b = byte();
      int run = -1;
      for (int k = 0; k < 15; ++k) {
        if (map[k] == b) {
          run = k + 4;
          break;
        }
      }
      if (run < 0) {
        r.data.push_back(b);
      } else {
        for (int k = 0; k < run; ++k) r.data.push_back(byte());
      }
    } else {
      int count = 1;
      if (at % 2 == 0) count = nibble() + 1;
      for (int k = 0; k < count; ++k) r.data.push_back(byte());
    }
  }
  r.nibbles = pos;
  if (shortstream) {
    r.error = "stream ended before " + std::to_string(n) + " bytes were produced";
    return r;
  }
  if (r.data.size() != n) {
    r.error = "produced " + std::to_string(r.data.size()) + " bytes, length field says " +
              std::to_string(n);
    return r;
  }
  r.ok = true;
  return r;
}

// The stream's tail must be exactly the codes plus a pad nibble 14 when the
// codes end on a high nibble: no stray bytes.
inline bool tidyend(const std::vector<uint8_t>& s, const result& r) {
  const size_t bytes = (r.nibbles + 1) / 2;
  if (s.size() != 17 + bytes) return false;
  if (r.nibbles % 2 == 1) return (s.back() & 0x0F) == 14;
  return true;
}

}  // namespace nibdecode
