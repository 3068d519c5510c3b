// nibpak: compresses a data file for a Z80 decompressor and lists the stream
// as assembler source.  All the work is done by the core library.
#include <iostream>
#include <string>
#include <vector>

#include "kitio.h"
#include "nibpak.h"

int main(int argc, char** argv) {
  kitio::startrun();
  // The run orders its two console streams itself (its standard error
  // flushes its standard output first); untied, standard output is written
  // only when the run hands text on, so a failure is seen at once, with the
  // system's reason.
  std::cerr.tie(nullptr);
  return kitio::guarded(std::cerr, "nibpak", [&] {
    // Standard input read through its own buffer, so that a failed read of
    // the typed name is seen (and reported) rather than taken for its end.
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv, argv + argc);
    return nibpak::run(args, std::cin, std::cout, std::cerr);
  });
}
