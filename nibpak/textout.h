// nibpak: the run's text output, to its files and its console, and the
// console itself.
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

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
  friend class console;  // its print fails the stream it was given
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

// The console of a run: its standard output and its standard error, and
// the run's one reporter over them.  Standard error hands on what standard
// output holds before each write (they may share a terminal); standard
// output is buffered when asked.  A null stream discards what is written
// to it.
//
// What the run says for people goes through `report`: put and print, each
// on the stream it belongs to, and the reporter's own lines (a failure's
// line and text, on standard error; the kit's "nibpak: " lines, on standard
// error after what standard output holds).  The listing, the trace and the
// frequency report on standard output are the run's output, which their
// units write to `out` themselves.  Every "\n" becomes CR LF; a write that
// fails is kept by its stream (error()), for the end of the run to say, and
// the next text is tried all the same.
class console : public kitio::consolesink {
 public:
  enum stream { standardoutput, standarderror };
  console(std::ostream* out, std::ostream* err, std::istream* in, bool bufferout = false);
  console(const console&) = delete;
  console& operator=(const console&) = delete;

  // The run's own text, "\n" line ends, on one of the two streams.
  void put(stream to, std::string_view text);
  void print(stream to, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

  // For the reporter: the text of the put under way on its stream, else
  // the reporter's own line on standard error, whose closing CR LF counts
  // as the "\n" of the run's own texts (every "\n" in it becomes CR LF in
  // the same way).  Always true: a failed write is kept by its stream, and
  // the run's end says it.
  bool write(std::string_view text) override;

  textout out;                 // standard output
  textout err;                 // standard error
  std::istream* in = nullptr;  // standard input (the option-v answer)

 private:
  // The reporter's standard error: the kit's lines, each handed to err
  // whole when the reporter flushes it.
  struct errorbuf : public std::streambuf {
    explicit errorbuf(textout& to) : to(to) {}
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;
    textout& to;
    std::string pending;
  };

  textout* putting_ = nullptr;  // the stream of the put under way
  errorbuf errorbuf_{err};
  std::ostream errors_{&errorbuf_};

 public:
  kitio::reporter report{"nibpak", *this, errors_};  // the run's one voice
};

// A file the run writes: a new file beside its target that replaces the
// target only at commit, and the stream that fills it.
struct runoutput {
  kitio::outputfile file;
  textout text{&file, false, true};
};

}  // namespace nibpak
