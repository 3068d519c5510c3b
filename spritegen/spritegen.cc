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

// The listing could not be written: its one report gives the run's status,
// and false comes back for the step to give, as nothing later could be
// written either.
bool writefailed(globals& g) {
  g.status = listinglost(g.report, errno);
  return false;
}

// The switch: t or T, given alone; any other argument list is ignored with
// a warning.
void checkswitch(globals& g, const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "t" || args[0] == "T")) {
    g.tankflag = 1;
    g.report.say("Extended output on.");
  } else if (!args.empty()) {
    std::string which;
    for (const auto& a : args) which += " '" + a + "'";
    g.report.complain(std::string("warning: ") + (args.size() == 1 ? "argument" : "arguments") + " ignored:" + which +
                      " (the only switch is t or T, given alone)");
  }
}

// The banner, the switch and the listing's start line.
void startlisting(globals& g, const std::vector<std::string>& args) {
  writebanner(g.err);
  // Where Control-D ends the typed names, not the banner's Control-Z, a
  // warning says so (on Windows the banner is right and nothing is said).
  if (g.namesfromterminal && KIT_WORD_NAMESENDWARNING[0] != '\0') {
    g.report.complain(KIT_WORD_NAMESENDWARNING);
  }
  checkswitch(g, args);
  g.out << ";;pbm converter" << crlf;
}

// The prompt for the next name, the listing so far shown before the wait;
// false when the listing could not be written.
bool prompt(globals& g) {
  g.report.put("Input PBM file name to convert:");
  g.report.flush();
  if (!g.out.flush()) return writefailed(g);
  return true;
}

// The next typed line into g.input; false at the end of the names (or when
// they cannot be read).
bool readname(globals& g) {
  g.toolong = false;
  if (!kitio::readline(g.names, g.input, kitio::pathlimit(), g.toolong)) return false;
  ++g.lineno;
  return true;
}

// The picture line, then the bitmap named g.input opened; when it cannot
// be, the failure line is written and the reason reported, and false comes
// back: nothing more is written for the name.
bool openbitmap(globals& g) {
  g.out << ";;picture '" << g.input << "'" << crlf;
  if (!g.toolong && g.in.open(g.input)) return true;
  const int e = g.toolong ? ENAMETOOLONG : errno;
  g.out << ";;could not open '" << g.input << "'" << crlf;
  kitio::failure why;
  if (g.toolong) {
    kitio::fail(&why, "",
                "cannot open the name on line " + std::to_string(g.lineno) + " of standard input (longer than " +
                    std::to_string(kitio::pathlimit()) + " bytes): " + kitio::reason(e),
                statusnotopened);
  } else {
    why.hint = kitio::casehint(g.input, e);
    kitio::fail(&why, "", "cannot open '" + g.input + "': " + kitio::reason(e), statusnotopened);
  }
  g.status = g.report.report(why);
  return false;
}

// The label name (g.input up to its first '.', at most 8 characters), the
// type equate with the switch, the label line, and the warning when an
// earlier bitmap gave the same label.
void writelabel(globals& g) {
  g.name.clear();
  for (size_t i = 0; i < g.input.size() && i < 8 && g.input[i] != '.'; ++i) g.name += g.input[i];
  if (g.tankflag) {
    g.out << g.name << "type  =" << g.count << crlf;
    g.count = static_cast<int16_t>(g.count + 1);
  }
  g.out << "actor" << g.name << ":" << crlf;
  const std::string clash = labelclash(g, g.name, g.input);
  if (!clash.empty()) g.report.complain(clash);
}

// The bitmap's two header lines echoed on the console, each with the
// warning it calls for (a file that is no plain PBM, a second line that is
// no comment), then the type byte with the switch.
void readheader(globals& g) {
  std::string first;
  echoheaderline(g.in, g.err, true, &first);
  const std::string what = whatfile(first);
  if (!what.empty()) {
    g.report.complain("warning: '" + g.input + "' is " + what +
                      ", not the plain PBM (P1) spritegen reads: convert it with " + pbmplaincommand(g.input));
  }
  if (echoheaderline(g.in, g.err, false)) {
    g.report.complain("warning: line 2 of '" + g.input +
                      "' does not begin with '#' but is skipped as the comment all the same, so what it holds "
                      "is not read (pbmplain brings any PBM to the form spritegen reads)");
  }
  if (g.tankflag) g.out << "   .db " << g.name << "type   ;type" << crlf;
}

// The width and the height; a number missing is read as 0, and when no
// later number can be read either, every pixel is 0.
void readsize(globals& g) {
  bool ok = true;
  g.missing = g.stuck = false;
  g.xsize = g.in.readnumber(ok);
  g.missing |= !ok;
  g.ysize = g.in.readnumber(ok);
  g.missing |= !ok;
  if (g.missing) g.stuck = g.in.exhausted();
}

