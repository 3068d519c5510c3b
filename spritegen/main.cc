// spritegen's program: the kit's one entry around spritegen::run.
#include "kitio.h"
#include "spritegen.h"

int main(int argc, char** argv) { return kitio::runmain(argc, argv, "spritegen", spritegen::run, spritegen::setup); }
