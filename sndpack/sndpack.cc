#include "sndpack.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace sndpack {

const char* const title = "SNDPACK V1.0 BY THE CALCKIT DEVELOPERS";
const char* const rule =
    "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
    "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
    "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
    "\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550"
    "\u2550";
const char* const prompt = "Enter .WAV File to be converted:";
const char* const msgnoinput = "Couldn't open .wav file!\r\n";
const char* const msgnooutput = "Unable to open output file!\r\n";
const char* const msgreadfail = "Error reading .wav file!\r\n";
const char* const msgwritefail = "Error writing output file!\r\n";
const char* const msgconsole = "cannot write to standard output";
const char* const helptext =
    "Usage: sndpack\n"
    "Asks for a WAV file (NAME, or NAME.WAV when the name has no dot) and writes\n"
    "its samples, one bit each and eight to a byte, as the assembler listing\n"
    "NAME.ASM.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "The name is the first word read from standard input.  See " KIT_WORD_MANPAGE("sndpack") ".\n";
const char* const clearscreen = "\x1b[2J\x1b[H";
const char* const home = "\x1b[1;1H";
const char* const savecursor = "\x1b" "7";
const char* const restorecursor = "\x1b" "8";

namespace {

// Packed bytes handled per block: the input is read 8 times this many bytes
// at a time, and the progress text is looked at once per block.
constexpr uint32_t blockbytes = 1u << 17;
// The listing text is written out once this much has gathered.
constexpr size_t flushat = 1u << 20;
// On a terminal the progress text is painted at most this often (besides
// the first and the last text, which are always painted).
constexpr auto paintinterval = std::chrono::milliseconds(40);

// ",$XX" for every byte value; a row's first value uses the last three.
constexpr std::array<std::array<char, 4>, 256> makehextable() {
  std::array<std::array<char, 4>, 256> t{};
  const char* digits = "0123456789ABCDEF";
  for (int v = 0; v < 256; ++v) {
    t[v][0] = ',';
    t[v][1] = '$';
    t[v][2] = digits[v >> 4];
    t[v][3] = digits[v & 15];
  }
  return t;
}
constexpr auto hextable = makehextable();
constexpr char rowstart[] = "\r\n .db ";  // 7 bytes, then "$XX"

// Reads exactly n bytes.  False after a read error (errno says which) or
// when the input ends first (errno 0).
bool readexactly(int fd, void* p, size_t n) {
  errno = 0;
  const long long got = kitio::readfull(fd, p, n);
  if (got == static_cast<long long>(n)) return true;
  if (got >= 0) errno = 0;
  return false;
}

// Positions the input at its first sample; an input that cannot be
// positioned (a pipe) has its header read and dropped instead.
bool skipheader(int fd) {
  errno = 0;
  const long long at = kitio::seekfd(fd, headerskip, SEEK_SET);
  if (at == static_cast<long long>(headerskip)) return true;
  if (at < 0 && errno == ESPIPE) {
    unsigned char header[headerskip];
    return readexactly(fd, header, sizeof header);
  }
  return false;
}


// The name quoted for a POSIX shell.
std::string shellquote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// The two names are the same but for the case of their letters.
bool sameletters(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The little-endian number of `bytes` bytes at `at` (the caller checks the
// bounds).
uint32_t little(std::string_view b, std::size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

fdconsole::fdconsole(int fd) : fd_(fd), terminal_(kitio::isterminal(fd)) {}

bool fdconsole::write(std::string_view text) { return kitio::writeall(fd_, text.data(), text.size()); }

bool streamconsole::write(std::string_view text) {
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
  if (out_) return true;
  errno = EIO;
  return false;
}

std::string readword(std::istream& in, bool& toolong) {
  using traits = std::char_traits<char>;
  toolong = false;
  std::string word;
  std::streambuf* sb = in.rdbuf();
  if (sb == nullptr) return word;
  traits::int_type c;
  const std::size_t limit = kitio::pathlimit();
  try {
    while ((c = sb->sgetc()) != traits::eof() && std::isspace(static_cast<unsigned char>(c)))
      sb->sbumpc();
    while ((c = sb->sgetc()) != traits::eof() && !std::isspace(static_cast<unsigned char>(c))) {
      if (word.size() == limit) {
        toolong = true;
        std::string().swap(word);
        break;
      }
      word += traits::to_char_type(c);
      sb->sbumpc();
    }
  } catch (const std::ios_base::failure&) {
    // A file buffer throws on a failed read: the input ends there (errno
    // still says why, for the caller).
    const int e = errno;
    word.clear();
    in.setstate(std::ios::badbit);
    errno = e;
  }
  return word;
}

namespace {

// What a RIFF/WAVE header's format chunk says.
struct wavformat {
  bool found = false;
  uint32_t format = 0, channels = 0, rate = 0, bits = 0;
};

wavformat readformat(std::string_view head) {
  wavformat f;
  if (head.size() < 12 || head.substr(0, 4) != "RIFF" || head.substr(8, 4) != "WAVE") return f;
  // The chunks after the RIFF header, up to the format chunk.
  std::size_t at = 12;
  while (at + 8 <= head.size() && head.substr(at, 4) != "fmt ") {
    const uint64_t next = at + 8 + uint64_t{little(head, at + 4, 4)} + (little(head, at + 4, 4) & 1);
    if (next > head.size()) return f;
    at = static_cast<std::size_t>(next);
  }
  if (at + 8 + 16 > head.size()) return f;
  const uint32_t fmtsize = little(head, at + 4, 4);
  f.format = little(head, at + 8, 2);
  f.channels = little(head, at + 10, 2);
  f.rate = little(head, at + 12, 4);
  f.bits = little(head, at + 22, 2);
  // WAVE_FORMAT_EXTENSIBLE names its format in the first bytes of a GUID.
  if (f.format == 0xFFFE && fmtsize >= 40 && at + 8 + 26 <= head.size()) f.format = little(head, at + 8 + 24, 2);
  f.found = true;
  return f;
}

bool eightbitmono(const wavformat& f) { return f.format == 1 && f.channels == 1 && f.bits == 8; }

}  // namespace

std::string formatwarning(std::string_view head, const std::string& wavname) {
  const wavformat f = readformat(head);
  if (!f.found || eightbitmono(f)) return "";

  std::string what = std::to_string(f.bits) + "-bit ";
  what += f.channels == 1 ? std::string("mono") : f.channels == 2 ? std::string("stereo")
                                                                  : std::to_string(f.channels) + "-channel";
  switch (f.format) {
    case 1: what += " PCM"; break;
    case 3: what += " floating-point"; break;
    case 6: what += " A-law"; break;
    case 7: what += " mu-law"; break;
    default: {
      char code[16];
      std::snprintf(code, sizeof code, " format 0x%04X", static_cast<unsigned>(f.format));
      what += code;
    }
  }
  what += " at " + std::to_string(f.rate) + " Hz";
  // The converted file keeps the name's stem; ".WAV" so that typing the
  // stem alone finds it.
  std::string stem = wavname;
  if (stem.size() > 4 && sameletters(stem.substr(stem.size() - 4), ".wav")) stem.resize(stem.size() - 4);
  return "warning: '" + wavname + "' holds " + what +
         ", not 8-bit mono PCM; its bytes are packed as 8-bit mono samples all the same, and the calculator "
         "program's playing loop sets how fast they play (the worked example's plays " +
         std::to_string(examplerate) + " a second). Convert it with: sox " + shellquote(wavname) + " -r " +
         std::to_string(examplerate) + " -b 8 -e unsigned-integer -c 1 " + shellquote(stem + "8.WAV");
}

std::string ratenote(std::string_view head, const std::string& wavname) {
  const wavformat f = readformat(head);
  if (!f.found || !eightbitmono(f)) return "";
  const bool fast = f.rate > 2 * uint64_t{examplerate};
  const bool slow = 2 * uint64_t{f.rate} < examplerate;
  if (!fast && !slow) return "";
  return "'" + wavname + "' has " + std::to_string(f.rate) + " samples a second, " +
         (fast ? "more than twice" : "less than half") + " the " + std::to_string(examplerate) +
         " a second the worked example's playing loop plays: a loop like it plays the sound " +
         (fast ? "slower and lower" : "faster and higher") + " (sox -r " + std::to_string(examplerate) +
         " resamples it)";
}

void formnames(const std::string& word, sndstate& st) {
  if (word.find('.') == std::string::npos) {
    st.wavname = word + ".WAV";
    st.asmname = word + ".ASM";
    return;
  }
  st.wavname = word;
  if (word.size() >= 4) {
    st.asmname = word.substr(0, word.size() - 4) + ".ASM";
  } else {
    st.asmname = word.substr(0, word.rfind('.')) + ".ASM";
  }
}

void countsamples(uint64_t filelen, sndstate& st) {
  if (filelen < headerskip) {
    st.samplelen = 0;  // no samples at all
  } else {
    st.samplelen = static_cast<uint32_t>(filelen - headerskip);
  }
  st.packcount = st.samplelen >> 3;
}

uint8_t packbyte(const unsigned char* samples) {
  uint8_t packed = 0;
  for (uint8_t bitmask = 0x80; bitmask != 0; bitmask >>= 1) {
    // The bitmask bit when the sample is above 127 (its bit 7 is set),
    // without a branch: sound data would make one unpredictable.
    const unsigned above127 = *samples++ >> 7;
    packed |= static_cast<uint8_t>(bitmask & (0u - above127));
  }
  return packed;
}

std::string headlines(const sndstate& st) {
  std::string s = "S_";
  s += st.wavname;
  s += ":\r\n .dw ";
  s += std::to_string(static_cast<int32_t>(st.packcount));
  s += "\r\n";
  return s;
}

size_t packrows(const unsigned char* samples, uint32_t first, uint32_t count, char* dst) {
  char* p = dst;
  for (uint32_t i = 0; i < count; ++i, samples += 8) {
    const auto& hex = hextable[packbyte(samples)];
    if (((first + i) & 15) == 0) {
      std::memcpy(p, rowstart, 7);
      std::memcpy(p + 7, hex.data() + 1, 3);
      p += 10;
    } else {
      std::memcpy(p, hex.data(), 4);
      p += 4;
    }
  }
  return static_cast<size_t>(p - dst);
}

std::string progresstext(const sndstate& st) {
  return std::to_string(static_cast<int32_t>(st.bytesdone)) + " Bytes of " +
         std::to_string(static_cast<int32_t>(st.packcount)) + " finished...";
}

std::string makelisting(const std::string& wavname, std::string_view filebytes) {
  sndstate st;
  st.wavname = wavname;
  countsamples(filebytes.size(), st);
  std::string text = headlines(st);
  if (st.packcount == 0) return text;
  size_t head = text.size();
  text.resize(head + 10 * static_cast<size_t>(st.packcount));
  const auto* samples = reinterpret_cast<const unsigned char*>(filebytes.data()) + headerskip;
  text.resize(head + packrows(samples, 0, st.packcount, &text[head]));
  return text;
}

namespace {

// The screen's start, as showheader() writes it.
std::string headertext(bool terminal) {
  std::string s;
  if (terminal) s += clearscreen;
  s += "\r\n";
  s += title;
  s += "\r\n";
  s += rule;
  s += "\r\n";
  s += prompt;
  return s;
}

}  // namespace

bool showheader(console& out) { return out.write(headertext(out.terminal())); }

namespace {

// Every step of a conversion returns false when it fails, with the tool's
// console message (without its line end; none when the console itself
// failed, which the reporter has said) and what the system said in *why.
bool fail(kitio::failure* why, const char* message, const std::string& reason) {
  std::string_view line = message != nullptr ? message : "";
  if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
  return kitio::fail(why, std::string(line), reason);
}

// Steps 4 to 6, as convert() says.
bool pack(sndstate& st, int infd, kitio::outputfile& listing, bool terminal, kitio::reporter& report,
          kitio::failure* why) {
  using clock = std::chrono::steady_clock;
  st.bytesdone = 0;

  // A short sound gets buffers no longer than it needs: the program runs
  // hundreds of times in an asset build, and filling a full block's buffer
  // would cost a short run more than all its work.
  const uint32_t block = st.packcount < blockbytes ? st.packcount : blockbytes;
  // The text waiting to be written never passes its whole rows, nor a
  // flush's worth and one block more.
  std::string pending = headlines(st);
  pending.reserve(pending.size() + std::min(10 * static_cast<size_t>(st.packcount),
                                            flushat + 10 * static_cast<size_t>(block)));
  uint32_t lastpainted = 0;
  clock::time_point lastpaint;

  // Paints "bytesdone Bytes of packcount finished..." at row 1, column 1.
  auto paint = [&](uint32_t done) {
    st.bytesdone = done;
    lastpainted = done;
    lastpaint = clock::now();
    std::string s = savecursor;
    s += home;
    s += progresstext(st);
    s += restorecursor;
    report.put(s);
    return report.flush() || fail(why, nullptr, "");
  };
  auto readfailed = [&]() {
    const int e = errno;
    return fail(why, msgreadfail,
                "cannot read '" + st.wavname + "': " +
                    (e != 0 ? kitio::reason(e) : std::string("the file ended early")));
  };
  auto flush = [&]() {
    if (listing.write(pending)) {
      pending.clear();
      return true;
    }
    return fail(why, msgwritefail, "cannot write '" + listing.name() + "': " + kitio::reason(errno));
  };
  auto packrange = [&](const unsigned char* samples, uint32_t first, uint32_t count) {
    size_t old = pending.size();
    pending.resize(old + 10 * static_cast<size_t>(count));
    pending.resize(old + packrows(samples, first, count, &pending[old]));
  };

  if (st.packcount > 0 && !skipheader(infd)) return readfailed();

  std::vector<unsigned char> samples(8 * static_cast<size_t>(block));
  uint32_t done = 0;
  while (done < st.packcount) {
    uint32_t n = st.packcount - done < block ? st.packcount - done : block;
    if (!readexactly(infd, samples.data(), 8 * static_cast<size_t>(n))) return readfailed();
    if (terminal && (done == 0 || clock::now() - lastpaint >= paintinterval)) {
      if (!paint(done)) return false;
    }
    const uint32_t last = st.packcount - 1;
    if (terminal && done + n == st.packcount && lastpainted != last) {
      // The last text, "packcount-1 Bytes of packcount finished...", always
      // shows, painted just before the last byte is built.
      packrange(samples.data(), done, n - 1);
      if (!paint(last)) return false;
      packrange(samples.data() + 8 * static_cast<size_t>(n - 1), last, 1);
    } else {
      packrange(samples.data(), done, n);
    }
    done += n;
    st.bytesdone = done;
    if (pending.size() >= flushat && !flush()) return false;
  }
  return flush();
}

// Steps 1 to 7, as convertfile() says.  warn gets the format warning.
bool packfile(sndstate& st, bool terminal, kitio::reporter& report, kitio::failure* why) {
  // 1. The input, read as raw bytes.  A directory, or anything whose
  // length cannot be found, is no sound file.
  int infd = kitio::openinput(st.wavname);
  if (infd < 0) {
    const int e = errno;
    why->hint = kitio::casehint(st.wavname, e);
    return fail(why, msgnoinput, "cannot open '" + st.wavname + "': " + kitio::reason(e));
  }
  kitio::filestat in {};
  long long end = 0;
  if (!kitio::statfd(infd, in) || (!S_ISREG(in.st_mode) && (end = kitio::seekfd(infd, 0, SEEK_END)) < 0)) {
    const int e = errno;
    kitio::closefd(infd);
    return fail(why, msgnoinput, "cannot find the length of '" + st.wavname + "': " + kitio::reason(e));
  }
  {
    // A header describing other samples than the tool packs: a warning,
    // and the run goes on as ever.  Read in place: the input's position
    // stays where it is.
    char head[512];
    const long long got = kitio::readat(infd, head, sizeof head, 0);
    if (got > 0) {
      const std::string_view bytes(head, static_cast<size_t>(got));
      const std::string warning = formatwarning(bytes, st.wavname);
      if (!warning.empty()) report.complain(warning);
      const std::string note = ratenote(bytes, st.wavname);
      if (!note.empty()) report.complain(note);
    }
  }

  // 2. The listing: a new file beside the old one (never the input itself:
  // a typed word ending in ".ASM", or a listing name linked to the input).
  kitio::outputfile listing;
  kitio::outputfile::options opts;
  opts.input = &in;
  std::string reason;
  if (!listing.open(st.asmname, opts, &reason)) {
    kitio::closefd(infd);
    return fail(why, msgnooutput, reason);
  }

  // 3. The input's length.
  countsamples(static_cast<uint64_t>(S_ISREG(in.st_mode) ? in.st_size : end), st);

  // 4.-6. Head lines and rows.
  bool done = pack(st, infd, listing, terminal, report, why);

  // 7. Close the listing, then the input.  Only now, complete, does the
  // listing take the place of the old one; after a failure the old one
  // stays as it was.
  if (done && !listing.commit(&reason)) done = fail(why, msgwritefail, reason);
  listing.discard();
  kitio::closefd(infd);  // opened for reading only: nothing is lost
  return done;
}

}  // namespace

int convert(sndstate& st, int infd, kitio::outputfile& listing, console& out, std::ostream& err) {
  kitio::reporter report("sndpack", out, err);
  kitio::failure why;
  if (pack(st, infd, listing, out.terminal(), report, &why)) return 0;
  return report.report(why);
}

int convertfile(sndstate& st, console& out, std::ostream& err) {
  kitio::reporter report("sndpack", out, err);
  kitio::failure why;
  if (packfile(st, out.terminal(), report, &why)) return 0;
  return report.report(why);
}

int dialogue(const std::vector<std::string>& args, std::istream& in, console& out, std::ostream& err) {
  kitio::reporter report("sndpack", out, err);
  // --help or --version alone answers on the console and ends the run.
  std::ostringstream answer;
  int status = 0;
  if (kitio::answerstandard(args, "sndpack", helptext, answer, err, &status)) {
    report.put(answer.str());
    return report.finish(status);
  }
  sndstate st;
  report.put(headertext(out.terminal()));
  if (!report.flush()) return report.finish(1);
  kitio::failure why;
  bool toolong = false;
  const std::string word = readword(in, toolong);
  if (in.bad()) {
    // No name was read, so no input can be opened: the end of the run, not
    // an empty word (the end of the input is one).
    const int e = errno != 0 ? errno : EIO;
    fail(&why, msgnoinput, "cannot read standard input: " + kitio::reason(e));
  } else if (toolong) {
    fail(&why, msgnoinput,
         "cannot open a typed name of more than " + std::to_string(kitio::pathlimit()) +
             " bytes: " + kitio::reason(ENAMETOOLONG));
  } else {
    formnames(word, st);
    if (packfile(st, out.terminal(), report, &why)) return report.finish(0);
  }
  return report.report(why);
}

int run(const std::vector<std::string>& args, const kitio::streams& s) {
  if (s.outfd >= 0) {
    fdconsole out(s.outfd);
    return dialogue(args, s.in, out, s.err);
  }
  streamconsole out(s.out);
  return dialogue(args, s.in, out, s.err);
}

}  // namespace sndpack
