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
// value, a scan returns its `ranking`, a pass keeps its nibble `encoder` to
// itself, and the listing is formatted from the final stream alone.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "kitio.h"

namespace nibpak {

// Compression types.
enum cmpmodes : int16_t {
  nonalignedadvanced = 0,
  nonalignedsimple = 1,
  aligned = 2,
  naa = 0,
  nas = 1,
};

// One entry of the frequency table.
struct token {
  uint8_t item;   // a byte value
  int16_t count;  // how often it occurs in the data last scanned
};

constexpr int16_t maxinput = 5120;   // bytes taken from the input file
constexpr int16_t bufsize = 10240;   // capacity of inputbuf and outputbuf
constexpr int16_t mapsize = 15;      // entries of the redefinition map: ranks 0 to 14
constexpr int16_t headersize = 17;   // length field + map
constexpr int16_t maxvarname = 99;   // characters kept of a data name

// The stream's codes.  A nibble 0 to 14 stands for the map byte of that
// rank; the shift nibble announces literals; the pad nibble follows the last
// code and is stored only when it completes a byte.
constexpr uint8_t shiftnibble = 15;
constexpr uint8_t padnibble = 14;
// The longest group of literals behind one shift nibble: in aligned, a count
// nibble c announces c + 1 of them (1 to 16); in nonalignedadvanced, the map
// byte of rank r announces r + 4 of them (4 to 18).  Fewer than
// shortestadvancedrun go as single literals there.
constexpr int16_t maxalignedrun = 16;
constexpr int16_t maxadvancedrun = 18;
constexpr int16_t shortestadvancedrun = 4;
// The listing's totals count the stream plus 3 bytes, as its figures always
// have; a saving of 3 bytes or less therefore shows as none.
constexpr int listedextra = 3;

// Help text printed after the syntax line and after a bad option letter.
extern const char validflagstr[];
// The answer to --help: usage, what the tool does, its letters, the manual.
extern const char helptext[];
// The three banner lines written to standard error at the start of a run.
extern const char bannertext[];
// Display names of the compression types, indexed by cmpmode.
extern const char* const cmpmodestrs[3];

// A console stream, the listing file or the raw file.  Text streams
// (standard output, standard error) end their lines with CR LF; the named
// listing file is binary and ends them with LF.  A stream with no target
// discards what it is given.  A buffered stream collects its text and hands
// it on when the buffer fills and at flush(); a stream tied to another first
// flushes that one, so text written to both reaches a shared terminal in the
// order it was written.  A failed write is remembered, so the run can end
// with a failure status; later text is still tried.
class textout {
 public:
  textout() = default;
  textout(std::ostream* os, bool crlf, bool buffered = false)
      : os_(os), crlf_(crlf), buffered_(buffered) {}
  textout(kitio::outputfile* file, bool crlf, bool buffered = false)
      : file_(file), crlf_(crlf), buffered_(buffered) {}
  void put(const char* s, size_t n);
  void put(const std::string& s) { put(s.data(), s.size()); }
  void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void tie(textout* other) { tie_ = other; }
  // Hands the buffered text on and flushes the target; false when anything
  // written so far failed.
  bool flush();
  // The system's error number for the first failed write (0: none failed).
  int error() const { return error_; }

