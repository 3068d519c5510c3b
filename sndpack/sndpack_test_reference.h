// Test helpers for sndpack: WAV fixtures and a plain, byte-at-a-time model of
// the listing to compare the tool's fast path against.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sndtest {

// A sound file of `len` bytes: a header of 'H' bytes, then samples from a
// small generator so that every bit pattern turns up.
inline std::string wavfile(size_t len, uint32_t seed = 1) {
  std::string f(len < 60 ? len : 60, 'H');
  uint32_t x = seed * 2654435761u + 12345u;
  while (f.size() < len) {
    x = x * 1103515245u + 12345u;
    f += static_cast<char>(x >> 23);
  }
  return f;
}

// The listing as the tool's steps describe it, built one sample at a time
// with printf-style patterns.
inline std::string modellisting(const std::string& wavname, const std::string& file) {
  uint32_t samplelen = file.size() < 60 ? 0 : static_cast<uint32_t>(file.size() - 60);
  uint32_t packcount = samplelen >> 3;
  char buf[64];
  std::string out = "S_" + wavname + ":\r\n";
  snprintf(buf, sizeof buf, " .dw %ld\r\n", static_cast<long>(static_cast<int32_t>(packcount)));
  out += buf;
  size_t at = 60;
  for (uint32_t k = 0; k < packcount; ++k) {
    unsigned packed = 0;
    for (unsigned bitmask = 0x80; bitmask != 0; bitmask >>= 1) {
      if (static_cast<unsigned char>(file[at++]) > 127) packed |= bitmask;
    }
    snprintf(buf, sizeof buf, k % 16 == 0 ? "\r\n .db $%02X" : ",$%02X", packed);
    out += buf;
  }
  return out;
}

// What the tool writes before it reads the typed word, on a console that is
// not a terminal.
inline std::string header() {
  std::string rule;
  for (int i = 0; i < 41; ++i) rule += "\xE2\x95\x90";
  return "\r\nSNDPACK V1.0 BY THE CALCKIT DEVELOPERS\r\n" + rule + "\r\nEnter .WAV File to be converted:";
}

}  // namespace sndtest
