// sndpack: WAV sound file to bit-packed assembler listing.  The dialogue and
// the conversion live in sndpackcore; this only wires the standard streams.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "kitio.h"
#include "sndpack.h"

int main(int argc, char** argv) {
  kitio::startrun();
  return kitio::guarded(std::cerr, "sndpack", [&] {
    // Standard input read through its own buffer, so that a failed read
    // is seen (and reported) rather than taken for the end of the input.
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    sndpack::fdconsole out(STDOUT_FILENO);
    return sndpack::run(args, std::cin, out, std::cerr);
  });
}
