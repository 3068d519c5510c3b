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
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  int status = kitio::guarded(std::cerr, "pbmplain",
                              [&] { return pbmplain::run(args, std::cin, std::cout, std::cerr); });
  // The core has flushed the bitmap; a failing close still loses it.
  if (close(STDOUT_FILENO) != 0 && status == pbmplain::statusdone) {
    std::cerr << "pbmplain: cannot write to standard output\r\n";
    status = pbmplain::statuswritefailed;
  }
  return status;
}
