// picstrip's program: the kit's one entry around picstrip::run.
#include "kitio.h"
#include "picstrip.h"

int main(int argc, char** argv) { return kitio::runmain(argc, argv, "picstrip", picstrip::run, picstrip::setup); }
