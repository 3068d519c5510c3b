// rawprog: wraps a raw binary into calculator program files.
#include <iostream>
#include <string>
#include <vector>

#include "rawprog.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return rawprog::rawprogmain(args, std::cout);
}
