#include "spritegen.h"

#include <cerrno>
#include <cstring>

#include "kitio.h"

namespace spritegen {

namespace {

constexpr const char* crlf = "\r\n";
constexpr size_t bitmapbufsize = 65536;
// Echoed header lines go out in pieces of at most this many bytes, so a
// bitmap whose "line" has no end is never held in memory whole.
constexpr size_t echochunk = 65536;

bool isblank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isdigit(int c) { return c >= '0' && c <= '9'; }

void writebanner(std::ostream& err) {
  err << "\tspritegen ASM Converter" << crlf << crlf
      << "\tpart of calckit, the TI-82/83/83 Plus developer's kit" << crlf << crlf
      << "Takes .PBM (portable bit map) graphic files and convertsthem to .asm files." << crlf
      << crlf << "Syntax: spritegen > output.asm" << crlf
      << "Last compiled: " << __DATE__ << " " << __TIME__ << crlf
      << "Press Control-Z and ENTER to stop." << crlf;
}

// Reads one header line of the bitmap and copies it, its line end written
// as CR LF, to err (a line cut short by the end of the file gets one too).
// With checkmagic the warning comes first when the line does not begin
// with "P1" (either case).  The line is held only until it is echoed, in
// pieces.  Gives true when the line holds something other than blanks and
// does not begin with '#': no comment, and whatever it holds is lost.
// When first is given, it gets the line's first bytes (up to 8, a line end
// included), by which the kind of file is told.
bool echoheaderline(bitmap& in, std::ostream& err, bool checkmagic, std::string* first = nullptr) {
  std::string line;
  bool checked = !checkmagic;
  auto check = [&]() {
    bool p1 = line.size() >= 2 && (line[0] == 'P' || line[0] == 'p') && line[1] == '1';
    if (!p1) err << "Input file might not be of correct type." << crlf;
    checked = true;
  };
  int c;
  bool lineend = false, any = false, comment = false, data = false;
  while ((c = in.get()) != -1) {
    if (first && first->size() < 8) *first += static_cast<char>(c);
    if (c == '\n') {
      lineend = true;
      break;
    }
    if (!any) comment = c == '#';
    any = true;
    data |= !isblank(c);
    line += static_cast<char>(c);
    if (!checked && line.size() >= 2) check();
    if (checked && line.size() >= echochunk && line.back() != '\r') {
      err << line;
      line.clear();
    }
  }
  if (!checked) check();
  // A last line without its line end still gets one on the console; a line
  // missing altogether (the file ended before it) shows as nothing.
  if (lineend || any) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line += crlf;
  }
  err << line;
  return data && !comment;
}

// What a file that is not a plain PBM is, by its first bytes: "a raw PBM
// (P4)", "a PNG picture" and so on; empty when they say nothing.
std::string whatfile(const std::string& first) {
  auto starts = [&](const char* sig, size_t n) { return first.compare(0, n, sig, n) == 0 && first.size() >= n; };
  if (starts("P4", 2)) return "a raw PBM (P4)";
  // A PNG's first line: the signature's first six bytes.
  if (starts("\x89PNG\r\n", 6)) return "a PNG picture";
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "a GIF picture";
  if (starts("BM", 2)) return "a BMP picture";
  if (starts("P2", 2) || starts("P5", 2)) return "a PGM picture";
  if (starts("P3", 2) || starts("P6", 2)) return "a PPM picture";
  return "";
}

// A name as typed in a command: bare when it holds nothing a shell reads,
// else quoted (double quotes, which both a POSIX shell and Windows take,
// where nothing inside would be read).
std::string shellword(const std::string& typed) {
  // A name that begins with '-' would be read as an option.
  const std::string name = !typed.empty() && typed[0] == '-' ? "./" + typed : typed;
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-' || c == '/' || c == ':' || c == '\\';
  };
  bool bare = !name.empty(), quotable = true;
  for (char c : name) {
    bare &= plain(c);
    quotable &= c != '"' && c != '$' && c != '`' && c != '\\' && c != '!';
  }
  if (bare) return name;
  if (quotable) return '"' + name + '"';
  std::string q = "'";
  for (char c : name) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The pbmplain command that converts the file: its name, and beside it the
// name in capitals with .PBM for its extension (SHIP.PBM for ship.png),
// or, where that would be the file itself on a system that folds case,
// with _P1 added to its stem.
std::string pbmplaincommand(const std::string& input) {
  const size_t slash = input.find_last_of("/\\");
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = input.rfind('.');
  if (dot == std::string::npos || dot < base) dot = input.size();
  auto upper = [](std::string t) {
    for (char& c : t)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return t;
  };
  std::string stem = input.substr(0, base) + upper(input.substr(base, dot - base));
  std::string output = stem + ".PBM";
  if (upper(output) == upper(input)) output = stem + "_P1.PBM";
  return "pbmplain " + shellword(input) + " " + shellword(output);
}

// "what: reason", or only what when no error number is known.
std::string withreason(const std::string& what, int error) {
  return error != 0 ? what + ": " + kitio::reason(error) : what;
}

void appendnumber(std::string& s, int value) {
  if (value == 0 || value == 1) {
    s += static_cast<char>('0' + value);
  } else {
    s += std::to_string(value);
  }
}

}  // namespace

