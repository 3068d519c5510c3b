// nibpak's program: the kit's one entry around nibpak::run.
#include "kitio.h"
#include "nibpak.h"

int main(int argc, char** argv) { return kitio::runmain(argc, argv, "nibpak", nibpak::run, nibpak::setup); }
