// Fuzz target: the nibble encoder, decoded again, in all three compression
// types and over every pass.
//
// The first input byte picks the type, the rest (at most 5120 bytes) is the
// data.  The passes run as the driver runs them, while each one makes the
// data strictly shorter; every stream must decode, by the stream's own
// decoding rules below, to exactly the data of the pass before it, and be
// exactly as long as its codes plus the pad nibble make it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "fuzzsupport.h"
#include "nibpak.h"

using fuzzsupport::check;

namespace {

// Decodes one stream of the given type.  Aborts on a stream that ends
// before its length field is satisfied.  Returns the decoded bytes and
// leaves in `used` the number of code-area nibbles read.
std::vector<uint8_t> decode(const std::vector<uint8_t>& s, int type, std::size_t& used) {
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
    } else if (type == nibpak::nonalignedsimple) {
      out.push_back(byte());
    } else if (type == nibpak::nonalignedadvanced) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int type = data[0] % 3;
  std::vector<uint8_t> input(data + 1, data + std::min<size_t>(size, 1 + nibpak::maxinput));

  std::ostringstream out, err;
  nibpak::resetstate(&out, &err, nullptr);
  nibpak::nib.cmpmode = static_cast<nibpak::cmpmodes>(type);
  std::vector<uint8_t> outbuf(nibpak::bufsize);
  std::vector<uint8_t> current = input;
  for (int pass = 0;; ++pass) {
    check(pass < 64, "passes keep shrinking the data");
    int16_t inlen = static_cast<int16_t>(current.size());
    int16_t outlen = -1;
    int16_t got = nibpak::compress(current.data(), inlen, outbuf.data(), outlen);
    check(got == outlen, "compress returns the output length");
    check(outlen >= 17 && outlen <= 7697, "output within 17 + 15360 nibbles");
    std::vector<uint8_t> stream(outbuf.begin(), outbuf.begin() + outlen);
    check(static_cast<std::size_t>(stream[0] | (stream[1] << 8)) == current.size(), "length field");
    std::size_t used = 0;
    check(decode(stream, type, used) == current, "decoded bytes equal the pass's input");
    // The codes, then the pad nibble 14, which is stored only when it
    // completes a byte.
    check(stream.size() == 17 + (used + 1) / 2, "stream length: codes plus pad");
    if ((used + 1) % 2 == 0) check((stream.back() & 0x0F) == 14, "pad nibble");
    if (outlen >= inlen) break;
    current = stream;
  }
  check(err.str().empty(), "no capacity message");
  check(out.str().empty(), "no trace without option d");
  return 0;
}
