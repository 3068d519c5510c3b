// spritegen's program: wires the command line and the standard streams to
// the core and returns its status.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "kitio.h"
#include "spritegen.h"

int main(int argc, char** argv) {
  // Before anything else: a closed standard stream is held by /dev/null, so
  // no file can take its place (and writing to it fails, as it would have).
  kitio::startrun();
  return kitio::guarded(std::cerr, "spritegen", [&] {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    return spritegen::run(args, std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) == 1,
                          STDOUT_FILENO);
  });
}
