// pbmplain's program: the kit's one entry around pbmplain::run.
#include "kitio.h"
#include "pbmplain.h"

int main(int argc, char** argv) { return kitio::runmain(argc, argv, "pbmplain", pbmplain::run, pbmplain::setup); }
