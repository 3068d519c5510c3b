#include "nibpak.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <vector>

namespace nibpak {

const char validflagstr[] =
    "Valid flags:\n"
    " s single pass compression only\n"
    " d debug\n"
    " f show frequency data\n"
    " v get variable name\n"
    " b produce binary output as nibpak.bin\n";

const char bannertext[] =
    "      NIBPAK - NIBble PAcKer for Z80 calculator programs\n"
    "Version 0.0 " __DATE__ " " __TIME__ "\n"
    "Written by the calckit developers\n";

const char* const cmpmodestrs[3] = {"Non Aligned Advanced", "Non Aligned Simple", "Aligned"};

const char helptext[] =
    "Usage: nibpak [-flags] infile [outfile]\n"
    "Compresses up to 5120 bytes of infile for a Z80 decompressor and writes them as an\n"
    "assembler listing, to outfile or to standard output.\n"
    "Flags, letters in one word before infile (upper case works too):\n"
    "  s      single pass compression only\n"
    "  d      debug: a trace of every nibble on standard output\n"
    "  f      show frequency data on standard output\n"
    "  v      get variable name: prompt for the data name\n"
    "  b      produce binary output as nibpak.bin, too\n"
    "  1 2 3  compression type: Non Aligned Advanced, Non Aligned Simple,\n"
    "         Aligned (the default)\n"
    "--help or --version as the whole first argument: this text, or the version.\n"
    "See the manual: man nibpak\n";

runstate nib;

namespace {

const char binname[] = "nibpak.bin";
const char toolname[] = "nibpak";

// The kit's own line on standard error, "nibpak: <text>", through the run's
// stream so that it follows what standard output already holds.
void complain(const std::string& text) {
  nib.err.put(std::string(toolname) + ": " + text + "\n");
}

// Opens the input once, for option b (which must know it) or for the run;
// false when it cannot be opened, with the reason in nib.inerror.
bool openinputonce() {
  if (nib.infd < 0 && nib.inerror == 0) {
    nib.infd = kitio::openinput(nib.inname);  // a directory is refused
    if (nib.infd < 0 || !kitio::statfd(nib.infd, nib.instat)) {
      nib.inerror = errno != 0 ? errno : EIO;
      kitio::closefd(nib.infd);
    }
  }
  return nib.infd >= 0;
}

// One line typed at the prompt, without its line end (a CR before the LF
// goes too), cut to maxvarname characters; the rest of a longer line is read
// and dropped, never stored.
std::string readname(std::istream* in) {
  std::string line;
  if (in == nullptr) return line;
  size_t length = 0;  // of the whole line
  for (char c; in->get(c) && c != '\n'; ++length) {
    if (line.size() <= static_cast<size_t>(maxvarname)) line += c;  // one more for a CR
  }
  if (length == line.size() && !line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > static_cast<size_t>(maxvarname)) line.resize(maxvarname);
  return line;
}

bool isalnumascii(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Keeps a data name within the varname buffer.
void cutname(std::string& name) {
  if (name.size() > static_cast<size_t>(maxvarname)) name.resize(maxvarname);
}

// Trace output of the encoder, only with option d.
void trace(const char* s) {
  if (nib.debugflag) nib.out.put(s, std::strlen(s));
}

}  // namespace

// ---------------------------------------------------------------- textout

void textout::put(const char* s, size_t n) {
  if ((os_ == nullptr && file_ == nullptr) || n == 0) return;
  if (tie_ != nullptr) tie_->flush();  // all of it, as a tied stream would
  if (!crlf_) {
    buf_.append(s, n);
  } else {
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
      if (s[i] == '\n') {
        buf_.append(s + start, i - start);
        buf_.append("\r\n", 2);
        start = i + 1;
      }
    }
    buf_.append(s + start, n - start);
  }
  if (!buffered_ || buf_.size() >= 8192) drain();
}

void textout::drain() {
  if (buf_.empty()) return;
  errno = 0;
  if (file_ != nullptr) {
    if (!file_->write(buf_.data(), buf_.size())) fail();
  } else if (os_ != nullptr) {
    os_->write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    if (!*os_) fail();
  }
  buf_.clear();
}

void textout::fail() {
  if (!bad_) error_ = errno != 0 ? errno : EIO;
  bad_ = true;
  if (os_ != nullptr) os_->clear();  // the next text is tried all the same
}

namespace {

// printf into a string; false on a format error.
bool vformat(std::string& out, const char* fmt, va_list ap) {
  va_list again;
  va_copy(again, ap);
  char small[256];
  const int n = vsnprintf(small, sizeof small, fmt, ap);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    out.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&out[0], out.size(), fmt, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return n >= 0;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  std::string out;
  va_list ap;
  va_start(ap, fmt);
  vformat(out, fmt, ap);
  va_end(ap);
  return out;
}

}  // namespace

void textout::print(const char* fmt, ...) {
  std::string text;
  va_list ap;
  va_start(ap, fmt);
  const bool ok = vformat(text, fmt, ap);
  va_end(ap);
  if (!ok) {
    errno = EINVAL;
    fail();
    return;
  }
  put(text);
}

bool textout::flush() {
  drain();
  if (os_ != nullptr) {
    errno = 0;
    os_->flush();
    if (!*os_) fail();
  }
  return !bad_;
}

// ------------------------------------------------------------- run state

void resetstate(std::ostream* out, std::ostream* err, std::istream* in) {
  kitio::closefd(nib.infd);
  nib = runstate{};
  nib.out = textout(out, true);
  nib.err = textout(err, true);
  nib.err.tie(&nib.out);
  nib.in = in;
  reset();
}

// ------------------------------------------------ byte frequency ranking

void reset() {
  for (int k = 0; k < 256; ++k) {
    nib.counters[k].item = static_cast<uint8_t>(k);
    nib.counters[k].count = 0;
    nib.rankof[k] = static_cast<uint8_t>(k);
  }
  nib.totalcount = 0;
}

void scan(const uint8_t* inputbuf, int16_t inputbuflen) {
  reset();
  for (int16_t i = 0; i < inputbuflen; ++i) {
    // Right only here: reset has just put every value at its own index.
    ++nib.counters[inputbuf[i]].count;
    ++nib.totalcount;
  }
  sort();
  stats();
}

// Exchange sort, descending by count.  The exact sequence of exchanges
// decides the order of equal counts, and so the stream; keep it as it is.
// It works on a local copy, counts and values apart, for speed only.
void sort() {
  std::array<int16_t, 256> count;
  std::array<uint8_t, 256> item;
  for (int k = 0; k < 256; ++k) {
    count[k] = nib.counters[k].count;
    item[k] = nib.counters[k].item;
  }
  for (int i = 0; i < 255; ++i) {
    int16_t top = count[i];
    int j = i + 1;
    while (j < 256) {
      // Skip whole blocks in which no count beats the current one; they
      // would see no exchange.
      while (j + 16 <= 256) {
        int beats = 0;
        for (int k = 0; k < 16; ++k) beats |= top < count[j + k];
        if (beats) break;
        j += 16;
      }
      const int end = j + 16 < 256 ? j + 16 : 256;
      for (; j < end; ++j) {
        if (top < count[j]) {
          const int16_t c = count[j];
          const uint8_t v = item[j];
          count[j] = top;
          item[j] = item[i];
          count[i] = top = c;
          item[i] = v;
        }
      }
    }
    // Entry i now holds the largest count of i..255.  When that is 0 and
    // none is negative, the rest is all zeros and no exchange can follow.
    if (top == 0 &&
        std::all_of(count.begin() + i + 1, count.end(), [](int16_t c) { return c == 0; }))
      break;
  }
  for (int r = 0; r < 256; ++r) {
    nib.counters[r].count = count[r];
    nib.counters[r].item = item[r];
    nib.rankof[item[r]] = static_cast<uint8_t>(r);
  }
}

void stats() {
  int32_t subcount = 0;
  if (nib.freqflag) nib.out.put("# item   count %total  subcount sub%\n");
  if (nib.totalcount == 0) return;
  for (int i = 0; i < 256 && nib.counters[i].count != 0; ++i) {
    const token& t = nib.counters[i];
    subcount += t.count;
    if (nib.freqflag) {
      nib.out.print("%3d %3d  %6d %2.3f %6ld %2.3f\n", i, static_cast<int>(t.item),
                    static_cast<int>(t.count),
                    static_cast<double>(t.count) / static_cast<double>(nib.totalcount),
                    static_cast<long>(subcount),
                    static_cast<double>(subcount) / static_cast<double>(nib.totalcount));
    }
    if (i == 14) {
      double share = static_cast<double>(subcount) * 100.0 / static_cast<double>(nib.totalcount);
      nib.percentsave = static_cast<float>(100.0 - (150.0 - share));
    }
  }
  if (nib.freqflag)
    nib.out.print("Estimate of compression %2.2f done.\n", static_cast<double>(nib.percentsave));
}

int16_t find(int16_t item) {
  // The index kept by sort answers at once when the table is as sort left it;
  // otherwise the table itself is searched from rank 0.
  if (item >= 0 && item <= 255) {
    const uint8_t r = nib.rankof[item];
    if (nib.counters[r].item == item) return r;
  }
  for (int16_t r = 0; r < 256; ++r) {
    if (nib.counters[r].item == item) return r;
  }
  nib.out.put("find(int item) this code should never execute.\n");
  return -1;
}

// --------------------------------------------------------- nibble encoder

void printnibble(uint8_t* outputbuf, int16_t& outputbuflen, uint8_t n) {
  if ((nib.outbyteflag & 1) == 0) {
    nib.outbyte = static_cast<uint8_t>(n << 4);
  } else {
    nib.outbyte = static_cast<uint8_t>(nib.outbyte | (n & 0x0F));
    if (outputbuflen < bufsize) {
      outputbuf[outputbuflen] = nib.outbyte;
      ++outputbuflen;
    } else {
      nib.err.put("Data to compress is too large!\n");
    }
    ++nib.nibblecount;
    if (nib.debugflag) {
      uint8_t b = nib.outbyte;
      nib.out.print(" %02X %c ", b, (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : ',');
      if (nib.nibblecount % 8 == 0) nib.out.print("\n%3d ", nib.nibblecount);
    }
    nib.outbyte = 0;
  }
  ++nib.outbyteflag;
}

namespace {

// A whole byte as two nibbles, each after its trace marker.
void printliteral(uint8_t* outputbuf, int16_t& outputbuflen, uint8_t b, const char* hi,
                  const char* lo) {
  trace(hi);
  printnibble(outputbuf, outputbuflen, static_cast<uint8_t>(b >> 4));
  trace(lo);
  printnibble(outputbuf, outputbuflen, static_cast<uint8_t>(b & 0x0F));
}

void printshift(uint8_t* outputbuf, int16_t& outputbuflen) {
  trace("s");
  printnibble(outputbuf, outputbuflen, 15);
}

}  // namespace

void flushcmpbuf(uint8_t* outputbuf, int16_t& outputbuflen) {
  const int16_t k = nib.cmpbuflen;
  if (k == 0) return;
  if (nib.cmpmode == aligned) {
    int16_t i = 0;
    if (nib.outbyteflag & 1) {
      // The shift nibble completes a byte; the literal fills the next one.
      printshift(outputbuf, outputbuflen);
      printliteral(outputbuf, outputbuflen, nib.cmpbuf[0], "V", "v");
      i = 1;
    }
    if (k - i > 0) {
      printshift(outputbuf, outputbuflen);
      trace("r");
      printnibble(outputbuf, outputbuflen, static_cast<uint8_t>(k - i - 1));
      for (; i < k; ++i) printliteral(outputbuf, outputbuflen, nib.cmpbuf[i], "X", "x");
    }
  } else if (nib.cmpmode == nonalignedsimple || k <= 3) {
    for (int16_t i = 0; i < k; ++i) {
      printshift(outputbuf, outputbuflen);
      printliteral(outputbuf, outputbuflen, nib.cmpbuf[i], "V", "v");
    }
  } else {
    // A run of 4 to 18, its length given by the map byte of rank k - 4.
    printshift(outputbuf, outputbuflen);
    printliteral(outputbuf, outputbuflen, nib.counters[k - 4].item, "R", "r");
    for (int16_t i = 0; i < k; ++i)
      printliteral(outputbuf, outputbuflen, nib.cmpbuf[i], "X", "x");
  }
  nib.cmpbuflen = 0;
}

int16_t compress(const uint8_t* inputbuf, const int16_t& inputbuflen, uint8_t* outputbuf,
                 int16_t& outputbuflen) {
  nib.nibblecount = 0;
  nib.outbyteflag = 0;
  nib.outbyte = 0;
  nib.cmpbuflen = 0;
  scan(inputbuf, inputbuflen);

  outputbuflen = 0;
  const uint16_t len = static_cast<uint16_t>(inputbuflen);
  outputbuf[outputbuflen++] = static_cast<uint8_t>(len & 0xFF);
  outputbuf[outputbuflen++] = static_cast<uint8_t>(len >> 8);
  if (nib.debugflag)
    nib.out.print("%d ($%02X $%02X)\n", inputbuflen, outputbuf[0], outputbuf[1]);

  for (int r = 0; r < mapsize; ++r) {
    const token& t = nib.counters[r].count > 0 ? nib.counters[r] : nib.counters[0];
    outputbuf[outputbuflen++] = t.item;
    if (nib.debugflag) nib.out.print("$%02X ", t.item);
  }
  trace("\n");

  const int16_t threshold = nib.cmpmode == aligned ? 16 : 18;
  for (int16_t i = 0; i < inputbuflen; ++i) {
    const uint8_t v = inputbuf[i];
    const int16_t r = find(v);
    if (r >= 0 && r < mapsize) {
      flushcmpbuf(outputbuf, outputbuflen);
      trace("n");
      printnibble(outputbuf, outputbuflen, static_cast<uint8_t>(r));
    } else {
      if (nib.cmpbuflen >= threshold) flushcmpbuf(outputbuf, outputbuflen);
      nib.cmpbuf[nib.cmpbuflen++] = v;
      if (nib.cmpmode == nonalignedsimple) flushcmpbuf(outputbuf, outputbuflen);
    }
  }
  flushcmpbuf(outputbuf, outputbuflen);
  trace("p");
  printnibble(outputbuf, outputbuflen, 14);
  return outputbuflen;
}

// ---------------------------------------------------------------- listing

void printbyte(textout& outfile, uint8_t b) {
  static const char hex[] = "0123456789ABCDEF";
  char line[16];
  size_t n = 0;
  if (nib.printbytecount % 8 == 0) {
    for (char c : {' ', ' ', '.', 'd', 'b', ' '}) line[n++] = c;
  } else {
    line[n++] = ',';
  }
  line[n++] = ' ';
  line[n++] = '$';
  line[n++] = hex[b >> 4];
  line[n++] = hex[b & 0x0F];
  if (nib.binfile) nib.binfile->text.put(reinterpret_cast<const char*>(&b), 1);
  if (nib.printbytecount % 8 == 7) line[n++] = '\n';
  outfile.put(line, n);
  ++nib.printbytecount;
}

namespace {

// A summary line: a ";;" comment in the listing, then the same text on
// standard error.
void summaryline(textout& outfile, const std::string& line) {
  outfile.put(";;");
  outfile.put(line);
  nib.err.put(line);
}

}  // namespace

void writeoutput(textout& outfile, const std::string& name, const uint8_t* data,
                 int16_t datalen) {
  const char* nm = name.c_str();
  const char* modename = cmpmodestrs[nib.cmpmode >= 0 && nib.cmpmode <= 2 ? nib.cmpmode : 2];
  outfile.print("NIBPAK%sPASSES: ;;NIBPAK data stream\n", nm);
  outfile.print("  .db %d ;;number of passes of compressor.\n", nib.cmppasses);
  outfile.print("NIBPAK%s: ;;NIBPAK data stream\n", nm);
  summaryline(outfile, format("Compression type is %s.\n", modename));
  outfile.print(";;First 2 bytes are original length of previous pass of %s data\n", nm);
  outfile.put(";;Next 15 bytes is high frequency redefinition map\n;;chars:");
  std::string chars;
  for (int16_t p = 2; p < headersize; ++p) {
    const uint8_t c = p < datalen ? data[p] : 0;
    chars += isalnumascii(c) ? static_cast<char>(c) : '.';
  }
  chars += '\n';
  outfile.put(chars);
  outfile.put(";;The rest is compressed data.\n");
  nib.printbytecount = 0;
  for (int16_t i = 0; i < datalen; ++i) printbyte(outfile, data[i]);
  outfile.put("\n");

  const int written = nib.printbytecount + 3;
  summaryline(outfile, format("Total data written was %d bytes.\n", written));

  // An empty input has no ratio; it counts as no saving at all.
  if (nib.infilelen != 0) {
    nib.realsave = static_cast<float>(100.0 - static_cast<double>(datalen + 3) * 100.0 /
                                                  static_cast<double>(nib.infilelen));
  } else {
    nib.realsave = 0.0f;
  }
  summaryline(outfile, format("NIBPAK of %s data (%d to %d) %2.2f%% done. (Estimated %2.2f%%)\n",
                              nm, nib.infilelen, datalen + 3, static_cast<double>(nib.realsave),
                              static_cast<double>(nib.percentsave)));
  if (nib.realsave <= 0.0f)
    summaryline(outfile, "No bytes saved. Use no compression or another compression technique.\n");
  outfile.print(";;end of NIBPAK%s data stream.\n", nm);
}

// ------------------------------------------- command line and the driver

void reducename(std::string& name) {
  for (char& c : name) {
    if (!isalnumascii(static_cast<uint8_t>(c))) c = '_';
  }
}

int processflags(const std::string& flags) {
  for (char typed : flags) {
    char c = typed;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    switch (c) {
      case '-':
        break;
      case '1':
        nib.cmpmode = nonalignedadvanced;
        break;
      case '2':
        nib.cmpmode = nonalignedsimple;
        break;
      case '3':
        nib.cmpmode = aligned;
        break;
      case 'b': {
        // nibpak.bin is written to a new file beside it, which replaces it
        // only when the whole run has succeeded, and it is never the input.
        // The input is opened here, once, to be compared with it.
        kitio::outputfile::options opts;
        if (openinputonce()) opts.input = &nib.instat;
        auto raw = std::make_unique<runoutput>();
        std::string why;
        if (!raw->file.open(binname, opts, &why)) {
          if (raw->file.sameasinput()) nib.out.print("Could not open %s for writing.\n", binname);
          complain(why);
          return 1;
        }
        nib.binfile = std::move(raw);
        break;
      }
      case 'd':
        nib.debugflag = 1;
        nib.out.put("Nibble Legend: Rr run,n compressed,Xx data,Vv value,p pad,s shift\n");
        break;
      case 'f':
        nib.freqflag = 1;
        break;
      case 's':
        nib.onepassflag = 1;
        break;
      case 'v': {
        nib.out.put("Input variable name:");
        nib.out.flush();
        nib.varname = readname(nib.in);
        break;
      }
      default:
        nib.err.print("Unknown option %c.\n", typed);
        nib.err.put(validflagstr);
        return 255;
    }
  }
  return 0;
}

bool compressfile(std::istream& infile, textout& outfile, std::string& name) {
  reducename(name);

  infile.read(reinterpret_cast<char*>(nib.inputbuf.data()), maxinput);
  nib.inputbuflen = static_cast<int16_t>(infile.gcount());
  if (infile.bad()) return false;
  if (nib.inputbuflen == maxinput)
    nib.err.print(";Warning: compressing only first %d bytes of input.\n", maxinput);

  nib.infilelen = nib.inputbuflen;
  nib.cmppasses = 0;
  for (;;) {
    compress(nib.inputbuf.data(), nib.inputbuflen, nib.outputbuf.data(), nib.outputbuflen);
    if (nib.outputbuflen >= nib.inputbuflen) break;
    ++nib.cmppasses;
    if (nib.debugflag) {
      nib.out.print("\nPass %d: Compressed %d to %d\n", nib.cmppasses, nib.inputbuflen,
                    nib.outputbuflen);
    } else {
      nib.err.print("Pass %d: Compressed %d to %d\n", nib.cmppasses, nib.inputbuflen,
                    nib.outputbuflen);
    }
    std::copy(nib.outputbuf.begin(), nib.outputbuf.begin() + nib.outputbuflen,
              nib.inputbuf.begin());
    nib.inputbuflen = nib.outputbuflen;
    if (nib.onepassflag) break;
  }
  if (nib.cmppasses == 0) nib.out.put("Input data did not compress.\n");

  writeoutput(outfile, name, nib.inputbuf.data(), nib.inputbuflen);
  return true;
}

namespace {

// Everything of a run after the banner; returns the exit status.
int runsteps(const std::vector<std::string>& args) {
  const int argc = static_cast<int>(args.size());
  const std::string progname = argc > 0 ? args[0] : std::string("nibpak");
  if (argc <= 1) {
    nib.out.print("Syntax: %s [-flags] infile [outfile]\n", progname.c_str());
    nib.out.put(validflagstr);
    return 1;
  }

  std::string flags, inname, outname;
  bool haveflags = !args[1].empty() && args[1][0] == '-';
  if (haveflags) {
    flags = args[1];
    if (argc > 2) inname = args[2];
    if (argc > 3) outname = args[3];
  } else {
    inname = args[1];
    if (argc > 2) outname = args[2];
  }

  nib.inname = inname;
  nib.varname = inname;
  cutname(nib.varname);
  if (haveflags) {
    int status = processflags(flags);
    if (status != 0) return status;
  }

  if (!openinputonce()) {
    nib.out.print("Could not open %s for reading.\n", inname.c_str());
    complain("cannot open '" + inname + "': " + kitio::reason(nib.inerror));
    return 1;
  }

  textout* outfile = &nib.out;
  if (!outname.empty()) {
    // The listing goes to a new file beside its target, which replaces the
    // target only when the whole run has succeeded.  It is never the input,
    // nor the raw file of option b (the one would replace the other).
    if (outname[0] == '-') complain("warning: the listing file name begins with '-' (options go first)");
    auto listing = std::make_unique<runoutput>();
    std::string why;
    bool opened = false;
    if (nib.binfile && kitio::sameplace(binname, outname)) {
      why = "will not write the listing and " + std::string(binname) + " to one file '" +
            outname + "'";
    } else {
      kitio::outputfile::options opts;
      opts.input = &nib.instat;
      opened = listing->file.open(outname, opts, &why);
    }
    if (!opened) {
      nib.out.print("Could not open %s for writing.\n", outname.c_str());
      complain(why);
      return 1;
    }
    nib.listfile = std::move(listing);
    outfile = &nib.listfile->text;
  }

  // The first 5120 bytes, read in one go; bytes after them stay unread.
  std::string data(static_cast<size_t>(maxinput), '\0');
  const long long got = kitio::readfull(nib.infd, &data[0], data.size());
  const int readerror = errno;
  kitio::closefd(nib.infd);  // opened for reading only: nothing is lost
  if (got < 0) {
    nib.err.print("Could not read %s.\n", inname.c_str());
    complain("cannot read '" + inname + "': " + kitio::reason(readerror));
    return 1;
  }
  std::istringstream infile(data.substr(0, static_cast<size_t>(got)));
  compressfile(infile, *outfile, nib.varname);  // from memory: cannot fail to read
  return 0;
}

// A failed write to one of the run's files: the message, and the system's
// reason (commit refuses the file and says why).
void writefailed(runoutput& output) {
  std::string why;
  output.file.commit(&why);
  nib.err.print("Could not write %s.\n", output.file.name().c_str());
  complain(why);
}

// The end of every run: what is still buffered goes out, and only when all
// of the run has succeeded, console included, the listing file and then
// nibpak.bin are renamed into place.  Otherwise both are left as they were.
int finishrun(int status) {
  if (status == 0) {
    for (runoutput* output : {nib.listfile.get(), nib.binfile.get()}) {
      if (output != nullptr && !output->text.flush()) {
        writefailed(*output);
        status = 1;
      }
    }
  }
  if (!nib.out.flush()) {
    nib.err.put("Could not write to standard output.\n");
    complain("cannot write to standard output: " + kitio::reason(nib.out.error()));
    if (status == 0) status = 1;
  }
  if (!nib.err.flush()) {
    complain("cannot write to standard error: " + kitio::reason(nib.err.error()));
    if (status == 0) status = 1;
  }
  if (status == 0) {
    std::string why;
    if (nib.listfile && !nib.listfile->file.commit(&why)) {
      nib.err.print("Could not write %s.\n", nib.listfile->file.name().c_str());
      complain(why);
      status = 1;
    } else if (nib.binfile && !nib.binfile->file.commit(&why)) {
      nib.err.print("Could not write %s.\n", binname);
      complain(why);
      if (nib.listfile)
        complain("the listing '" + nib.listfile->file.name() + "' is written in full; " +
                 binname + " is as it was");
      status = 1;
    }
    if (!nib.err.flush()) status = 1;
  }
  nib.listfile.reset();  // what was not committed is discarded
  nib.binfile.reset();
  kitio::closefd(nib.infd);
  return status;
}

}  // namespace

int nibrun(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err) {
  // "--help" or "--version" as the whole first argument answers at once:
  // no banner, nothing read or written.
  int status = 0;
  if (args.size() > 1 && kitio::answerstandard({args[1]}, toolname, helptext, out, &status))
    return status;
  resetstate(&out, &err, &in);
  nib.out = textout(&out, true, true);  // the program buffers standard output
  nib.err.put(bannertext);
  return finishrun(runsteps(args));
}

}  // namespace nibpak
