// pkgobj: wraps NAME.OBJ into the TI-82 program file NAME.82P.
#include <iostream>
#include <string>
#include <vector>

#include "pkgobj.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return pkgobj::pkgobjmain(args, std::cout);
}
