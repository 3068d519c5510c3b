// nibpak: one compression pass, from the pass's data to its stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ranking.h"
#include "stream.h"
#include "textout.h"

namespace nibpak {

// What one pass is given: its data and how to code it.
struct passinput {
  const uint8_t* inputbuf = nullptr;  // the data of the pass
  int16_t inputbuflen = 0;
  cmpmodes cmpmode = aligned;
  int16_t debugflag = 0;      // option d: the nibble trace on standard output
  int16_t freqflag = 0;       // option f: the frequency report on standard output
  float percentsave = 0.0f;   // the run's estimate so far
};

// What one pass makes: its stream and the run's estimate after its scan.
struct passresult {
  std::array<uint8_t, bufsize> outputbuf;  // the stream; outputbuflen bytes of it hold it
  int16_t outputbuflen = 0;
  float percentsave = 0.0f;
};

// Encodes one pass in.cmpmode: the scan (its report to con.out with option
// f), the length field, the map and the codes (their trace to con.out with
// option d).
passresult compress(const passinput& in, console& con);

// The nibble state of one pass: the half-built byte and the literals waiting
// to be written belong to it alone.  It appends its bytes to out.outputbuf
// from out.outputbuflen on.
class encoder {
 public:
  // table: the pass's ranking (its map bytes announce nonalignedadvanced
  // runs); trace: option d, the trace on con.out.
  encoder(cmpmodes cmpmode, const ranking& table, console& con, bool trace, passresult& out)
      : cmpmode_(cmpmode),
        table_(table),
        con_(con),
        trace_(trace ? &con.out : nullptr),
        out_(out) {}
  // Codes the bytes of the pass after the header, then the pad nibble.
  void encode(const uint8_t* inputbuf, int16_t inputbuflen);
  // Writes the waiting literals as the type lays them out; none: nothing.
  void flushcmpbuf();
  // Appends the nibble n (0 to 15); a completed byte past bufsize is
  // dropped with a message on standard error, through the run's reporter.
  void printnibble(uint8_t n);
  ~encoder() { handontrace(); }
  encoder(const encoder&) = delete;
  encoder& operator=(const encoder&) = delete;
  int16_t outbyteflag() const { return outbyteflag_; }   // counts nibbles: those written so far
  int16_t nibblecount() const { return nibblecount_; }   // counts bytes: those completed so far

 private:
  inline void mark(const char* marker);
  inline void trace(const char* text, size_t n);
  void handontrace();
  inline void putnibble(uint8_t n);
  void tracebyte(uint8_t b);
  inline void printliteral(uint8_t b, const char* hi, const char* lo);
  inline void printshift();

  const cmpmodes cmpmode_;
  const ranking& table_;
  console& con_;
  textout* const trace_;  // con_.out with option d, else null
  passresult& out_;
  uint8_t outbyte_ = 0;        // byte being assembled
  int16_t outbyteflag_ = 0;    // counts nibbles: those written in this pass (odd: a high nibble waits)
  int16_t nibblecount_ = 0;    // counts bytes: those completed from nibbles in this pass
  std::array<uint8_t, maxadvancedrun> cmpbuf_{};  // literals waiting to be written
  int16_t cmpbuflen_ = 0;
  // The trace's text not yet handed to trace_.  It comes a character or six
  // at a time, for every nibble, and goes on in pieces: at the end of the
  // pass, before a message on standard error (which would hand on standard
  // output's text first) and whenever the piece is full.
  std::array<char, 256> traced_{};
  size_t tracedlen_ = 0;
};

}  // namespace nibpak
