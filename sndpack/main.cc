// sndpack's program: the kit's one entry around sndpack::run.
#include "kitio.h"
#include "sndpack.h"

int main(int argc, char** argv) { return kitio::runmain(argc, argv, "sndpack", sndpack::run, sndpack::setup); }
