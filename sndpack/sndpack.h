// sndpack: asks for a WAV file, turns every sample byte after the file's
// 60-byte header into one bit (set for 128 and up), packs eight samples to a
// byte (first sample in the top bit) and writes the bytes as an assembler
// listing:
//
//   S_<wavname>:            label line
//    .dw <packcount>        count line
//                           (a line end before each row)
//    .db $XX,$XX,...        rows of at most 16 values, no final line end
//
// Every line end on the console and in the listing is CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "kitio.h"

namespace sndpack {

// The whole state of one run.
struct sndstate {
  std::string wavname;     // input file name: the typed word, ".WAV" appended when it has no '.'
  std::string asmname;     // listing file name
  uint32_t samplelen = 0;  // input length minus 60, modulo 2^32 (0 for an input shorter than 60)
  uint32_t packcount = 0;  // samplelen >> 3: the number of packed bytes
  uint32_t bytesdone = 0;  // packed bytes written so far
};

// Bytes of the input skipped before the first sample.
constexpr uint32_t headerskip = 60;

// Console texts.
extern const char* const title;        // "SNDPACK V1.0 ..."
extern const char* const rule;         // 41 double horizontal lines (U+2550, UTF-8)
extern const char* const prompt;       // "Enter .WAV File to be converted:"
extern const char* const msgnoinput;   // "Couldn't open .wav file!\r\n"
extern const char* const msgnooutput;  // "Unable to open output file!\r\n"
extern const char* const msgreadfail;  // a read of the input failed or ended early
extern const char* const msgwritefail; // a write or the close of the listing failed
extern const char* const msgconsole;   // "cannot write to standard output", on err after "sndpack: "
extern const char* const helptext;     // the answer to --help (LF line ends)
// Control sequences, written only when the console is a terminal.
extern const char* const clearscreen;  // clear, cursor to column 1, row 1
extern const char* const home;         // cursor to column 1, row 1
// Around each progress text the cursor is saved and put back, so that the
// shell goes on below the prompt once the run ends.
extern const char* const savecursor;
extern const char* const restorecursor;

// Where the dialogue goes.  write() gives false, with errno set, when the
// text could not be written in full.
class console : public kitio::consolesink {
 public:
  virtual bool terminal() const = 0;
};

// A console on a file descriptor; it is a terminal when kitio::isterminal
// says so (on Windows: a console, its cursor sequences turned on).
// Every write goes out at once (no buffering).
class fdconsole : public console {
 public:
  explicit fdconsole(int fd);
  bool terminal() const override { return terminal_; }
  bool write(std::string_view text) override;

 private:
  int fd_;
  bool terminal_;
};

// --- The steps of a run -------------------------------------------------

// Reads one word: leading white space skipped, then up to the next white
// space or the end of input.  Empty at end of input.  A word longer than
// kitio::pathlimit() names no file that can be opened: it is not kept, and
// reading stops there (nothing after the word is ever read), so that an
// endless input cannot make it grow; the word comes back empty and
// `toolong` is set.
std::string readword(std::istream& in, bool& toolong);

// The name rules: no '.' in the word: word + ".WAV" and word + ".ASM";
// otherwise the word itself and the word with its last four characters
// replaced by ".ASM" (a word shorter than four characters keeps what stands
// before its last '.').
void formnames(const std::string& word, sndstate& st);

// For a file beginning with `head`: the warning (without the "sndpack: "
// prefix) when it holds a RIFF/WAVE header describing anything but 8-bit
// mono PCM, saying what the header describes and how sox converts it.
// Empty for 8-bit mono PCM and for a file without such a header.
std::string formatwarning(std::string_view head, const std::string& wavname);

// The sample rate of the worked example's sound, which its playing loop
// plays: 8000 samples a second.
constexpr uint32_t examplerate = 8000;

// For an 8-bit mono PCM file whose rate is far from examplerate (more than
// twice it, or less than half): the note (without "sndpack: ") that a loop
// like the example's plays it slower or faster.  Empty otherwise.
std::string ratenote(std::string_view head, const std::string& wavname);

// samplelen and packcount for an input of filelen bytes.
void countsamples(uint64_t filelen, sndstate& st);

// One packed byte from eight samples: bit 7 of the first sample becomes the
// top bit, and so on down (the loop of `bitmask` 0x80 ... 0x01).
uint8_t packbyte(const unsigned char* samples);

// The label line and the count line, CR LF ended.
std::string headlines(const sndstate& st);

// Listing text for `count` packed bytes built from 8 * count samples, the
// first of them being packed byte number `first`.  Writes at most
// 10 * count bytes to dst and returns how many it wrote.
size_t packrows(const unsigned char* samples, uint32_t first, uint32_t count, char* dst);

// The progress text "%ld Bytes of %ld finished..." for bytesdone and
// packcount (no line end, no control sequence).
std::string progresstext(const sndstate& st);

// The whole listing for an input file's bytes, in memory.
std::string makelisting(const std::string& wavname, std::string_view filebytes);

// Writes the screen's start: on a terminal it clears the screen first; then
// a line end, the title, the rule and the prompt.
bool showheader(console& out);

// Steps 4 to 6 of the conversion for an input already open on infd and a
// listing opened, with st's names and counts set: writes the head lines,
// skips the 60 header bytes and packs every sample into the listing,
// keeping the progress text at row 1 when `out` is a terminal.  Neither
// closes the input nor commits the listing.  Returns 0, or 1 after a
// message on a failed read or write, with the system's reason on `err`
// (and msgconsole there when the console itself failed).
int convert(sndstate& st, int infd, kitio::outputfile& listing, console& out, std::ostream& err);

// Opens wavname and asmname in that order, converts, closes.  The status:
// 0 done, 1 after one of the messages (and a line on `err` saying what the
// system reported).  The listing replaces an old one only once it is
// complete: a failed run leaves the old listing, or none, as it was.
int convertfile(sndstate& st, console& out, std::ostream& err);

// The dialogue of a whole run over the arguments after the program name:
// --help or --version alone is answered on `out`; any other arguments are
// not used.  Then header, prompt, one word from `in`, the conversion.
// `err` gets only the kit's own lines for people ("sndpack: ...").  Returns
// the exit status.
int dialogue(const std::vector<std::string>& args, std::istream& in, console& out, std::ostream& err);

// A console over a stream (for a run with no descriptor under its standard
// output): never a terminal; a write is flushed at once, and one the stream
// refuses gives false with errno EIO.
class streamconsole : public console {
 public:
  explicit streamconsole(std::ostream& out) : out_(out) {}
  bool terminal() const override { return false; }
  bool write(std::string_view text) override;

 private:
  std::ostream& out_;
};

// The whole run: the dialogue on s.in, s.err and the console, which is
// the descriptor under standard output (s.outfd) or, without one, s.out.
int run(const std::vector<std::string>& args, const kitio::streams& s);

// Standard input read through its own buffer, so that a failed read is
// seen (and reported) rather than taken for the end of the input.
inline constexpr kitio::streamsetup setup{true, false};

}  // namespace sndpack
