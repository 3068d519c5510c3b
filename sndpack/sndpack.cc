#include "sndpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <istream>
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
const char* const msgconsole = "sndpack: cannot write to standard output\r\n";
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

bool writeall(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads exactly n bytes; false on an error or an early end of file.
bool readfull(int fd, unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Positions the input at its first sample; an input that cannot be
// positioned (a pipe) has its header read and dropped instead.
bool skipheader(int fd) {
  off_t at = lseek(fd, headerskip, SEEK_SET);
  if (at == static_cast<off_t>(headerskip)) return true;
  if (at < 0 && errno == ESPIPE) {
    unsigned char header[headerskip];
    return readfull(fd, header, sizeof header);
  }
  return false;
}

// Closes a descriptor whose close status no longer matters (it was only
// read, or the run has already failed).  Not retried: on Linux the
// descriptor is gone even when close reports EINTR.
void closefd(int fd) { static_cast<void>(::close(fd)); }

}  // namespace

fdconsole::fdconsole(int fd) : fd_(fd), terminal_(isatty(fd) == 1) {}

bool fdconsole::write(std::string_view text) { return writeall(fd_, text.data(), text.size()); }

std::string readword(std::istream& in) {
  using traits = std::char_traits<char>;
  std::string word;
  std::streambuf* sb = in.rdbuf();
  if (sb == nullptr) return word;
  traits::int_type c;
  while ((c = sb->sgetc()) != traits::eof() && std::isspace(static_cast<unsigned char>(c)))
    sb->sbumpc();
  while ((c = sb->sgetc()) != traits::eof() && !std::isspace(static_cast<unsigned char>(c))) {
    word += traits::to_char_type(c);
    sb->sbumpc();
  }
  return word;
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

bool showheader(console& out) {
  std::string s;
  if (out.terminal()) s += clearscreen;
  s += "\r\n";
  s += title;
  s += "\r\n";
  s += rule;
  s += "\r\n";
  s += prompt;
  return out.write(s);
}

int convert(sndstate& st, int infd, int outfd, console& out, bool& consolefailed) {
  using clock = std::chrono::steady_clock;
  consolefailed = false;
  st.bytesdone = 0;

  // A short sound gets buffers no longer than it needs: the program runs
  // hundreds of times in an asset build, and filling a full block's buffer
  // would cost a short run more than all its work.
  const uint32_t block = st.packcount < blockbytes ? st.packcount : blockbytes;
  std::string pending = headlines(st);
  pending.reserve(flushat + 10 * static_cast<size_t>(block) + pending.size());
  const bool terminal = out.terminal();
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
    return out.write(s);
  };
  auto fail = [&](const char* msg) {
    if (!out.write(msg)) consolefailed = true;
    return 1;
  };
  auto pack = [&](const unsigned char* samples, uint32_t first, uint32_t count) {
    size_t old = pending.size();
    pending.resize(old + 10 * static_cast<size_t>(count));
    pending.resize(old + packrows(samples, first, count, &pending[old]));
  };

  if (st.packcount > 0 && !skipheader(infd)) return fail(msgreadfail);

  std::vector<unsigned char> samples(8 * static_cast<size_t>(block));
  uint32_t done = 0;
  while (done < st.packcount) {
    uint32_t n = st.packcount - done < block ? st.packcount - done : block;
    if (!readfull(infd, samples.data(), 8 * static_cast<size_t>(n))) return fail(msgreadfail);
    if (terminal && (done == 0 || clock::now() - lastpaint >= paintinterval)) {
      if (!paint(done)) {
        consolefailed = true;
        return 1;
      }
    }
    const uint32_t last = st.packcount - 1;
    if (terminal && done + n == st.packcount && lastpainted != last) {
      // The last text, "packcount-1 Bytes of packcount finished...", always
      // shows, painted just before the last byte is built.
      pack(samples.data(), done, n - 1);
      if (!paint(last)) {
        consolefailed = true;
        return 1;
      }
      pack(samples.data() + 8 * static_cast<size_t>(n - 1), last, 1);
    } else {
      pack(samples.data(), done, n);
    }
    done += n;
    st.bytesdone = done;
    if (pending.size() >= flushat) {
      if (!writeall(outfd, pending.data(), pending.size())) return fail(msgwritefail);
      pending.clear();
    }
  }
  if (!writeall(outfd, pending.data(), pending.size())) return fail(msgwritefail);
  return 0;
}

int convertfile(sndstate& st, console& out, console& err) {
  auto say = [&](const char* msg) {
    if (!out.write(msg)) err.write(msgconsole);
    return 1;
  };
  // A name holding a NUL byte cannot name a file.
  auto unusable = [](const std::string& name) { return name.find('\0') != std::string::npos; };

  // 1. The input, read as raw bytes.  A directory, or anything whose
  // length cannot be found, is no sound file.
  if (unusable(st.wavname)) return say(msgnoinput);
  int infd = ::open(st.wavname.c_str(), O_RDONLY | O_CLOEXEC);
  if (infd < 0) return say(msgnoinput);
  struct stat in {};
  off_t end = 0;
  if (fstat(infd, &in) != 0 || S_ISDIR(in.st_mode) ||
      (!S_ISREG(in.st_mode) && (end = lseek(infd, 0, SEEK_END)) < 0)) {
    closefd(infd);
    return say(msgnoinput);
  }

  // 2. The listing, created or emptied; never the input itself (a typed
  // word ending in ".ASM", or a listing name linked to the input).
  if (unusable(st.asmname) || st.asmname == st.wavname) {
    closefd(infd);
    return say(msgnooutput);
  }
  int outfd = ::open(st.asmname.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (outfd < 0) {
    closefd(infd);
    return say(msgnooutput);
  }
  struct stat os {};
  if (fstat(outfd, &os) != 0 || (os.st_dev == in.st_dev && os.st_ino == in.st_ino) ||
      (S_ISREG(os.st_mode) && ftruncate(outfd, 0) != 0)) {
    closefd(outfd);
    closefd(infd);
    return say(msgnooutput);
  }

  // 3. The input's length.
  countsamples(static_cast<uint64_t>(S_ISREG(in.st_mode) ? in.st_size : end), st);

  // 4.-6. Head lines and rows.
  bool consolefailed = false;
  int status = convert(st, infd, outfd, out, consolefailed);

  // 7. Close the listing, then the input.
  if (::close(outfd) != 0 && status == 0) {
    if (!out.write(msgwritefail)) consolefailed = true;
    status = 1;
  }
  closefd(infd);
  if (consolefailed) {
    err.write(msgconsole);
    status = 1;
  }
  // A listing left incomplete goes, so that no half listing is mistaken
  // for a whole one; a link or a device in its place is left as it is.
  struct stat ls {};
  if (status != 0 && lstat(st.asmname.c_str(), &ls) == 0 && S_ISREG(ls.st_mode))
    static_cast<void>(::unlink(st.asmname.c_str()));
  return status;
}

int run(std::istream& in, console& out, console& err) {
  sndstate st;
  if (!showheader(out)) {
    err.write(msgconsole);
    return 1;
  }
  formnames(readword(in), st);
  return convertfile(st, out, err);
}

}  // namespace sndpack
