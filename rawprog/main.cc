// rawprog: wraps a raw binary into calculator program files.
#include <iostream>
#include <string>
#include <vector>

#include "kitio.h"
#include "rawprog.h"

int main(int argc, char** argv) {
  kitio::startrun();
  return kitio::guarded(std::cerr, "rawprog", [&] {
    std::vector<std::string> args(argv + 1, argv + argc);
    return rawprog::run(args, std::cout, std::cerr);
  });
}
