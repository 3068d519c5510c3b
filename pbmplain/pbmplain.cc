#include "pbmplain.h"

#include "kitio.h"
#include "picture.h"

#include <algorithm>
#include <cerrno>
#include <sstream>

namespace pbmplain {

namespace {

constexpr const char* crlf = "\r\n";
constexpr const char* usage =
    "usage: pbmplain [-t N] [picture [OUTPUT.PBM]]\n"
    "Writes a PBM bitmap (P1 or P4), or a PNG, BMP, GIF, TGA, PGM or PPM picture\n"
    "made black and white, read from the file or from standard input, in the\n"
    "plain form spritegen reads, to OUTPUT.PBM or to standard output.\n"
    "OUTPUT.PBM may be the picture itself: it is replaced once the whole picture is read.\n"
    "\n"
    "  -t N  a pixel of a picture is black when its luminance is below N (0 to\n"
    "        255, default 128)\n";

bool iswhite(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isdigit(int c) { return c >= '0' && c <= '9'; }

// The input, a character at a time; -1 at the end (or after a read error,
// which the stream's bad bit records).
class source {
 public:
  explicit source(std::istream& in) : in_(in) {}
  int get() {
    errno = 0;
    std::istream::int_type c = in_.get();
    if (std::istream::traits_type::eq_int_type(c, std::istream::traits_type::eof())) {
      noteerror();
      return -1;
    }
    return static_cast<unsigned char>(std::istream::traits_type::to_char_type(c));
  }
  // The next character, a comment ('#' to the end of its line) read as the
  // line end that closes it, as netpbm reads it.
  int getincomment() {
    int c = get();
    if (c == '#') {
      do {
        c = get();
      } while (c != -1 && c != '\n' && c != '\r');
    }
    return c;
  }
  // The next character that is neither white space nor in a comment.
  int getvisible() {
    int c;
    do {
      c = getincomment();
    } while (iswhite(c));
    return c;
  }
  // Up to n bytes; the number read.
  size_t read(uint8_t* to, size_t n) {
    errno = 0;
    in_.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(n));
    noteerror();
    return static_cast<size_t>(in_.gcount());
  }
  bool failed() const { return in_.bad(); }
  // The error number of the read that failed (0 while none has).
  int error() const { return error_; }

 private:
  // Taken at once: errno is the failed read's only until the next call.
  void noteerror() {
    if (in_.bad() && error_ == 0) error_ = errno != 0 ? errno : EIO;
  }

  std::istream& in_;
  int error_ = 0;
};

// A width or height: a decimal number of 1 to `largest` after white space
// and comments, followed by white space, a comment or the end of the input
// (which the pixels then find).  netpbm accepts the same, and spritegen
// takes nothing larger.
bool readsize(source& s, int32_t& value) {
  int c = s.getvisible();
  if (!isdigit(c)) return false;
  int64_t v = 0;
  while (isdigit(c)) {
    v = std::min<int64_t>(v * 10 + (c - '0'), largest + 1);
    c = s.getincomment();
  }
  value = static_cast<int32_t>(v);
  return (iswhite(c) || c == -1) && v >= 1 && v <= largest;
}

std::string rowof(int32_t y, int32_t height) {
  return "(row " + std::to_string(y + 1) + " of " + std::to_string(height) + ")";
}

// The result of a bitmap that could not be read: a read error of the
// stream wins over what the missing bytes looked like.
readresult problem(const source& s, const std::string& why) {
  readresult r;
  r.problem = s.failed() ? std::string() : why;
  r.error = s.error();
  return r;
}

}  // namespace

readresult readpbm(std::istream& in, bitmap& image) {
  source s(in);
  image = bitmap();
  const int p = s.get();
  const int kind = s.get();
  if (p != 'P' || (kind != '1' && kind != '4'))
    return problem(s, "is not a PBM bitmap (it does not begin with P1 or P4)");
  if (!readsize(s, image.width) || !readsize(s, image.height))
    return problem(s, "does not give a width and a height from 1 to " + std::to_string(largest));

  const size_t rowbytes = image.rowbytes();
  std::vector<uint8_t> row(rowbytes);
  // The bits past the width, which a raw row may carry, are cleared.
  const uint8_t lastmask =
      static_cast<uint8_t>(0xFF << ((8 - image.width % 8) % 8));
  for (int32_t y = 0; y < image.height; ++y) {
    if (kind == '4') {
      if (s.read(row.data(), rowbytes) != rowbytes)
        return problem(s, "ends before its last pixel " + rowof(y, image.height));
      row[rowbytes - 1] &= lastmask;
    } else {
      std::fill(row.begin(), row.end(), 0);
      for (int32_t x = 0; x < image.width; ++x) {
        const int c = s.getvisible();
        if (c == -1) return problem(s, "ends before its last pixel " + rowof(y, image.height));
        if (c != '0' && c != '1')
          return problem(s, "has a pixel that is neither 0 nor 1 " + rowof(y, image.height));
        if (c == '1') row[static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
    // Memory grows with the pixels actually read, not with the declared size.
    image.bits.insert(image.bits.end(), row.begin(), row.end());
  }
  readresult r;
  r.more = s.getvisible() != -1;
  r.error = s.error();
  if (s.failed()) return r;  // ok stays false, no problem text: a read error
  r.ok = true;
  return r;
}

// Two characters a pixel, compared with nothing of the input: the fuzz build
// leaves this loop out of its coverage tracing, which took more of a run
// than the writing itself.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
bool writeplain(const bitmap& image, std::ostream& out) {
  // The room for a row is taken before anything is written, so that running
  // out of memory leaves standard output empty, as a broken input does.
  // A row is "0 0 ... 0" CR LF with each pixel's digit set in place.
  const size_t width = image.width > 0 ? static_cast<size_t>(image.width) : 0;
  std::string line(width > 0 ? 2 * width + 1 : 2, ' ');
  line[line.size() - 2] = '\r';
  line[line.size() - 1] = '\n';
  out << "P1" << crlf << "# converted by pbmplain" << crlf << image.width << ' ' << image.height
      << crlf;
  for (int32_t y = 0; y < image.height && out; ++y) {
    const uint8_t* row = image.bits.data() + static_cast<size_t>(y) * image.rowbytes();
    for (size_t x = 0; x < width; ++x) line[2 * x] = (row[x / 8] >> (7 - x % 8)) & 1 ? '1' : '0';
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
  return static_cast<bool>(out);
}

namespace {

// The message of a standard output that could not be written, for the
// error number of the write or close that failed.
std::string outputlost(int error) {
  return "cannot write to standard output: " + kitio::reason(error != 0 ? error : EIO);
}

// The run less the close of standard output: false, with the failure in
// *why, when it fails.  Every line of the run's own is the kit's, on
// standard error.
bool convert(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
             kitio::reporter& report, kitio::failure* why) {
  readoptions options;
  std::string badoption;
  std::vector<std::string> words = args;
  if (!takeoptions(words, options, badoption)) return kitio::fail(why, "", badoption, statusinput);
  const auto isoption = [](const std::string& a) { return a.size() > 1 && a[0] == '-'; };
  if (words.size() > 2 || std::any_of(words.begin(), words.end(), isoption))
    return kitio::fail(why, "", "usage: pbmplain [-t N] [picture [OUTPUT.PBM]] (pbmplain --help says more)",
                       statusinput);

  const bool fromstdin = words.empty() || words[0] == "-";
  // "-" or no second name: standard output.
  const bool tostdout = words.size() < 2 || words[1] == "-";
  const std::string name = fromstdin ? "standard input" : words[0];
  kitio::inputfile file;
  if (!fromstdin) {
    // A name holding a NUL byte names no file (the system would see only
    // the part before it).
    const bool nameable = name.find('\0') == std::string::npos;
    if (nameable) file.open(name);
    if (!file.isopen()) {
      const int e = nameable ? errno : EINVAL;
      why->hint = kitio::casehint(name, e);
      return kitio::fail(why, "", "cannot open '" + name + "': " + kitio::reason(e), statusinput);
    }
  }
  std::istream& source = fromstdin ? in : file;

  bitmap image;
  const readresult r = readimage(source, image, options);
  if (!r.ok) {
    if (r.problem.empty())
      return kitio::fail(why, "", "cannot read " + name + ": " + kitio::reason(r.error != 0 ? r.error : EIO),
                         statusinput);
    return kitio::fail(why, "", name + " " + r.problem, statusinput);
  }
  // Nothing is written before the whole bitmap has been read, so a broken
  // input leaves the output empty or as it was.  The input is closed
  // first: the output may be the input itself (by any name, in any case
  // where the system folds it), which is then replaced as a whole.
  if (file.isopen()) file.close();
  if (tostdout) {
    // Once the stream has failed nothing more reaches the system, so errno
    // is still the failed write's.
    errno = 0;
    const bool written = writeplain(image, out) && out.flush();
    if (!written) return kitio::fail(why, "", outputlost(errno), statuswritefailed);
  } else {
    std::ostringstream text;
    writeplain(image, text);
    kitio::outputfile output;
    std::string reason;
    if (!output.open(words[1], &reason)) return kitio::fail(why, "", reason, statuswritefailed);
    output.write(text.str());  // a failed write fails the commit
    if (!output.commit(&reason)) return kitio::fail(why, "", reason, statuswritefailed);
  }
  if (r.more) report.complain(name + " holds more after its first image; only that image is written");
  if (!r.warning.empty()) report.complain("warning: " + name + " " + r.warning);
  return true;
}

}  // namespace

int run(const std::vector<std::string>& args, const kitio::streams& s) {
  int outfd = s.outfd;  // closed below, and marked so
  int status = statusdone;
  // The console is standard output, which carries the bitmap alone.
  kitio::reporter report("pbmplain", s.out, s.err);
  kitio::failure why;
  if (kitio::answerstandard(args, "pbmplain", usage, s.out, s.err, &status))
    status = status == 0 ? statusdone : statuswritefailed;
  else if (!convert(args, s.in, s.out, report, &why))
    status = report.report(why);
  // The bitmap has been flushed; a failing close still loses it.
  if (outfd >= 0 && !kitio::closefd(outfd) && status == statusdone) {
    report.complain(outputlost(errno));
    status = statuswritefailed;
  }
  return status;
}

}  // namespace pbmplain
