// The one entry of every tool's program: start-up, stream set-up, guard.
#include <iostream>
#include <string>
#include <vector>

#include "kitio.h"

namespace kitio {

int runmain(int argc, char** argv, const char* tool,
            int (*run)(const std::vector<std::string>& args, const streams& s), streamsetup setup) {
  // Before anything else: a closed standard stream is held by /dev/null, so
  // no file can take its place (and writing to it fails, as it would have).
  startrun();
  if (setup.untiederr) std::cerr.tie(nullptr);
  // Everything that can allocate runs inside guarded: the streams' own
  // buffers and the argument words too.
  return guarded(std::cerr, tool, [&] {
    if (setup.ownbuffers) std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const streams s{std::cin, std::cout, std::cerr, 1, isterminal(0),
                    argc > 0 && argv[0] != nullptr ? std::string(argv[0]) : std::string()};
    return run(args, s);
  });
}

}  // namespace kitio
