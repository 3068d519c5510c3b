#include "encoder.h"

#include <cstring>
#include <string>

namespace nibpak {

// Text of the trace, only with option d: kept in traced_, which is handed on
// when it has no room left for it.
inline void encoder::trace(const char* text, size_t n) {
  if (n > traced_.size() - tracedlen_) handontrace();
  if (n > traced_.size()) {
    trace_->put(text, n);
    return;
  }
  for (size_t i = 0; i < n; ++i) traced_[tracedlen_++] = text[i];
}

void encoder::handontrace() {
  if (tracedlen_ == 0) return;
  trace_->put(traced_.data(), tracedlen_);
  tracedlen_ = 0;
}

// A trace marker, only with option d.
inline void encoder::mark(const char* marker) {
  if (trace_ != nullptr) trace(marker, std::strlen(marker));
}

// The d trace of a completed byte: " %02X %c " (a comma for a byte that is
// not printable ASCII), and after every eighth "\n%3d " with the count.
// Put together here rather than through printf: it runs for every byte of
// every pass.
void encoder::tracebyte(uint8_t b) {
  static const char hex[] = "0123456789ABCDEF";
  const char text[6] = {' ', hex[b >> 4], hex[b & 0x0F], ' ',
                        (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : ',', ' '};
  trace(text, sizeof text);
  if (nibblecount_ % 8 == 0) {
    const std::string count = std::to_string(nibblecount_);
    trace("\n  ", 1 + (count.size() < 3 ? 3 - count.size() : 0));
    trace(count.data(), count.size());
    trace(" ", 1);
  }
}

// printnibble, written out where the encoder calls it (it runs for every
// nibble of the stream).
inline void encoder::putnibble(uint8_t n) {
  if ((outbyteflag_ & 1) == 0) {
    outbyte_ = static_cast<uint8_t>(n << 4);
  } else {
    outbyte_ = static_cast<uint8_t>(outbyte_ | (n & 0x0F));
    if (out_.outputbuflen < bufsize) {
      out_.outputbuf[out_.outputbuflen] = outbyte_;
      ++out_.outputbuflen;
    } else {
      handontrace();
      con_.put(console::standarderror, "Data to compress is too large!\n");
    }
    ++nibblecount_;
    if (trace_ != nullptr) tracebyte(outbyte_);
    outbyte_ = 0;
  }
  ++outbyteflag_;
}

void encoder::printnibble(uint8_t n) {
  putnibble(n);
  handontrace();
}

// A whole byte as two nibbles, each after its trace marker.
inline void encoder::printliteral(uint8_t b, const char* hi, const char* lo) {
  mark(hi);
  putnibble(static_cast<uint8_t>(b >> 4));
  mark(lo);
  putnibble(static_cast<uint8_t>(b & 0x0F));
}

inline void encoder::printshift() {
  mark("s");
  putnibble(shiftnibble);
}

void encoder::flushcmpbuf() {
  const int16_t k = cmpbuflen_;
  if (k == 0) return;
  if (cmpmode_ == aligned) {
    int16_t i = 0;
    if (outbyteflag_ & 1) {
      // The shift nibble completes a byte; the literal fills the next one.
      printshift();
      printliteral(cmpbuf_[0], "V", "v");
      i = 1;
    }
    if (k - i > 0) {
      // The shift nibble and the count nibble c share a byte; c + 1 whole
      // bytes follow.
      printshift();
      mark("r");
      putnibble(static_cast<uint8_t>(k - i - 1));
      for (; i < k; ++i) printliteral(cmpbuf_[i], "X", "x");
    }
  } else if (cmpmode_ == nonalignedsimple || k < shortestadvancedrun) {
    for (int16_t i = 0; i < k; ++i) {
      printshift();
      printliteral(cmpbuf_[i], "V", "v");
    }
  } else {
    // A run of 4 to 18, its length given by the map byte of rank k - 4.
    printshift();
    printliteral(table_.counters[k - shortestadvancedrun].item, "R", "r");
    for (int16_t i = 0; i < k; ++i) printliteral(cmpbuf_[i], "X", "x");
  }
  cmpbuflen_ = 0;
}

void encoder::encode(const uint8_t* inputbuf, int16_t inputbuflen) {
  // A full group is written before one more literal joins it.
  const int16_t longestgroup = cmpmode_ == aligned ? maxalignedrun : maxadvancedrun;
  for (int16_t i = 0; i < inputbuflen; ++i) {
    const uint8_t v = inputbuf[i];
    // find's own first answer, written out here for speed.
    const uint8_t known = table_.rankof[v];
    int16_t r = known;
    if (table_.counters[known].item != v) {
      handontrace();  // find may say something on standard output
      r = find(table_, v, con_);
    }
    if (r >= 0 && r < mapsize) {
      flushcmpbuf();
      mark("n");
      putnibble(static_cast<uint8_t>(r));
    } else {
      if (cmpbuflen_ >= longestgroup) flushcmpbuf();
      cmpbuf_[cmpbuflen_++] = v;
      if (cmpmode_ == nonalignedsimple) flushcmpbuf();
    }
  }
  flushcmpbuf();
  mark("p");
  putnibble(padnibble);
  handontrace();
}

passresult compress(const passinput& in, console& con) {
  passresult result;
  const ranking table =
      scan(in.inputbuf, in.inputbuflen, in.percentsave, in.freqflag ? &con.out : nullptr);
  result.percentsave = table.percentsave;
  textout* trace = in.debugflag ? &con.out : nullptr;  // option d

  uint8_t* outputbuf = result.outputbuf.data();
  int16_t& outputbuflen = result.outputbuflen;
  const uint16_t len = static_cast<uint16_t>(in.inputbuflen);  // the length field, little-endian
  outputbuf[outputbuflen++] = static_cast<uint8_t>(len & 0xFF);
  outputbuf[outputbuflen++] = static_cast<uint8_t>(len >> 8);
  if (trace != nullptr)
    trace->print("%d ($%02X $%02X)\n", in.inputbuflen, outputbuf[0], outputbuf[1]);

  // The map: a rank that no byte took repeats the value of rank 0.
  for (int r = 0; r < mapsize; ++r) {
    const token& t = table.counters[r].count > 0 ? table.counters[r] : table.counters[0];
    outputbuf[outputbuflen++] = t.item;
    if (trace != nullptr) trace->print("$%02X ", t.item);
  }
  if (trace != nullptr) trace->put("\n");

  encoder codes(in.cmpmode, table, con, in.debugflag != 0, result);
  codes.encode(in.inputbuf, in.inputbuflen);
  return result;
}

}  // namespace nibpak
