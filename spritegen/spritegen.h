// spritegen: reads bitmap file names from standard input and writes, for
// each plain PBM bitmap (magic "P1"), a sprite listing to standard output:
// a label, an optional type number and one ".db" row of eight-pixel base-2
// literals per pixel row.  Everything meant for the user (banner, prompts,
// warnings, the echoed header lines) goes to standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kitio.h"

namespace spritegen {

// Exit statuses of a run.
constexpr int statusdone = 0;         // every named bitmap was converted
constexpr int statusnotopened = 1;    // a named bitmap (or standard input) could not be opened or read
constexpr int statuswritefailed = 2;  // the listing or the console text could not be written

// One bitmap file opened for reading, read through a buffer of its own.
// Numbers are read the way a C "%d" conversion reads them: white space
// skipped, an optional sign, then decimal digits; the value is kept as a
// 16-bit signed number (taken modulo 65536).
class bitmap {
 public:
  bitmap() = default;
  ~bitmap();
  bitmap(const bitmap&) = delete;
  bitmap& operator=(const bitmap&) = delete;

  // Opens the named file; false when it cannot be opened (also for a name
  // that holds a NUL byte, which can name no file, and for a directory).
  bool open(const std::string& path);
  void close();
  bool isopen() const { return fd_ >= 0; }

  // The next byte (0..255), or -1 at the end of the file or after a read
  // error.
  int get();
  int peek();

  // Reads one number.  When none can be read (end of file, or text that is
  // not a number) ok is false and 0 comes back; a sign in front of the
  // offending text is used up, the offending character is not.
  int16_t readnumber(bool& ok);

  // True when no later readnumber can succeed: the file is at its end, or
  // the next character can start no number and would stop every read.
  bool exhausted();

  // The error number the operating system reported for a failed read, or
  // 0 while every read went well.
  int readerror() const { return error_; }

 private:
  bool fill();

  int fd_ = -1;
  std::vector<unsigned char> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  int error_ = 0;
};

// The run-wide variables of one run, which run owns: its streams and its
// reporter, the status so far, the switch and the type number, the typed
// name and the bitmap being converted with what its reading has met.
struct globals {
  explicit globals(const kitio::streams& s)
      : names(s.in), out(s.out), err(s.err), namesfromterminal(s.interactive), report("spritegen", s.err, s.err) {}

  std::istream& names;            // standard input: the typed names
  std::ostream& out;              // standard output: the listing only
  std::ostream& err;              // standard error: the console
  bool namesfromterminal;         // the names are typed at a terminal
  kitio::reporter report;         // the console's lines and the kit's own
  int status = statusdone;        // a failure the run survives changes it
  int16_t tankflag = 0;  // 1: extended output (type equate, type byte, size line)
  int16_t count = 0;     // next sprite type number, used when tankflag is set
  unsigned long lineno = 0;  // of the typed line, counted from 1
  std::string input;     // the typed line: the bitmap file name
  // The typed line was longer than the longest name the system can open:
  // it is not kept (input is empty) and names a file that cannot be opened.
  bool toolong = false;
  std::string name;      // label name: at most 8 characters of input
  bitmap in;             // the bitmap being converted
  int16_t xsize = 0;     // its width in pixels
  int16_t ysize = 0;     // its height in pixels (rows)
  bool missing = false;  // a number of it could not be read, and was read as 0
  bool stuck = false;    // nothing more can be read from it: every later pixel is 0
  std::string row;       // one pixel row, built whole and written at once
  std::string zerorow;   // a row of the current width read entirely as 0
  // The name part of each label given so far, with the name it came from,
  // so that two labels the assembler would take as one are warned about.
  std::vector<std::pair<std::string, std::string>> labels;
};

// The warning (without "spritegen: ") for the label name part `name`
// (from the bitmap `input`) when an earlier bitmap gave the same one, or
// one that differs only in case, which spasm-ng, the assembler most TI
// users have, takes as the same label; empty otherwise.  Adds the name to
// g.labels.
std::string labelclash(globals& g, const std::string& name, const std::string& input);

// The answer to --help (LF line ends).
extern const char* const helptext;

// The whole run.  args are the command-line words after the program name
// (--help or --version alone is answered on s.out); s.in gives the names,
// s.out is standard output (the listing only), s.err standard error;
// s.interactive says that the names are typed at a terminal.  s.outfd,
// when not -1, is the descriptor under s.out, closed at the end of the run:
// a failing close still loses the listing.  Returns the exit status.
// Holds no state between calls.
int run(const std::vector<std::string>& args, const kitio::streams& s);

// Standard input read through its own buffer, so that a failed read of a
// name is seen (and reported) rather than taken for the end of the names.
inline constexpr kitio::streamsetup setup{true, false};

}  // namespace spritegen
