// nibpak: the frequency-ranked nibble compressor.
//
// One run reads up to 5120 bytes, ranks the byte values by frequency, codes
// the 15 most frequent as single nibbles and every other byte behind a shift
// nibble, repeats that on its own result while each pass makes the data
// strictly shorter, and writes the final stream as an assembler listing (and
// optionally as the raw file nibpak.bin).  Both files are written through
// the kit's output path and appear under their names only when the whole run
// has succeeded.
//
// `run` is the one entry.  It owns the run's state (a `runstate`) and hands
// each step the part it works on: the option letters fill an `options`
// value, a scan returns its `ranking`, a pass is given a `passinput` and
// hands back a `passresult` (its nibble `encoder` kept to itself), and the
// listing is formatted from the final stream alone.
//
// The core is in units: textout.h (the run's text output, and its console
// with the run's one kitio::reporter, through which it says all it says),
// ranking.h (the byte frequency ranking), encoder.h (one compression pass),
// listing.h (the listing and nibpak.bin), stream.h (the layout they share);
// this header and nibpak.cc are the command line and the driver, and
// include them all.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "encoder.h"
#include "kitio.h"
#include "listing.h"
#include "ranking.h"
#include "stream.h"
#include "textout.h"

namespace nibpak {

constexpr int16_t maxinput = 5120;   // bytes taken from the input file
constexpr int16_t maxvarname = 99;   // characters kept of a data name

// Help text printed after the syntax line and after a bad option letter.
extern const char validflagstr[];
// The answer to --help: usage, what the tool does, its letters, the manual.
extern const char helptext[];
// The three banner lines written to standard error at the start of a run.
extern const char bannertext[];

// What the option word asks for.  The letters that act at once (b opens
// nibpak.bin, d prints the legend, v prompts for the name) are kept in
// order in `effects`, for the driver to carry out.
struct options {
  int16_t debugflag = 0;       // option d: encoder trace on standard output
  int16_t freqflag = 0;        // option f: frequency report on standard output
  int16_t onepassflag = 0;     // option s: stop after the first shrinking pass
  cmpmodes cmpmode = aligned;  // options 1, 2, 3
  std::string effects;         // the letters b, d and v, lower case, as they came
  std::string unknown;         // the letter outside the table that ended the word, as typed
};

// Every run-wide variable of one run.  `run` makes one and passes it on.
struct runstate {
  runstate(std::ostream* out, std::ostream* err, std::istream* in, bool bufferout = false)
      : con(out, err, in, bufferout) {}
  runstate(const runstate&) = delete;
  runstate& operator=(const runstate&) = delete;
  ~runstate();  // closes the input if it is still open; uncommitted outputs are discarded

  options opts;
  console con;                // the console streams and the run's reporter
  std::unique_ptr<runoutput> binfile;  // option b: nibpak.bin, or none
  std::string varname;        // data name for the listing's labels (<= 99): the input's, or option v's
  std::array<uint8_t, bufsize> inputbuf{};   // the input as read, then the data of each pass
  int16_t inputbuflen = 0;
  int16_t infilelen = 0;      // bytes taken from the input file
  int16_t cmppasses = 0;      // passes that made the data shorter
  float percentsave = 0.0f;   // the estimate of the last scan that had one
  std::string inname;         // the input argument, set once from the command line
  int infd = -1;              // the input, opened once: by option b or by the run
  int inerror = 0;            // why the input could not be opened (0: not tried)
  kitio::filestat instat {};  // the opened input, which no output may replace
  std::unique_ptr<runoutput> listfile;  // the named listing file, or none
};

// A whole run over the arguments after the program name (s.program, the
// name as invoked, is the one the syntax text shows; "nibpak" when there is
// none).  Returns the exit status: 0 listing written, 1 syntax text / file
// not opened / failed write, 255 bad option letter.  The listing file and
// nibpak.bin replace their old files only when the status is 0; otherwise
// both are as they were.
int run(const std::vector<std::string>& args, const kitio::streams& s);

// The run orders its two console streams itself (its standard error
// flushes its standard output first): untied, standard output is written
// only when the run hands text on, so a failure is seen at once, with the
// system's reason.  Standard input is read through its own buffer, so that
// a failed read of the typed name is seen (and reported) rather than taken
// for its end.
inline constexpr kitio::streamsetup setup{true, true};

// Reads the option word into an options value, letter by letter, upper case
// as lower case.  False at a letter outside the table, kept in opts->unknown;
// the letters before it are in *opts.
bool parseflags(const std::string& flags, options* opts);

// The steps below say the tool's own line of a failure where it happens, on
// the stream it has always gone to, and fill *why with the rest: the kit's
// reason ("" when the tool's line says it all), a hint, the status.  The run
// reports it at its end.

// Parses the option word into state.opts and carries out the b, d and v
// effects in the order of the letters, then says a bad letter (status 255);
// the letters before a bad one have taken effect.  False when the run must
// end.
bool processflags(runstate& state, const std::string& flags, kitio::failure* why);

// Reads the opened input (state.infd) into state.inputbuf, its first
// maxinput bytes in one go (bytes after them stay unread), and closes it.
// False when the read fails, with the tool's line on standard error.
bool readinput(runstate& state, kitio::failure* why);

// Runs the pass loop over the state.inputbuflen bytes of state.inputbuf,
// then writes the listing, labelled with state.varname reduced to letters,
// digits and "_", to outfile and, with option b, nibpak.bin.
void compressfile(runstate& state, textout& outfile);

}  // namespace nibpak
