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
// The whole run's state lives in one place, `nib` (see runstate below); every
// operation of the compressor works on it.  `nibrun` starts from a clean
// state each time, so the core can be run again and again in one process.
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
constexpr int16_t mapsize = 15;      // entries of the redefinition map
constexpr int16_t headersize = 17;   // length field + map
constexpr int16_t maxvarname = 99;   // characters kept of a data name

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

// A file the run writes: a new file beside its target that replaces the
// target only at commit, and the stream that fills it.
struct runoutput {
  kitio::outputfile file;
  textout text{&file, false, true};
};

// Every run-wide variable of the compressor.
struct runstate {
  // Command line and compression driver.
  int16_t debugflag = 0;      // option d: encoder trace on standard output
  int16_t freqflag = 0;       // option f: frequency report on standard output
  int16_t onepassflag = 0;    // option s: stop after the first shrinking pass
  cmpmodes cmpmode = aligned; // options 1, 2, 3
  std::unique_ptr<runoutput> binfile;  // option b: nibpak.bin, or none
  std::string varname;        // data name for the listing's labels (<= 99)
  std::array<uint8_t, bufsize> inputbuf{};   // data of the current pass
  int16_t inputbuflen = 0;
  std::array<uint8_t, bufsize> outputbuf{};  // result of the pass just run
  int16_t outputbuflen = 0;
  int16_t infilelen = 0;      // bytes taken from the input file
  int16_t cmppasses = 0;      // passes that made the data shorter
  std::string inname;         // the input argument
  int infd = -1;              // the input, opened once: by option b or by the run
  int inerror = 0;            // why the input could not be opened (0: not tried)
  kitio::filestat instat {};  // the opened input, which no output may replace
  std::unique_ptr<runoutput> listfile;  // the named listing file, or none

  // Byte frequency ranking.
  std::array<token, 256> counters{};
  std::array<uint8_t, 256> rankof{};  // rank of each value as sort left it; find checks it
  int32_t totalcount = 0;
  float percentsave = 0.0f;   // estimated saving, set by a scan reaching rank 14

  // Nibble encoder.
  uint8_t outbyte = 0;        // byte being assembled
  int16_t outbyteflag = 0;    // nibbles written in this pass
  int16_t nibblecount = 0;    // bytes completed from nibbles in this pass
  std::array<uint8_t, 18> cmpbuf{};  // literals waiting to be written
  int16_t cmpbuflen = 0;

  // Listing.
  int16_t printbytecount = 0; // data bytes listed so far
  float realsave = 0.0f;      // saving actually achieved, in percent

  // Console streams of the run.
  textout out;                // standard output (buffered by nibrun)
  textout err;                // standard error (tied to out)
  std::istream* in = nullptr; // standard input (the option-v answer)
};

extern runstate nib;

// Puts every run-wide variable back to its initial value (closing the input
// and discarding the outputs of a run left unfinished) and connects the console streams, unbuffered (nibrun then
// buffers standard output; standard error always drains it first).  Streams
// left null discard what is written to them.
void resetstate(std::ostream* out = nullptr, std::ostream* err = nullptr,
                std::istream* in = nullptr);

// ---- Command line and compression driver ----

// A whole run: args[0] is the program's path.  Returns the exit status:
// 0 listing written, 1 syntax text / file not opened / failed write,
// 255 bad option letter.  The listing file and nibpak.bin replace their old
// files only when the status is 0; otherwise both are as they were.
int nibrun(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err);

// Applies every letter of the option word in order.  Returns 0 to go on, or
// the exit status the run must end with (255 for an unknown letter).
int processflags(const std::string& flags);

// Reduces the name to letters, digits and "_", reads the input, runs the
// pass loop and writes the listing.  False when the input could not be read.
bool compressfile(std::istream& infile, textout& outfile, std::string& name);

// The data name rule: every character other than A-Z, a-z, 0-9 becomes "_".
void reducename(std::string& name);

// ---- Byte frequency ranking ----

void reset();
void scan(const uint8_t* inputbuf, int16_t inputbuflen);
void sort();
void stats();
int16_t find(int16_t item);

// ---- Nibble encoder ----

// Encodes inputbuflen bytes into outputbuf, which must hold bufsize bytes.
// Returns the output length, also left in outputbuflen.
int16_t compress(const uint8_t* inputbuf, const int16_t& inputbuflen, uint8_t* outputbuf,
                 int16_t& outputbuflen);
void flushcmpbuf(uint8_t* outputbuf, int16_t& outputbuflen);
void printnibble(uint8_t* outputbuf, int16_t& outputbuflen, uint8_t n);

// ---- Listing ----

void writeoutput(textout& outfile, const std::string& name, const uint8_t* data,
                 int16_t datalen);
void printbyte(textout& outfile, uint8_t b);

}  // namespace nibpak