bitmap::~bitmap() { close(); }

bool bitmap::open(const std::string& path) {
  close();
  // A directory is no bitmap: it counts as a file that cannot be opened.
  const int fd = kitio::openinput(path);
  if (fd < 0) return false;
  fd_ = fd;
  buf_.resize(bitmapbufsize);
  pos_ = end_ = 0;
  eof_ = false;
  error_ = 0;
  return true;
}

void bitmap::close() {
  kitio::closefd(fd_);  // opened for reading only: nothing is lost
  pos_ = end_ = 0;
}

bool bitmap::fill() {
  if (pos_ < end_) return true;
  if (fd_ < 0 || eof_) return false;
  const long long got = kitio::readsome(fd_, buf_.data(), buf_.size());
  if (got > 0) {
    pos_ = 0;
    end_ = static_cast<size_t>(got);
    return true;
  }
  if (got < 0) error_ = errno;
  eof_ = true;  // no more bytes come from this file
  return false;
}

int bitmap::get() {
  if (pos_ < end_ || fill()) return buf_[pos_++];
  return -1;
}

int bitmap::peek() {
  if (pos_ < end_ || fill()) return buf_[pos_];
  return -1;
}

int16_t bitmap::readnumber(bool& ok) {
  // White space, within the buffer first, refilling it at its end.
  for (;;) {
    while (pos_ < end_ && isblank(buf_[pos_])) ++pos_;
    if (pos_ < end_ || !fill()) break;
  }
  int c = peek();
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    ++pos_;
    c = peek();
  }
  if (!isdigit(c)) {
    ok = false;
    return 0;
  }
  uint32_t value = 0;
  for (;;) {
    while (pos_ < end_ && isdigit(buf_[pos_])) {
      value = (value * 10 + static_cast<uint32_t>(buf_[pos_] - '0')) & 0xFFFFu;
      ++pos_;
    }
    if (pos_ < end_ || !fill()) break;
  }
  if (negative) value = (0x10000u - value) & 0xFFFFu;
  ok = true;
  return static_cast<int16_t>(value >= 0x8000u ? static_cast<int32_t>(value) - 0x10000
                                               : static_cast<int32_t>(value));
}

bool bitmap::exhausted() {
  int c = peek();
  return c == -1 || !(isblank(c) || isdigit(c) || c == '+' || c == '-');
}

const char* const helptext =
    "Usage: spritegen [t] < names > output.asm\n"
    "Reads plain PBM bitmap names (P1), one a line, from standard input and\n"
    "writes a sprite listing for each one to standard output.\n"
    "\n"
    "  t          extended output: a type number and an assembled size line\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "See " KIT_WORD_MANPAGE("spritegen") ".\n";

