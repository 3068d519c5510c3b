// picstrip's program: wires the command line and the standard streams to
// the core and returns its status.
#include <iostream>
#include <string>
#include <vector>

#include "kitio.h"
#include "picstrip.h"

int main(int argc, char** argv) {
  kitio::startrun();
  return kitio::guarded(std::cerr, "picstrip", [&] {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    return picstrip::run(args, std::cout, std::cerr);
  });
}
