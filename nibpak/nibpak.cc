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
    "See the manual: " KIT_WORD_MANUAL("nibpak") "\n";

namespace {

const char binname[] = "nibpak.bin";
const char toolname[] = "nibpak";

// The kit's own line on standard error, "nibpak: <text>", through the run's
// stream so that it follows what standard output already holds.
void complain(consoles& con, const std::string& text) {
  con.err.put(std::string(toolname) + ": " + text + "\n");
}

// Opens the input once, for option b (which must know it) or for the run;
// false when it cannot be opened, with the reason in run.inerror.
bool openinputonce(runstate& run) {
  if (run.infd < 0 && run.inerror == 0) {
    run.infd = kitio::openinput(run.inname);  // a directory is refused
    if (run.infd < 0 || !kitio::statfd(run.infd, run.instat)) {
      run.inerror = errno != 0 ? errno : EIO;
      kitio::closefd(run.infd);
    }
  }
  return run.infd >= 0;
}

// One line typed at the prompt, without its line end (a CR before the LF
// goes too), cut to maxvarname characters; the rest of a longer line is read
// and dropped, never stored.  The end of the input ends the line; a failed
// read gives false, with its error number in *error.
bool readname(std::istream* in, std::string& line, int* error) {
  line.clear();
  if (in == nullptr) return true;
  std::istream::sentry ok(*in, true);  // the prompt goes out first
  if (!ok) {
    if (!in->bad()) return true;  // already at the end of the input
    *error = EIO;
    return false;
  }
  std::streambuf* sb = in->rdbuf();
  size_t length = 0;  // of the whole line
  try {
    for (int c; (c = sb->sbumpc()) != std::char_traits<char>::eof() && c != '\n'; ++length) {
      if (line.size() <= static_cast<size_t>(maxvarname)) line += static_cast<char>(c);  // one more for a CR
    }
  } catch (const std::ios_base::failure&) {
    // A file buffer reports a failed read by throwing; errno says why.
    *error = errno != 0 ? errno : EIO;
    line.clear();
    in->setstate(std::ios::badbit);
    return false;
  }
  if (length == line.size() && !line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > static_cast<size_t>(maxvarname)) line.resize(maxvarname);
  return true;
}

bool isalnumascii(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Keeps a data name within the varname buffer.
void cutname(std::string& name) {
  if (name.size() > static_cast<size_t>(maxvarname)) name.resize(maxvarname);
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

consoles::consoles(std::ostream* out_, std::ostream* err_, std::istream* in_, bool bufferout)
    : out(out_, true, bufferout), err(err_, true), in(in_) {
  err.tie(&out);
}

runstate::~runstate() { kitio::closefd(infd); }

// ------------------------------------------------ byte frequency ranking

ranking::ranking() { reset(*this); }

void reset(ranking& table) {
  for (int k = 0; k < 256; ++k) {
    table.counters[k].item = static_cast<uint8_t>(k);
    table.counters[k].count = 0;
    table.rankof[k] = static_cast<uint8_t>(k);
  }
  table.totalcount = 0;
}

ranking scan(const uint8_t* inputbuf, int16_t inputbuflen, float percentsave,
             textout* report) {
  ranking table;  // reset: every value at its own index
  table.percentsave = percentsave;
  for (int16_t i = 0; i < inputbuflen; ++i) {
    // Right only here: reset has just put every value at its own index.
    ++table.counters[inputbuf[i]].count;
    ++table.totalcount;
  }
  sort(table);
  stats(table, report);
  return table;
}

// Exchange sort, descending by count.  The exact sequence of exchanges
// decides the order of equal counts, and so the stream; keep it as it is.
// It works on a local copy, counts and values apart, for speed only.
void sort(ranking& table) {
  std::array<int16_t, 256> count;
  std::array<uint8_t, 256> item;
  for (int k = 0; k < 256; ++k) {
    count[k] = table.counters[k].count;
    item[k] = table.counters[k].item;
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
    table.counters[r].count = count[r];
    table.counters[r].item = item[r];
    table.rankof[item[r]] = static_cast<uint8_t>(r);
  }
}

namespace {

// The estimated saving, in percent, when the 15 most frequent values make
// up share percent of the data.  Each of them codes as half a byte, and
// every other byte is reckoned at one and a half (its shift nibble and two
// nibbles), so the output is about share / 2 + 1.5 * (100 - share), that is
// 150 - share percent of the input, and the saving 100 minus that.  Worked
// in double and stored as a float, as the listing prints it.
float estimatedsave(int32_t subcount, int32_t totalcount) {
  const double share = static_cast<double>(subcount) * 100.0 / static_cast<double>(totalcount);
  return static_cast<float>(100.0 - (150.0 - share));
}

}  // namespace

void stats(ranking& table, textout* report) {
  int32_t subcount = 0;  // bytes of the ranks listed so far
  if (report != nullptr) report->put("# item   count %total  subcount sub%\n");
  if (table.totalcount == 0) return;
  for (int i = 0; i < 256 && table.counters[i].count != 0; ++i) {
    const token& t = table.counters[i];
    subcount += t.count;
    if (report != nullptr) {
      report->print("%3d %3d  %6d %2.3f %6ld %2.3f\n", i, static_cast<int>(t.item),
                    static_cast<int>(t.count),
                    static_cast<double>(t.count) / static_cast<double>(table.totalcount),
                    static_cast<long>(subcount),
                    static_cast<double>(subcount) / static_cast<double>(table.totalcount));
    }
    if (i == mapsize - 1) table.percentsave = estimatedsave(subcount, table.totalcount);
  }
  if (report != nullptr)
    report->print("Estimate of compression %2.2f done.\n", static_cast<double>(table.percentsave));
}

int16_t find(const ranking& table, int16_t item, textout& out) {
  // The index kept by sort answers at once when the table is as sort left it;
  // otherwise the table itself is searched from rank 0.
  if (item >= 0 && item <= 255) {
    const uint8_t r = table.rankof[item];
    if (table.counters[r].item == item) return r;
  }
  for (int16_t r = 0; r < 256; ++r) {
    if (table.counters[r].item == item) return r;
  }
  out.put("find(int item) this code should never execute.\n");
  return -1;
}

// --------------------------------------------------------- nibble encoder

// A trace marker, only with option d.
inline void encoder::mark(const char* marker) {
  if (trace_ != nullptr) trace_->put(marker, std::strlen(marker));
}

// printnibble, written out where the encoder calls it (it runs for every
// nibble of the stream).
inline void encoder::putnibble(uint8_t* outputbuf, int16_t& outputbuflen, uint8_t n) {
  if ((outbyteflag_ & 1) == 0) {
    outbyte_ = static_cast<uint8_t>(n << 4);
  } else {
    outbyte_ = static_cast<uint8_t>(outbyte_ | (n & 0x0F));
    if (outputbuflen < bufsize) {
      outputbuf[outputbuflen] = outbyte_;
      ++outputbuflen;
    } else {
      con_.err.put("Data to compress is too large!\n");
    }
    ++nibblecount_;
    if (trace_ != nullptr) {
      const uint8_t b = outbyte_;
      trace_->print(" %02X %c ", b, (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : ',');
      if (nibblecount_ % 8 == 0) trace_->print("\n%3d ", nibblecount_);
    }
    outbyte_ = 0;
  }
  ++outbyteflag_;
}

void encoder::printnibble(uint8_t* outputbuf, int16_t& outputbuflen, uint8_t n) {
  putnibble(outputbuf, outputbuflen, n);
}

// A whole byte as two nibbles, each after its trace marker.
inline void encoder::printliteral(uint8_t* outputbuf, int16_t& outputbuflen, uint8_t b,
                                  const char* hi, const char* lo) {
  mark(hi);
  putnibble(outputbuf, outputbuflen, static_cast<uint8_t>(b >> 4));
  mark(lo);
  putnibble(outputbuf, outputbuflen, static_cast<uint8_t>(b & 0x0F));
}

inline void encoder::printshift(uint8_t* outputbuf, int16_t& outputbuflen) {
  mark("s");
  putnibble(outputbuf, outputbuflen, shiftnibble);
}

void encoder::flushcmpbuf(uint8_t* outputbuf, int16_t& outputbuflen) {
  const int16_t k = cmpbuflen_;
  if (k == 0) return;
  if (cmpmode_ == aligned) {
    int16_t i = 0;
    if (outbyteflag_ & 1) {
      // The shift nibble completes a byte; the literal fills the next one.
      printshift(outputbuf, outputbuflen);
      printliteral(outputbuf, outputbuflen, cmpbuf_[0], "V", "v");
      i = 1;
    }
    if (k - i > 0) {
      // The shift nibble and the count nibble c share a byte; c + 1 whole
      // bytes follow.
      printshift(outputbuf, outputbuflen);
      mark("r");
      putnibble(outputbuf, outputbuflen, static_cast<uint8_t>(k - i - 1));
      for (; i < k; ++i) printliteral(outputbuf, outputbuflen, cmpbuf_[i], "X", "x");
    }
  } else if (cmpmode_ == nonalignedsimple || k < shortestadvancedrun) {
    for (int16_t i = 0; i < k; ++i) {
      printshift(outputbuf, outputbuflen);
      printliteral(outputbuf, outputbuflen, cmpbuf_[i], "V", "v");
    }
  } else {
    // A run of 4 to 18, its length given by the map byte of rank k - 4.
    printshift(outputbuf, outputbuflen);
    printliteral(outputbuf, outputbuflen, table_.counters[k - shortestadvancedrun].item, "R",
                 "r");
    for (int16_t i = 0; i < k; ++i)
      printliteral(outputbuf, outputbuflen, cmpbuf_[i], "X", "x");
  }
  cmpbuflen_ = 0;
}

void encoder::encode(const uint8_t* inputbuf, int16_t inputbuflen, uint8_t* outputbuf,
                     int16_t& outputbuflen) {
  // A full group is written before one more literal joins it.
  const int16_t longestgroup = cmpmode_ == aligned ? maxalignedrun : maxadvancedrun;
  for (int16_t i = 0; i < inputbuflen; ++i) {
    const uint8_t v = inputbuf[i];
    // find's own first answer, written out here for speed.
    const uint8_t known = table_.rankof[v];
    const int16_t r = table_.counters[known].item == v ? known : find(table_, v, con_.out);
    if (r >= 0 && r < mapsize) {
      flushcmpbuf(outputbuf, outputbuflen);
      mark("n");
      putnibble(outputbuf, outputbuflen, static_cast<uint8_t>(r));
    } else {
      if (cmpbuflen_ >= longestgroup) flushcmpbuf(outputbuf, outputbuflen);
      cmpbuf_[cmpbuflen_++] = v;
      if (cmpmode_ == nonalignedsimple) flushcmpbuf(outputbuf, outputbuflen);
    }
  }
  flushcmpbuf(outputbuf, outputbuflen);
  mark("p");
  putnibble(outputbuf, outputbuflen, padnibble);
}

int16_t compress(const options& opts, consoles& con, float& percentsave,
                 const uint8_t* inputbuf, const int16_t& inputbuflen, uint8_t* outputbuf,
                 int16_t& outputbuflen) {
  const ranking table =
      scan(inputbuf, inputbuflen, percentsave, opts.freqflag ? &con.out : nullptr);
  percentsave = table.percentsave;
  textout* trace = opts.debugflag ? &con.out : nullptr;  // option d

  outputbuflen = 0;
  const uint16_t len = static_cast<uint16_t>(inputbuflen);  // the length field, little-endian
  outputbuf[outputbuflen++] = static_cast<uint8_t>(len & 0xFF);
  outputbuf[outputbuflen++] = static_cast<uint8_t>(len >> 8);
  if (trace != nullptr)
    trace->print("%d ($%02X $%02X)\n", inputbuflen, outputbuf[0], outputbuf[1]);

  // The map: a rank that no byte took repeats the value of rank 0.
  for (int r = 0; r < mapsize; ++r) {
    const token& t = table.counters[r].count > 0 ? table.counters[r] : table.counters[0];
    outputbuf[outputbuflen++] = t.item;
    if (trace != nullptr) trace->print("$%02X ", t.item);
  }
  if (trace != nullptr) trace->put("\n");

  encoder codes(opts.cmpmode, table, con, opts.debugflag != 0);
  codes.encode(inputbuf, inputbuflen, outputbuf, outputbuflen);
  return outputbuflen;
}

// ---------------------------------------------------------------- listing

void printbyte(textout& outfile, uint8_t b, int16_t& printbytecount) {
  static const char hex[] = "0123456789ABCDEF";
  char line[16];
  size_t n = 0;
  if (printbytecount % 8 == 0) {
    for (char c : {' ', ' ', '.', 'd', 'b', ' '}) line[n++] = c;
  } else {
    line[n++] = ',';
  }
  line[n++] = ' ';
  line[n++] = '$';
  line[n++] = hex[b >> 4];
  line[n++] = hex[b & 0x0F];
  if (printbytecount % 8 == 7) line[n++] = '\n';
  outfile.put(line, n);
  ++printbytecount;
}

void writeraw(textout& binfile, const uint8_t* data, int16_t datalen) {
  if (datalen > 0) binfile.put(reinterpret_cast<const char*>(data), static_cast<size_t>(datalen));
}

namespace {

// A summary line: a ";;" comment in the listing, then the same text on
// standard error.
void summaryline(textout& outfile, textout& summary, const std::string& line) {
  outfile.put(";;");
  outfile.put(line);
  summary.put(line);
}

}  // namespace

void writeoutput(textout& outfile, textout& summary, const std::string& name,
                 const uint8_t* data, int16_t datalen, const listingfacts& facts) {
  const char* nm = name.c_str();
  const char* modename =
      cmpmodestrs[facts.cmpmode >= 0 && facts.cmpmode <= 2 ? facts.cmpmode : 2];
  outfile.print("NIBPAK%sPASSES: ;;NIBPAK data stream\n", nm);
  outfile.print("  .db %d ;;number of passes of compressor.\n", facts.cmppasses);
  outfile.print("NIBPAK%s: ;;NIBPAK data stream\n", nm);
  summaryline(outfile, summary, format("Compression type is %s.\n", modename));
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
  int16_t printbytecount = 0;  // data bytes listed so far
  for (int16_t i = 0; i < datalen; ++i) printbyte(outfile, data[i], printbytecount);
  outfile.put("\n");

  const int written = printbytecount + listedextra;
  summaryline(outfile, summary, format("Total data written was %d bytes.\n", written));

  // The saving actually achieved, in percent of the input.  An empty input
  // has no ratio; it counts as no saving at all.
  float realsave = 0.0f;
  if (facts.infilelen != 0) {
    realsave = static_cast<float>(100.0 - static_cast<double>(datalen + listedextra) * 100.0 /
                                              static_cast<double>(facts.infilelen));
  }
  summaryline(outfile, summary,
              format("NIBPAK of %s data (%d to %d) %2.2f%% done. (Estimated %2.2f%%)\n", nm,
                     facts.infilelen, datalen + listedextra, static_cast<double>(realsave),
                     static_cast<double>(facts.percentsave)));
  if (realsave <= 0.0f)
    summaryline(outfile, summary,
                "No bytes saved. Use no compression or another compression technique.\n");
  outfile.print(";;end of NIBPAK%s data stream.\n", nm);
}

// ------------------------------------------- command line and the driver

void reducename(std::string& name) {
  for (char& c : name) {
    if (!isalnumascii(static_cast<uint8_t>(c))) c = '_';
  }
}

bool parseflags(const std::string& flags, options* opts) {
  for (char typed : flags) {
    char c = typed;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    switch (c) {
      case '-':
        break;
      case '1':
        opts->cmpmode = nonalignedadvanced;
        break;
      case '2':
        opts->cmpmode = nonalignedsimple;
        break;
      case '3':
        opts->cmpmode = aligned;
        break;
      case 'd':
        opts->debugflag = 1;
        opts->effects += c;
        break;
      case 'b':
      case 'v':
        opts->effects += c;
        break;
      case 'f':
        opts->freqflag = 1;
        break;
      case 's':
        opts->onepassflag = 1;
        break;
      default:
        opts->unknown.assign(1, typed);
        return false;
    }
  }
  return true;
}

namespace {

// Option b: nibpak.bin is written to a new file beside it, which replaces it
// only when the whole run has succeeded, and it is never the input.  The
// input is opened here, once, to be compared with it.
bool openbinfile(runstate& run, std::string* err) {
  kitio::outputfile::options opts;
  if (openinputonce(run)) opts.input = &run.instat;
  auto raw = std::make_unique<runoutput>();
  if (!raw->file.open(binname, opts, err)) {
    if (raw->file.sameasinput()) run.con.out.print("Could not open %s for writing.\n", binname);
    return false;
  }
  run.binfile = std::move(raw);
  return true;
}

// Option v: the prompt, and the answer as the data name.  False when
// standard input cannot be read, with the reason in *err.
bool askname(runstate& run, std::string* err) {
  run.con.out.put("Input variable name:");
  run.con.out.flush();
  int error = 0;
  errno = 0;
  if (readname(run.con.in, run.varname, &error)) return true;
  *err = "cannot read standard input: " + kitio::reason(error);
  return false;
}

}  // namespace

bool processflags(runstate& run, const std::string& flags, std::string* err) {
  const bool known = parseflags(flags, &run.opts);
  for (char effect : run.opts.effects) {
    if (effect == 'b') {
      if (!openbinfile(run, err)) return false;
    } else if (effect == 'd') {
      run.con.out.put("Nibble Legend: Rr run,n compressed,Xx data,Vv value,p pad,s shift\n");
    } else if (effect == 'v') {
      if (!askname(run, err)) return false;
    }
  }
  if (!known) {
    run.con.err.print("Unknown option %c.\n", run.opts.unknown[0]);
    run.con.err.put(validflagstr);
    run.badletter = true;
    err->clear();
    return false;
  }
  return true;
}

bool compressfile(runstate& run, std::istream& infile, textout& outfile, std::string& name) {
  reducename(name);

  infile.read(reinterpret_cast<char*>(run.inputbuf.data()), maxinput);
  run.inputbuflen = static_cast<int16_t>(infile.gcount());
  if (infile.bad()) return false;
  if (run.inputbuflen == maxinput)
    run.con.err.print(";Warning: compressing only first %d bytes of input.\n", maxinput);

  run.infilelen = run.inputbuflen;
  run.cmppasses = 0;
  for (;;) {
    compress(run.opts, run.con, run.percentsave, run.inputbuf.data(), run.inputbuflen,
             run.outputbuf.data(), run.outputbuflen);
    if (run.outputbuflen >= run.inputbuflen) break;
    ++run.cmppasses;
    if (run.opts.debugflag) {
      run.con.out.print("\nPass %d: Compressed %d to %d\n", run.cmppasses, run.inputbuflen,
                        run.outputbuflen);
    } else {
      run.con.err.print("Pass %d: Compressed %d to %d\n", run.cmppasses, run.inputbuflen,
                        run.outputbuflen);
    }
    std::copy(run.outputbuf.begin(), run.outputbuf.begin() + run.outputbuflen,
              run.inputbuf.begin());
    run.inputbuflen = run.outputbuflen;
    if (run.opts.onepassflag) break;
  }
  if (run.cmppasses == 0) run.con.out.put("Input data did not compress.\n");

  listingfacts facts;
  facts.cmppasses = run.cmppasses;
  facts.cmpmode = run.opts.cmpmode;
  facts.infilelen = run.infilelen;
  facts.percentsave = run.percentsave;
  writeoutput(outfile, run.con.err, name, run.inputbuf.data(), run.inputbuflen, facts);
  if (run.binfile) writeraw(run.binfile->text, run.inputbuf.data(), run.inputbuflen);
  return true;
}

namespace {

// The listing file named on the command line goes to a new file beside its
// target, which replaces the target only when the whole run has succeeded.
// It is never the input, nor the raw file of option b (the one would
// replace the other).
bool openlisting(runstate& run, const std::string& outname, std::string* err) {
  if (outname[0] == '-')
    complain(run.con, "warning: the listing file name begins with '-' (options go first)");
  auto listing = std::make_unique<runoutput>();
  bool opened = false;
  if (run.binfile && kitio::sameplace(binname, outname)) {
    *err = "will not write the listing and " + std::string(binname) + " to one file '" +
           outname + "'";
  } else {
    kitio::outputfile::options opts;
    opts.input = &run.instat;
    opened = listing->file.open(outname, opts, err);
  }
  if (!opened) {
    run.con.out.print("Could not open %s for writing.\n", outname.c_str());
    return false;
  }
  run.listfile = std::move(listing);
  return true;
}

// Everything of a run after the banner, up to the final flush; false when
// the run must end early, with the kit's reason in *err ("" when the tool's
// own text says it all).
bool runsteps(runstate& run, const std::vector<std::string>& args, std::string* err) {
  const int argc = static_cast<int>(args.size());
  const std::string progname = argc > 0 ? args[0] : std::string("nibpak");
  if (argc <= 1) {
    run.con.out.print("Syntax: %s [-flags] infile [outfile]\n", progname.c_str());
    run.con.out.put(validflagstr);
    return false;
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

  run.inname = inname;
  run.varname = inname;
  cutname(run.varname);
  if (haveflags && !processflags(run, flags, err)) return false;

  if (!openinputonce(run)) {
    run.con.out.print("Could not open %s for reading.\n", inname.c_str());
    *err = "cannot open '" + inname + "': " + kitio::reason(run.inerror);
    if (run.inerror == ENOENT) {
      const std::string there = kitio::casevariant(inname);
      if (!there.empty()) run.hint = "there is '" + there + "', whose name differs only in case";
    }
    return false;
  }

  textout* outfile = &run.con.out;
  if (!outname.empty()) {
    if (!openlisting(run, outname, err)) return false;
    outfile = &run.listfile->text;
  }

  // The first 5120 bytes, read in one go; bytes after them stay unread.
  std::string data(static_cast<size_t>(maxinput), '\0');
  const long long got = kitio::readfull(run.infd, &data[0], data.size());
  const int readerror = errno;
  kitio::closefd(run.infd);  // opened for reading only: nothing is lost
  if (got < 0) {
    run.con.err.print("Could not read %s.\n", inname.c_str());
    *err = "cannot read '" + inname + "': " + kitio::reason(readerror);
    return false;
  }
  std::istringstream infile(data.substr(0, static_cast<size_t>(got)));
  compressfile(run, infile, *outfile, run.varname);  // from memory: cannot fail to read
  return true;
}

// A failed write to one of the run's files: the message, and the system's
// reason (commit refuses the file and says why).
void writefailed(runstate& run, runoutput& output) {
  std::string why;
  output.file.commit(&why);
  run.con.err.print("Could not write %s.\n", output.file.name().c_str());
  complain(run.con, why);
}

// The end of every run, and the one place that decides its status: 0 when
// the steps succeeded, 255 when they stopped at a bad option letter, 1 for
// every other failure, a failed write here included.  What is still
// buffered goes out, and only when all of the run has succeeded, console
// included, the listing file and then nibpak.bin are renamed into place.
// Otherwise both are left as they were.
int finishrun(runstate& run, bool stepsok, const std::string& why) {
  if (!why.empty()) complain(run.con, why);
  if (!run.hint.empty()) complain(run.con, run.hint);
  int status = stepsok ? 0 : run.badletter ? 255 : 1;
  if (status == 0) {
    for (runoutput* output : {run.listfile.get(), run.binfile.get()}) {
      if (output != nullptr && !output->text.flush()) {
        writefailed(run, *output);
        status = 1;
      }
    }
  }
  if (!run.con.out.flush()) {
    run.con.err.put("Could not write to standard output.\n");
    complain(run.con, "cannot write to standard output: " + kitio::reason(run.con.out.error()));
    if (status == 0) status = 1;
  }
  if (!run.con.err.flush()) {
    complain(run.con, "cannot write to standard error: " + kitio::reason(run.con.err.error()));
    if (status == 0) status = 1;
  }
  if (status == 0) {
    // A signal waits until both files are in place: a run leaves both new
    // or both as they were.
    kitio::signalhold hold;
    std::string failure;
    if (run.listfile && !run.listfile->file.commit(&failure)) {
      run.con.err.print("Could not write %s.\n", run.listfile->file.name().c_str());
      complain(run.con, failure);
      status = 1;
    } else if (run.binfile && !run.binfile->file.commit(&failure)) {
      run.con.err.print("Could not write %s.\n", binname);
      complain(run.con, failure);
      if (run.listfile)
        complain(run.con, "the listing '" + run.listfile->file.name() + "' is written in full; " +
                              binname + " is as it was");
      status = 1;
    }
    if (!run.con.err.flush()) status = 1;
  }
  run.listfile.reset();  // what was not committed is discarded
  run.binfile.reset();
  kitio::closefd(run.infd);
  return status;
}

}  // namespace

int run(const std::vector<std::string>& args, const kitio::streams& s) {
  // The steps read the command line as it was typed, the program's name first.
  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(s.program.empty() ? std::string(toolname) : s.program);
  words.insert(words.end(), args.begin(), args.end());
  // "--help" or "--version" as the whole first argument answers at once:
  // no banner, nothing read or written.
  int status = 0;
  if (!args.empty() && kitio::answerstandard({args[0]}, toolname, helptext, s.out, s.err, &status))
    return status;
  // The program buffers standard output; standard error drains it first.
  auto state = std::make_unique<runstate>(&s.out, &s.err, &s.in, true);
  state->con.err.put(bannertext);
  std::string why;
  const bool ok = runsteps(*state, words, &why);
  return finishrun(*state, ok, why);
}

}  // namespace nibpak
