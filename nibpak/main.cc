// nibpak: compresses a data file for a Z80 decompressor and lists the stream
// as assembler source.  All the work is done by the core library.
#include <iostream>
#include <string>
#include <vector>

#include "nibpak.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return nibpak::nibrun(args, std::cin, std::cout, std::cerr);
}
