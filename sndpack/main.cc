// sndpack: WAV sound file to bit-packed assembler listing.  The dialogue and
// the conversion live in sndpackcore; this only wires the standard streams.
#include <unistd.h>

#include <iostream>

#include "kitio.h"
#include "sndpack.h"

int main() {
  kitio::startrun();
  return kitio::guarded(std::cerr, "sndpack", [] {
    sndpack::fdconsole out(STDOUT_FILENO);
    return sndpack::run(std::cin, out, std::cerr);
  });
}