namespace {

// The one report of a listing that could not be written, for the error e
// of the write or close that failed; the run ends with its status.
int listinglost(kitio::reporter& report, int e) {
  kitio::failure why;
  kitio::fail(&why, "Error writing the sprite listing to standard output.",
              withreason("cannot write to standard output", e), statuswritefailed);
  return report.report(why);
}

// The conversion of every named bitmap: the run less its --help and
// --version answers and the close of standard output.
// The console is standard error (err, under report); a failure the run
// survives is reported where it happens and only changes the status.
int convertnames(const std::vector<std::string>& args, std::istream& names, std::ostream& out,
                 std::ostream& err, kitio::reporter& report, bool namesfromterminal) {
  globals g;
  std::string input;  // the typed line: the bitmap file name
  std::string name;   // label name: at most 8 characters of input
  int16_t xsize = 0, ysize = 0, y = 0, digit = 0;
  int x = 0;          // may pass 32767 while the last group is filled up
  size_t i = 0;
  int status = statusdone;

  // The listing failed: stop; nothing later could be written.
  auto writefailed = [&]() { return listinglost(report, errno); };

  writebanner(err);
  // Where Control-D ends the typed names, not the banner's Control-Z, a
  // warning says so (on Windows the banner is right and nothing is said).
  if (namesfromterminal && KIT_WORD_NAMESENDWARNING[0] != '\0') {
    report.complain(KIT_WORD_NAMESENDWARNING);
  }
  if (args.size() == 1 && (args[0] == "t" || args[0] == "T")) {
    g.tankflag = 1;
    report.say("Extended output on.");
  } else if (!args.empty()) {
    std::string which;
    for (const auto& a : args) which += " '" + a + "'";
    report.complain(std::string("warning: ") + (args.size() == 1 ? "argument" : "arguments") + " ignored:" + which +
                      " (the only switch is t or T, given alone)");
  }
  out << ";;pbm converter" << crlf;

  std::string row;      // one pixel row, built whole and written at once
  std::string zerorow;  // a row of the current width read entirely as 0
  unsigned long lineno = 0;  // of the typed line, counted from 1
  for (;;) {
    report.put("Input PBM file name to convert:");
    report.flush();
    // Show the listing so far before waiting for the next name.
    if (!out.flush()) return writefailed();
    // A line longer than the longest name the system can open is not kept
    // (input stays empty): it names a file that cannot be opened.
    bool toolong = false;
    if (!kitio::readline(names, input, kitio::pathlimit(), toolong)) break;
    ++lineno;
    if (input.empty() && !toolong) continue;  // an empty line

    out << ";;picture '" << input << "'" << crlf;
    if (toolong || !g.in.open(input)) {
      const int e = toolong ? ENAMETOOLONG : errno;
      out << ";;could not open '" << input << "'" << crlf;
      kitio::failure why;
      if (toolong) {
        kitio::fail(&why, "",
                    "cannot open the name on line " + std::to_string(lineno) + " of standard input (longer than " +
                        std::to_string(kitio::pathlimit()) + " bytes): " + kitio::reason(e),
                    statusnotopened);
      } else {
        why.hint = kitio::casehint(input, e);
        kitio::fail(&why, "", "cannot open '" + input + "': " + kitio::reason(e), statusnotopened);
      }
      status = report.report(why);
      continue;
    }
    name.clear();
    for (i = 0; i < input.size() && i < 8 && input[i] != '.'; ++i) name += input[i];
    if (g.tankflag) {
      out << name << "type  =" << g.count << crlf;
      g.count = static_cast<int16_t>(g.count + 1);
    }
    out << "actor" << name << ":" << crlf;
    const std::string clash = labelclash(g, name, input);
    if (!clash.empty()) report.complain(clash);
    std::string first;
    echoheaderline(g.in, err, true, &first);
    const std::string what = whatfile(first);
    if (!what.empty()) {
      report.complain("warning: '" + input + "' is " + what +
                        ", not the plain PBM (P1) spritegen reads: convert it with " +
                        pbmplaincommand(input));
    }
    if (echoheaderline(g.in, err, false)) {
      report.complain("warning: line 2 of '" + input +
                        "' does not begin with '#' but is skipped as the comment all the same, so what it holds "
                        "is not read (pbmplain brings any PBM to the form spritegen reads)");
    }
    if (g.tankflag) out << "   .db " << name << "type   ;type" << crlf;

    bool ok = true, missing = false, stuck = false;
    xsize = g.in.readnumber(ok);
    missing |= !ok;
    ysize = g.in.readnumber(ok);
    missing |= !ok;
    if (missing) stuck = g.in.exhausted();
    int xbytes = xsize / 8 + (xsize % 8 != 0 ? 1 : 0);
    out << (g.tankflag ? "" : ";;;;") << "   .db " << xsize << "," << xbytes << "," << ysize
        << " ;xsize,xbytes,ylines" << crlf;
    if (!out) return writefailed();

    zerorow.clear();
    for (y = 0; y < ysize; ++y) {
      // Once nothing more can be read from this file every further pixel is
      // 0, and that row is built once.
      const bool allzero = stuck;
      std::string& r = allzero ? zerorow : row;
      if (!allzero || zerorow.empty()) {
        r.assign("   .db ");
        for (x = 0; x < xsize; ++x) {
          if (x > 0 && x % 8 == 0) r += "b, ";
          if (stuck) {
            digit = 0;
          } else {
            digit = g.in.readnumber(ok);
            if (!ok) {
              missing = true;
              stuck = g.in.exhausted();
            }
          }
          appendnumber(r, digit);
        }
        for (; x % 8 != 0; ++x) r += '0';
        r += "b";
        r += crlf;
      }
      out << r;
      if (!out) return writefailed();
    }
    const int readerror = g.in.readerror();
    g.in.close();
    if (missing) report.say("Warning: numbers missing or unreadable in '" + input + "', read as 0.");
    if (readerror != 0) {
      kitio::failure why;
      kitio::fail(&why, "Error reading '" + input + "'.", "cannot read '" + input + "': " + kitio::reason(readerror),
                  statusnotopened);
      status = report.report(why);
    }
    out << ";;end '" << input << "'" << crlf;
  }
  if (names.bad()) {
    const int e = errno;  // of the read that failed
    report.say("");
    kitio::failure why;
    kitio::fail(&why, "Error reading the file names from standard input.",
                withreason("cannot read standard input", e), statusnotopened);
    report.report(why);
    if (status == statusdone) status = statusnotopened;
  }
  out << ";;end pbm converter" << crlf;
  if (!out.flush()) return writefailed();
  if (!report.flush()) return statuswritefailed;
  return status;
}

}  // namespace

