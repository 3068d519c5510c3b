// z80bench: the figures of the README's table of Z80 decompressors.
//
//   z80bench [-v]            table of sizes and T-states per output byte
//                            (-v: one-pass figure of every file on stderr)
//   z80bench --write-corpus DIR   writes the generated corpus files to DIR
//
// Every routine runs (without interrupts, so that only its own time counts)
// on nibpak's listings of the corpus in nibpak/z80/corpus: "one pass" over
// the single-pass listings (nibpak -s) that shrank, "whole listing" through
// the pass wrapper over the full listings with a pass count above 0.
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

// Runs one listing; false when the output is wrong.
bool timed(const routine& r, const image& prog, const listing& l, const std::string& original,
           bool wrapper, tally& into) {
  image lst = assemble(rewritebinary(l.text), listingorg);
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

int table(bool verbose) {
  std::vector<corpusfile> corpus = keptcorpus();
  size_t total = 0;
  for (const corpusfile& f : corpus) total += f.data.size();
  size_t wrapsize = codesize("nibpak_pass .equ $9000\n" + readtext(sourcedir() + "/unpak_passes.z80"),
                             "nibpak_unpack");
  char line[512];
  out("| routine | type | bytes | T/byte, one pass | T/byte, one pass, text5120 | "
      "T/byte, whole listings | x LDIR (one pass) |");
  out("|---|---|---|---|---|---|---|");
  bool allok = true;
  for (const routine& r : routines()) {
    std::string eq = r.uses_tables ? "NIBPAK_TABLES .equ $C000\n" : "";
    size_t size = codesize(eq + readtext(sourcedir() + "/" + r.file), r.name);
    image prog = assemble(programsource(r, tables), codeorg);
    tally one, big, whole;
    for (const corpusfile& f : corpus) {
      listing l1 = runnibpak(f.data, r.cmpmode, true);
      if (l1.passes == 1) {
        tally file;
        allok = timed(r, prog, l1, f.data, false, file) && allok;
        one.t += file.t;
        one.bytes += file.bytes;
        one.files += file.files;
        if (verbose)
          fprintf(stderr, "%s %s: %.1f T/byte\r\n", r.name.c_str(), f.name.c_str(), file.perbyte());
        if (f.name == "text5120.txt") timed(r, prog, l1, f.data, false, big);
      }
      listing la = runnibpak(f.data, r.cmpmode, false);
      if (la.passes >= 1) allok = timed(r, prog, la, f.data, true, whole) && allok;
    }
    static const char* const types[] = {"Non Aligned Advanced", "Non Aligned Simple", "Aligned"};
    snprintf(line, sizeof line, "| `%s` | %s | %zu | %.1f | %.1f | %.1f | %.1f |", r.name.c_str(),
             types[r.cmpmode], size, one.perbyte(), big.perbyte(), whole.perbyte(),
             one.perbyte() / 21.0);
    out(line);
    if (r.name == routines().back().name) {
      snprintf(line, sizeof line,
               "| `nibpak_unpack` (pass wrapper) | any | %zu | | | | |", wrapsize);
      out(line);
      snprintf(line, sizeof line,
               "Corpus: %zu files, %zu bytes; one pass over %llu files (%llu bytes), whole "
               "listings over %llu files (%llu bytes).",
               corpus.size(), total, static_cast<unsigned long long>(one.files),
               static_cast<unsigned long long>(one.bytes),
               static_cast<unsigned long long>(whole.files),
               static_cast<unsigned long long>(whole.bytes));
      out(line);
    }
  }
  {
    // The fast routine's fixed cost: a call on a 1-byte stream is almost
    // nothing but the table build.
    const routine& r = findroutine("unpak_aligned_fast");
    image prog = assemble(programsource(r, tables), codeorg);
    machine m;
    m.load(codeorg, prog.code);
    bytes s = {1, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 0x0E};
    m.load(listingorg, s);
    regs in;
    in.hl = listingorg;
    in.de = dest;
    runresult res = m.call(prog.symbol(r.name), in, 0);
    allok = allok && res.returned && m.mem[dest] == 'a';
    snprintf(line, sizeof line, "`unpak_aligned_fast` builds its tables in %llu T-states per call "
             "(a whole call on a 1-byte stream).", static_cast<unsigned long long>(res.tstates));
    out(line);
  }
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
    if (!havetoolchain()) {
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