// The size line; false when the listing could not be written.
bool writesize(globals& g) {
  const int xbytes = g.xsize / 8 + (g.xsize % 8 != 0 ? 1 : 0);
  g.out << (g.tankflag ? "" : ";;;;") << "   .db " << g.xsize << "," << xbytes << "," << g.ysize
        << " ;xsize,xbytes,ylines" << crlf;
  if (!g.out) return writefailed(g);
  return true;
}

// One pixel row into r: "   .db ", the pixels read from the bitmap in
// groups of eight separated by "b, ", the last group filled up with "0",
// then "b" and the line end.
void buildrow(globals& g, std::string& r) {
  r.assign("   .db ");
  int x = 0;  // may pass 32767 while the last group is filled up
  for (; x < g.xsize; ++x) {
    if (x > 0 && x % 8 == 0) r += "b, ";
    int16_t digit = 0;
    if (!g.stuck) {
      bool ok = true;
      digit = g.in.readnumber(ok);
      if (!ok) {
        g.missing = true;
        g.stuck = g.in.exhausted();
      }
    }
    appendnumber(r, digit);
  }
  for (; x % 8 != 0; ++x) r += '0';
  r += "b";
  r += crlf;
}

// The bitmap's g.ysize pixel rows; false when the listing could not be
// written.
bool writerows(globals& g) {
  g.zerorow.clear();
  for (int16_t y = 0; y < g.ysize; ++y) {
    // Once nothing more can be read from this file every further pixel is
    // 0, and that row is built once.
    const bool allzero = g.stuck;
    std::string& r = allzero ? g.zerorow : g.row;
    if (!allzero || g.zerorow.empty()) buildrow(g, r);
    g.out << r;
    if (!g.out) return writefailed(g);
  }
  return true;
}

// The bitmap closed, the warning for numbers read as 0, a failed read of it
// reported, and the end line.
void closebitmap(globals& g) {
  const int readerror = g.in.readerror();
  g.in.close();
  if (g.missing) g.report.say("Warning: numbers missing or unreadable in '" + g.input + "', read as 0.");
  if (readerror != 0) {
    kitio::failure why;
    kitio::fail(&why, "Error reading '" + g.input + "'.", "cannot read '" + g.input + "': " + kitio::reason(readerror),
                statusnotopened);
    g.status = g.report.report(why);
  }
  g.out << ";;end '" << g.input << "'" << crlf;
}

// One typed name: its bitmap opened, converted into the listing and closed,
// whatever went wrong reported; false when the listing could not be
// written, which ends the run.
bool convertbitmap(globals& g) {
  if (!openbitmap(g)) return true;  // reported; the next name follows
  writelabel(g);
  readheader(g);
  readsize(g);
  if (!writesize(g) || !writerows(g)) return false;
  closebitmap(g);
  return true;
}

// The end of the names: a failed read of them reported, then the closing
// line, and the listing and the console flushed.
void endlisting(globals& g) {
  if (g.names.bad()) {
    const int e = errno;  // of the read that failed
    g.report.say("");
    kitio::failure why;
    kitio::fail(&why, "Error reading the file names from standard input.",
                withreason("cannot read standard input", e), statusnotopened);
    g.report.report(why);
    if (g.status == statusdone) g.status = statusnotopened;
  }
  g.out << ";;end pbm converter" << crlf;
  if (!g.out.flush()) {
    writefailed(g);
  } else if (!g.report.flush()) {
    g.status = statuswritefailed;
  }
}

// The conversion of every named bitmap, one name after another: the run
// less its --help and --version answers and the close of standard output.
// The console is standard error; a failure the run survives is reported
// where it happens and only changes g.status.
void convertnames(globals& g, const std::vector<std::string>& args) {
  startlisting(g, args);
  for (;;) {
    if (!prompt(g)) return;
    if (!readname(g)) break;
    if (g.input.empty() && !g.toolong) continue;  // an empty line
    if (!convertbitmap(g)) return;
  }
  endlisting(g);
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
  int status = 0;
  if (kitio::answerstandard(args, "spritegen", helptext, s.out, s.err, &status)) return status;
  globals g(s);
  convertnames(g, args);
  g.in.close();  // the bitmap a failed write of the listing left open
  // The listing has been flushed; a failing close still loses it.
  int outfd = s.outfd;  // closed here, and marked so
  if (outfd >= 0 && !kitio::closefd(outfd) && g.status != statuswritefailed) g.status = listinglost(g.report, errno);
  return g.status;
}

}  // namespace spritegen
