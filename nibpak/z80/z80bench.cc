// z80bench: the figures of the README's table of Z80 decompressors.
//
//   z80bench [-v]            table of sizes and T-states per output byte
//                            (-v: one-pass figure of every file on stderr)
//   z80bench --write-corpus DIR   writes the generated corpus files to DIR
//
// Every routine runs (without interrupts, so that only its own time counts)
// on the corpus in nibpak/z80/corpus: "whole corpus" decodes the one-pass
// stream of every file (the stream nibpak -s lists whenever the file
// shrinks), "files that shrink" only those; "whole listings" undoes every
// pass of nibpak's full listings through the pass wrapper, for the files
// whose pass count is above 0.  The fixed cost is a whole call on a
// 1-byte stream: setup and, for the fast routines, the table building.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "z80harness.h"

using namespace nibpakz80;

namespace {

constexpr uint16_t codeorg = 0x9D95, listingorg = 0xA400, tables = 0xC000;
constexpr uint16_t dest = 0x4000, scratch = 0x6000;

struct tally {
  uint64_t t = 0, bytes = 0, files = 0;
  double perbyte() const { return bytes ? static_cast<double>(t) / static_cast<double>(bytes) : 0; }
};

// Runs one listing image; false when the output is wrong.
bool timed(const routine& r, const image& prog, const image& lst, const std::string& original,
           bool wrapper, tally& into) {
  machine m;
  m.load(codeorg, prog.code);
  m.load(listingorg, lst.code);
  regs in;
  in.de = dest;
  in.bc = scratch;
  in.hl = wrapper ? listingorg : static_cast<uint16_t>(listingorg + 1);
  runresult res = m.call(prog.symbol(wrapper ? "nibpak_unpack" : r.name), in, 0);
  std::string got(m.mem.begin() + dest, m.mem.begin() + dest + original.size());
  if (!res.returned || got != original) return false;
  into.t += res.tstates;
  into.bytes += original.size();
  into.files += 1;
  return true;
}

size_t codesize(const std::string& source, const std::string& from) {
  image im = assemble(source + "\nend_of_routine:\n", codeorg);
  return im.symbol("end_of_routine") - im.symbol(from);
}

void out(const std::string& s) { fputs((s + "\r\n").c_str(), stdout); }

std::string fixed1(double v) {
  char b[32];
  snprintf(b, sizeof b, "%.1f", v);
  return b;
}

int table(bool verbose) {
  std::vector<corpusfile> corpus = keptcorpus();
  size_t total = 0;
  for (const corpusfile& f : corpus) total += f.data.size();
  size_t wrapsize = codesize("nibpak_pass .equ $9000\n" + readtext(sourcedir() + "/unpak_passes.z80"),
                             "nibpak_unpack");
  out("| routine | type | bytes | T/byte, whole corpus | T/byte, files that shrink | "
      "text300.txt | text5120.txt | T/byte, whole listings | T-states per call, fixed |");
  out("|---|---|---|---|---|---|---|---|---|");
  bool allok = true;
  uint64_t shrinkfiles[3] = {}, shrinkbytes[3] = {};
  for (const routine& r : routines()) {
    std::string eq = r.usestables ? "NIBPAK_TABLES .equ $C000\n" : "";
    size_t size = codesize(eq + readtext(sourcedir() + "/" + r.file), r.name);
    image prog = assemble(programsource(r, tables), codeorg);
    tally all, shrink, small, big, whole;
    for (const corpusfile& f : corpus) {
      // One pass over every file: the stream made by the harness, which is
      // the one nibpak -s lists whenever it shrinks the file.
      bytes stream = encodestream(f.data, r.cmpmode);
      image lst = streamimage(stream);
      tally file;
      allok = timed(r, prog, lst, f.data, false, file) && allok;
      all.t += file.t;
      all.bytes += file.bytes;
      all.files += file.files;
      if (stream.size() < f.data.size()) {
        shrink.t += file.t;
        shrink.bytes += file.bytes;
        shrink.files += file.files;
      }
      if (f.name == "text300.txt") small = file;
      if (f.name == "text5120.txt") big = file;
      if (verbose)
        fprintf(stderr, "%s %s: %.1f T/byte\r\n", r.name.c_str(), f.name.c_str(), file.perbyte());
      listing la = runnibpak(f.data, r.cmpmode, false);
      if (la.passes >= 1)
        allok = timed(r, prog, assemble(rewritebinary(la.text), listingorg), f.data, true,
                      whole) && allok;
    }
    // The fixed cost: a whole call on a 1-byte stream.
    bytes one = {1, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o',
                 0x0E};
    tally fixed;
    allok = timed(r, prog, streamimage(one), "a", false, fixed) && allok;
    static const char* const types[] = {"Non Aligned Advanced", "Non Aligned Simple", "Aligned"};
    out("| `" + r.name + "` | " + types[r.cmpmode] + " | " + std::to_string(size) +
        (r.usestables ? " + 512" : "") + " | " + fixed1(all.perbyte()) + " | " +
        fixed1(shrink.perbyte()) + " | " + fixed1(small.perbyte()) + " | " +
        fixed1(big.perbyte()) + " | " + fixed1(whole.perbyte()) + " | " +
        std::to_string(fixed.t) + " |");
    shrinkfiles[r.cmpmode] = shrink.files;
    shrinkbytes[r.cmpmode] = shrink.bytes;
  }
  out("| `nibpak_unpack` (pass wrapper) | any | " + std::to_string(wrapsize) + " | | | | | | |");
  char line[512];
  snprintf(line, sizeof line,
           "Corpus: %zu files, %zu bytes.  Files that shrink in one pass (and have a whole "
           "listing): Aligned %llu (%llu bytes), Non Aligned Simple %llu (%llu bytes), Non "
           "Aligned Advanced %llu (%llu bytes).",
           corpus.size(), total, static_cast<unsigned long long>(shrinkfiles[2]),
           static_cast<unsigned long long>(shrinkbytes[2]),
           static_cast<unsigned long long>(shrinkfiles[1]),
           static_cast<unsigned long long>(shrinkbytes[1]),
           static_cast<unsigned long long>(shrinkfiles[0]),
           static_cast<unsigned long long>(shrinkbytes[0]));
  out(line);
  if (!allok) {
    fputs("z80bench: a routine gave wrong output\r\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && strcmp(argv[1], "--write-corpus") == 0) {
      for (const corpusfile& f : makecorpus())
        writebytes(std::string(argv[2]) + "/" + f.name, f.data);
      return 0;
    }
    bool verbose = argc == 2 && strcmp(argv[1], "-v") == 0;
    if (argc != 1 && !verbose) {
      fputs("usage: z80bench [-v] [--write-corpus DIR]\r\n", stderr);
      return 2;
    }
    if (!testsupport::haveassembler()) {
      fputs("z80bench: binutils-z80 (z80-unknown-coff-as) is missing\r\n", stderr);
      return 1;
    }
    int st = table(verbose);
    if (fflush(stdout) != 0 || ferror(stdout)) {
      fputs("z80bench: cannot write the table\r\n", stderr);
      return 1;
    }
    return st;
  } catch (const std::exception& e) {
    fprintf(stderr, "z80bench: %s\r\n", e.what());
    return 1;
  }
}
