// pkgobj: wraps NAME.OBJ into the TI-82 program file NAME.82P.
#include <iostream>
#include <string>
#include <vector>

#include "kitio.h"
#include "pkgobj.h"

int main(int argc, char** argv) {
  kitio::startrun();
  return kitio::guarded(std::cerr, "pkgobj", [&] {
    std::vector<std::string> args(argv + 1, argv + argc);
    return pkgobj::run(args, std::cout, std::cerr);
  });
}
