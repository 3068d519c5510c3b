// rawprog's program: the kit's one entry around rawprog::run.
#include "kitio.h"
#include "rawprog.h"

int main(int argc, char** argv) { return kitio::runmain(argc, argv, "rawprog", rawprog::run, rawprog::setup); }
