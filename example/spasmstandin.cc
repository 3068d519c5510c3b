// spasm.exe for the Wine check of road.cmd, where the real spasm-ng is no
// Windows program: called as road.cmd calls the assembler,
//   spasm -I Z80FOLDER SOURCE OUTPUT
// it checks that the source and the Z80 folder's pass wrapper are there,
// copies the image named by SPASM_STANDIN_IMAGE (the Linux road's, whose
// bytes spasm-ng's equal) to OUTPUT and says what spasm-ng says, with the
// line in SPASM_STANDIN_SAY among it (an error, say), and ends with status 0
// whatever it said, as spasm-ng does.
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool exists(const std::string& name) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != "-I") {
    std::fprintf(stderr, "spasm stand-in: not called as road.cmd calls spasm-ng\n");
    return 2;
  }
  const std::string z80 = argv[2], source = argv[3], output = argv[4];
  if (!exists(source) || !exists(z80 + "\\unpak_passes.z80")) {
    std::fprintf(stderr, "spasm stand-in: no %s, or no unpak_passes.z80 in %s\n", source.c_str(),
                 z80.c_str());
    return 2;
  }
  const char* image = std::getenv("SPASM_STANDIN_IMAGE");
  FILE* in = image != nullptr ? std::fopen(image, "rb") : nullptr;
  FILE* out = std::fopen(output.c_str(), "wb");
  if (in == nullptr || out == nullptr) return 2;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) std::fwrite(buf, 1, n, out);
  std::fclose(in);
  if (std::fclose(out) != 0) return 2;
  std::printf("Pass one... \n");
  if (const char* say = std::getenv("SPASM_STANDIN_SAY")) std::printf("%s\n", say);
  std::printf("Pass two... \nAssembly time: 0.001 seconds\n");
  return 0;
}
