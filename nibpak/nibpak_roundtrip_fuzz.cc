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
#include "nibpak_test_decoder.h"
#include "nibpak.h"

using fuzzsupport::check;


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int type = data[0] % 3;
  std::vector<uint8_t> input(data + 1, data + std::min<size_t>(size, 1 + nibpak::maxinput));

  std::ostringstream out, err;
  nibpak::console con(&out, &err, nullptr);
  float percentsave = 0.0f;
  std::vector<uint8_t> current = input;
  for (int pass = 0;; ++pass) {
    check(pass < 64, "passes keep shrinking the data");
    int16_t inlen = static_cast<int16_t>(current.size());
    nibpak::passinput in;
    in.inputbuf = current.data();
    in.inputbuflen = inlen;
    in.cmpmode = static_cast<nibpak::cmpmodes>(type);
    in.percentsave = percentsave;
    const nibpak::passresult result = nibpak::compress(in, con);
    percentsave = result.percentsave;
    const int16_t outlen = result.outputbuflen;
    check(outlen >= 17 && outlen <= 7697, "output within 17 + 15360 nibbles");
    std::vector<uint8_t> stream(result.outputbuf.begin(), result.outputbuf.begin() + outlen);
    check(static_cast<std::size_t>(stream[0] | (stream[1] << 8)) == current.size(), "length field");
    nibdecode::result decoded = nibdecode::decode(stream, type);
    check(decoded.ok, "the stream holds every byte its length field asks for");
    check(decoded.data == current, "decoded bytes equal the pass's input");
    // The codes, then the pad nibble 14, which is stored only when it
    // completes a byte.
    check(nibdecode::tidyend(stream, decoded), "stream length: codes plus pad");
    if (outlen >= inlen) break;
    current = stream;
  }
  check(con.err.flush() && err.str().empty(), "no capacity message");
  check(con.out.flush() && out.str().empty(), "no trace without option d");
  return 0;
}
