// spritegen's program: wires the command line and the standard streams to
// the core and returns its status.
#include <unistd.h>

#include <cerrno>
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
    auto writefailed = [](int e) {
      kitio::complain(std::cerr, "spritegen", "cannot write to standard output: " + kitio::reason(e));
    };
    int status = 0;
    if (kitio::answerstandard(args, "spritegen", spritegen::helptext, std::cout, &status)) {
      if (status != 0) writefailed(errno);
      return status;
    }
    status = spritegen::main(args, std::cin, std::cout, std::cerr, kitio::isterminal(STDIN_FILENO));
    // The listing has been flushed; a failing close still loses it.
    if (close(STDOUT_FILENO) != 0 && status != spritegen::statuswritefailed) {
      const int e = errno;
      std::cerr << "Error writing the sprite listing to standard output.\r\n";
      writefailed(e);
      status = spritegen::statuswritefailed;
    }
    return status;
  });
}
