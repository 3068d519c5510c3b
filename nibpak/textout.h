// nibpak: the run's text output, to the console streams and to the files.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include "kitio.h"

namespace nibpak {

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

// printf into a string ("" on a format error).
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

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

}  // namespace nibpak
