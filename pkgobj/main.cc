// pkgobj's program: the kit's one entry around pkgobj::run.
#include "kitio.h"
#include "pkgobj.h"

int main(int argc, char** argv) { return kitio::runmain(argc, argv, "pkgobj", pkgobj::run, pkgobj::setup); }
