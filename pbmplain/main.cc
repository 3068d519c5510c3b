// pbmplain's program: wires the command line and the standard streams to
// the core and returns its status.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "kitio.h"
#include "pbmplain.h"

int main(int argc, char** argv) {
  kitio::startrun();
  // Everything that can allocate runs inside guarded: the streams' own
  // buffers and the argument words too.
  return kitio::guarded(std::cerr, "pbmplain", [&] {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    return pbmplain::run(args, std::cin, std::cout, std::cerr, STDOUT_FILENO);
  });
}