std::string labelclash(globals& g, const std::string& name, const std::string& input) {
  auto folded = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  };
  std::string warning;
  for (const auto& [earlier, from] : g.labels) {
    if (folded(earlier) != folded(name)) continue;
    warning = "warning: '" + input + "' gives the label actor" + name + ", and '" + from + "' gave actor" +
              earlier +
              (earlier == name ? ": the same label twice, which no assembler takes"
                               : ": spasm-ng, the assembler most TI users have, folds the case of labels, so the "
                                 "two are one label to it (rename one of the files)");
    break;
  }
  g.labels.emplace_back(name, input);
  return warning;
}

int run(const std::vector<std::string>& args, const kitio::streams& s) {
  std::istream& names = s.in;
  std::ostream& out = s.out;
  std::ostream& err = s.err;
  const bool namesfromterminal = s.interactive;
  int outfd = s.outfd;  // closed below, and marked so
  int status = 0;
  if (kitio::answerstandard(args, "spritegen", helptext, out, err, &status)) return status;
  kitio::reporter report("spritegen", err, err);
  status = convertnames(args, names, out, err, report, namesfromterminal);
  // The listing has been flushed; a failing close still loses it.
  if (outfd >= 0 && !kitio::closefd(outfd) && status != statuswritefailed) status = listinglost(report, errno);
  return status;
}

}  // namespace spritegen