 private:
  void drain();
  void fail();
  std::ostream* os_ = nullptr;
  kitio::outputfile* file_ = nullptr;
  bool crlf_ = true;
  bool buffered_ = false;
  bool bad_ = false;
  int error_ = 0;
  textout* tie_ = nullptr;
  std::string buf_;
};

// The console streams of a run.  Standard error flushes standard output
// before each write (they may share a terminal); standard output is
// buffered when asked.  A null stream discards what is written to it.
struct consoles {
  consoles(std::ostream* out, std::ostream* err, std::istream* in, bool bufferout = false);
  consoles(const consoles&) = delete;
  consoles& operator=(const consoles&) = delete;
  textout out;                 // standard output
  textout err;                 // standard error
  std::istream* in = nullptr;  // standard input (the option-v answer)
};

// A file the run writes: a new file beside its target that replaces the
// target only at commit, and the stream that fills it.
struct runoutput {
  kitio::outputfile file;
  textout text{&file, false, true};
};

// ---- Command line and compression driver ----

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
  consoles con;
  std::unique_ptr<runoutput> binfile;  // option b: nibpak.bin, or none
  std::string varname;        // data name for the listing's labels (<= 99)
  std::array<uint8_t, bufsize> inputbuf{};   // data of the current pass
  int16_t inputbuflen = 0;
  std::array<uint8_t, bufsize> outputbuf{};  // result of the pass just run
  int16_t outputbuflen = 0;
  int16_t infilelen = 0;      // bytes taken from the input file
  int16_t cmppasses = 0;      // passes that made the data shorter
  float percentsave = 0.0f;   // the estimate of the last scan that had one
  std::string inname;         // the input argument
  int infd = -1;              // the input, opened once: by option b or by the run
  int inerror = 0;            // why the input could not be opened (0: not tried)
  std::string hint;           // a line for people after a failure's reason
  kitio::filestat instat {};  // the opened input, which no output may replace
  std::unique_ptr<runoutput> listfile;  // the named listing file, or none
  bool badletter = false;     // the letters reached one outside the table: status 255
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

// Parses the option word into run.opts and carries out the b, d and v
// effects in the order of the letters, then reports a bad letter; the
// letters before a bad one have taken effect.  False when the run must end,
// with the kit's reason in *err ("" when the tool's own text says it all).
bool processflags(runstate& run, const std::string& flags, std::string* err);

// Reduces the name to letters, digits and "_", reads the input, runs the
// pass loop, writes the listing and, with option b, nibpak.bin.  False when
// the input could not be read.
bool compressfile(runstate& run, std::istream& infile, textout& outfile, std::string& name);

// The data name rule: every character other than A-Z, a-z, 0-9 becomes "_".
void reducename(std::string& name);

// ---- Byte frequency ranking ----

// The frequency table of one scan, and the estimate after it.
struct ranking {
  ranking();                           // in value order, all counts 0 (reset)
  std::array<token, 256> counters;     // entry r: the value of rank r, once sorted
  std::array<uint8_t, 256> rankof;     // rank of each value as sort left it; find checks it
  int32_t totalcount = 0;              // bytes counted since reset
  float percentsave = 0.0f;            // estimated saving: this scan's, or the one before
};

// Puts the table back in value order with all counts 0.
void reset(ranking& table);
// Counts, sorts and estimates the pass's bytes.  percentsave is the run's
// estimate so far, which the result keeps when the data has fewer than 15
// values; the frequency report goes to report unless it is null.
ranking scan(const uint8_t* inputbuf, int16_t inputbuflen, float percentsave,
             textout* report);
void sort(ranking& table);
// Sets the estimate when ranks 0 to 14 all occur, and writes the report
// (when report is not null).
void stats(ranking& table, textout* report);
// The rank of a byte value; -1, with a message on out, if the table lacks it.
int16_t find(const ranking& table, int16_t item, textout& out);

// ---- Nibble encoder ----

// Encodes one pass: inputbuflen bytes into outputbuf, which must hold
// bufsize bytes, in opts.cmpmode.  The scan's report (option f) and the
// trace (option d) go to con.out; percentsave, the run's estimate, takes the
// scan's.  Returns the output length, also left in outputbuflen.
int16_t compress(const options& opts, consoles& con, float& percentsave,
                 const uint8_t* inputbuf, const int16_t& inputbuflen, uint8_t* outputbuf,
                 int16_t& outputbuflen);

// The nibble state of one pass: the half-built byte and the literals waiting
// to be written belong to it alone.
class encoder {
 public:
  // table: the pass's ranking (its map bytes announce nonalignedadvanced
  // runs); trace: option d, the trace on con.out.
  encoder(cmpmodes cmpmode, const ranking& table, consoles& con, bool trace)
      : cmpmode_(cmpmode), table_(table), con_(con), trace_(trace ? &con.out : nullptr) {}
  // Codes the bytes of the pass after the header, then the pad nibble.
  void encode(const uint8_t* inputbuf, int16_t inputbuflen, uint8_t* outputbuf,
              int16_t& outputbuflen);
  // Writes the waiting literals as the type lays them out; none: nothing.
  void flushcmpbuf(uint8_t* outputbuf, int16_t& outputbuflen);
  // Appends the nibble n (0 to 15); a completed byte past bufsize is
  // dropped with a message on standard error.
  void printnibble(uint8_t* outputbuf, int16_t& outputbuflen, uint8_t n);
  int16_t outbyteflag() const { return outbyteflag_; }   // nibbles written so far
  int16_t nibblecount() const { return nibblecount_; }   // bytes completed so far

 private:
  inline void mark(const char* marker);
  inline void putnibble(uint8_t* outputbuf, int16_t& outputbuflen, uint8_t n);
  inline void printliteral(uint8_t* outputbuf, int16_t& outputbuflen, uint8_t b, const char* hi,
                    const char* lo);
  inline void printshift(uint8_t* outputbuf, int16_t& outputbuflen);

  const cmpmodes cmpmode_;
  const ranking& table_;
  consoles& con_;
  textout* const trace_;  // con_.out with option d, else null
  uint8_t outbyte_ = 0;        // byte being assembled
  int16_t outbyteflag_ = 0;    // nibbles written in this pass; odd: a high nibble waits
  int16_t nibblecount_ = 0;    // bytes completed from nibbles in this pass
  std::array<uint8_t, maxadvancedrun> cmpbuf_{};  // literals waiting to be written
  int16_t cmpbuflen_ = 0;
};

// ---- Listing ----

// What the listing tells of the run besides the bytes.
struct listingfacts {
  int16_t cmppasses = 0;
  cmpmodes cmpmode = aligned;
  int16_t infilelen = 0;
  float percentsave = 0.0f;
};

// The listing of the final stream; its summary lines go to summary
// (standard error) as well.
void writeoutput(textout& outfile, textout& summary, const std::string& name,
                 const uint8_t* data, int16_t datalen, const listingfacts& facts);
// Lists one byte, eight to a line; printbytecount: the bytes listed so far.
void printbyte(textout& outfile, uint8_t b, int16_t& printbytecount);
// nibpak.bin: exactly the listed bytes, nothing else.
void writeraw(textout& binfile, const uint8_t* data, int16_t datalen);

}  // namespace nibpak
