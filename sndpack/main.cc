// sndpack: WAV sound file to bit-packed assembler listing.  The dialogue and
// the conversion live in sndpackcore; this only wires the standard streams.
#include <unistd.h>

#include <iostream>

#include "sndpack.h"

int main() {
  sndpack::fdconsole out(STDOUT_FILENO);
  sndpack::fdconsole err(STDERR_FILENO);
  return sndpack::run(std::cin, out, err);
}
