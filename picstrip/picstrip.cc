#include "picstrip.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "kitio.h"

namespace picstrip {

const char* const helptext =
    "Usage: picstrip infile.82I outfile.DAT\n"
    "Copies the 756 image bytes of a TI-82 or TI-83 picture file (830 bytes) or of a\n"
    "TI-83 Plus one (832 bytes) into a raw data file.\n"
    "  ?          show picstrip's own usage text (on standard error)\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "The manual: " KIT_WORD_MANUAL("picstrip") "\n";

namespace {

constexpr const char* crlf = "\r\n";
constexpr size_t chunk = 65536;

// The end of a run: the status, made a failure when the messages
// themselves could not be written.
int finish(std::ostream& err, int status) {
  err.flush();
  if (!err && status == statusdone) return statusio;
  return status;
}

// What the system said about a failure, after the tool's own lines.
void complain(std::ostream& err, const std::string& text) { kitio::complain(err, "picstrip", text); }

// "<verb> '<file>': <reason>" for the call that just failed.
std::string failed(const char* verb, const std::string& file) {
  const int error = errno;  // first, before anything can change it
  return verb + (" '" + file + "': ") + kitio::reason(error);
}

// The input is opened as it is (a directory opens, and fails to read).
// The output is a new file beside its target that replaces the target
// only once every byte is written: an output name that leads to the
// input itself (the same name, a link) is refused, and whatever fails,
// an existing output keeps its content and a new one is not left behind.
// False, with both closed and the reason in *err, when either fails.
bool openfiles(globals& g, const std::string& inname, const std::string& outname, std::string* err) {
  g.infile = kitio::openfd(inname, O_RDONLY);
  if (g.infile < 0) {
    const int error = errno;
    *err = failed("cannot open", inname);
    if (error == ENOENT) {
      const std::string there = kitio::casevariant(inname);
      if (!there.empty()) g.hint = "there is '" + there + "', whose name differs only in case";
    }
    return false;
  }
  kitio::filestat instat;
  if (!kitio::statfd(g.infile, instat)) {
    *err = failed("cannot open", inname);
    kitio::closefd(g.infile);
    return false;
  }
  kitio::outputfile::options opts;
  opts.input = &instat;
  if (!g.outfile.open(outname, opts, err)) {
    kitio::closefd(g.infile);
    return false;
  }
  return true;
}

// The whole input is read, and closed, before the output is written; the
// kept bytes are the ones at 1-based positions g.first to g.last, which the
// signature in the first 8 bytes decides, long before the range begins.
bool readkept(globals& g, const std::string& inname, std::vector<unsigned char>& kept,
              std::string* err) {
  std::vector<unsigned char> inbuf(chunk);
  kept.reserve(lastkept - firstkept + 1);
  bool readfailed = false;
  for (;;) {
    const long long got = kitio::readfull(g.infile, inbuf.data(), inbuf.size());
    if (got < 0) {
      readfailed = true;
      *err = failed("cannot read", inname);
      break;
    }
    for (long long k = 0; k < got; ++k) {
      g.currentdata = inbuf[static_cast<size_t>(k)];
      ++g.InputCount;
      if (g.InputCount <= static_cast<int64_t>(headsize)) {
        g.head += static_cast<char>(g.currentdata);
        if (g.InputCount == 8) keptrange(g.head, g.first, g.last);
      }
      if (g.InputCount >= g.first && g.InputCount <= g.last) {
        kept.push_back(g.currentdata);
        ++g.OutputCount;
      }
    }
    if (static_cast<size_t>(got) < inbuf.size()) break;  // the end of the input
  }
  if (!kitio::closefd(g.infile) && !readfailed) {
    readfailed = true;
    *err = failed("cannot read", inname);
  }
  return !readfailed;
}

// The kept bytes as the output, which then replaces its target.
bool writekept(globals& g, const std::vector<unsigned char>& kept, std::string* err) {
  g.outfile.write(kept.data(), kept.size());
  return g.outfile.commit(err);
}

// Where a variable file keeps its one variable's type id and the length of
// its data (the image's length word and the image, 758 for a picture).
constexpr std::size_t variablelengthoffset = 57;
constexpr std::size_t typeidoffset = 59;

// The signatures of the three calculators' files, and their names.
struct calculator {
  const char* signature;  // 8 bytes
  const char* name;
  int64_t picturesize;    // bytes of a picture file
  int32_t first;          // where its image bytes are, 1-based
};
constexpr calculator calculators[] = {
    {"**TI82**", "TI-82", 830, firstkept},
    {"**TI83**", "TI-83", 830, firstkept},
    {"**TI83F*", "TI-83 Plus", 832, firstkeptplus},
};

const calculator* calculatorof(const std::string& head) {
  for (const calculator& c : calculators) {
    if (head.compare(0, 8, c.signature) == 0) return &c;
  }
  return nullptr;
}

// The type ids of the variables people keep on these calculators.
std::string variablekind(unsigned typeid_) {
  switch (typeid_) {
    case 0x00: return "a real number";
    case 0x01: return "a list";
    case 0x02: return "a matrix";
    case 0x03: return "an equation";
    case 0x04: return "a string";
    case 0x05: return "a program";
    case 0x06: return "a protected program";
    case 0x08: return "a graph database";
  }
  return "a variable";
}

// The 16-bit little-endian number at `at` (0 past the end of head).
unsigned word(const std::string& head, std::size_t at) {
  if (at + 2 > head.size()) return 0;
  return static_cast<unsigned char>(head[at]) | static_cast<unsigned char>(head[at + 1]) << 8;
}

// What a file of no calculator is, by its first bytes.
std::string foreignkind(const std::string& head) {
  auto begins = [&](const char* s) { return head.compare(0, std::char_traits<char>::length(s), s) == 0; };
  if (head.empty()) return "an empty file";
  if (begins("\x89PNG\r\n\x1A\n")) return "a PNG picture";
  if (begins("GIF87a") || begins("GIF89a")) return "a GIF picture";
  if (begins("BM")) return "a BMP picture";
  if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
      (head[2] == ' ' || head[2] == '\n' || head[2] == '\r' || head[2] == '\t' || head[2] == '#')) {
    const char kind = head[1];
    return kind == '1' || kind == '4' ? "a PBM bitmap" : kind == '2' || kind == '5' ? "a PGM picture" : "a PPM picture";
  }
  if (head.size() >= 8 && begins("**TI")) {
    bool printable = true;
    for (std::size_t i = 0; i < 8; ++i) printable = printable && head[i] >= 0x20 && head[i] < 0x7F;
    if (printable) return "a file of another calculator (signature " + head.substr(0, 8) + ")";
  }
  return "a file with no calculator's signature";
}

}  // namespace

void keptrange(const std::string& head, int32_t& first, int32_t& last) {
  const calculator* c = calculatorof(head);
  first = c != nullptr ? c->first : firstkept;
  last = first + (lastkept - firstkept);
}

std::string picturewarning(const std::string& name, const std::string& head, int64_t length) {
  int32_t first = 0, last = 0;
  keptrange(head, first, last);
  const calculator* c = calculatorof(head);
  std::string what;
  if (c == nullptr) {
    what = foreignkind(head) + ", not a TI-82, TI-83 or TI-83 Plus picture file";
  } else {
    const std::string file = std::string("a ") + c->name + " file";
    const std::size_t h = static_cast<std::size_t>(first) - 3;  // the image's length word
    const std::string size = std::to_string(c->picturesize);
    if (head.size() <= typeidoffset) {
      what = file + " of only " + std::to_string(length) + " bytes, not a picture file of " + size + " bytes";
    } else if (const unsigned id = static_cast<unsigned char>(head[typeidoffset]); id != 0x07) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02X", id);
      what = file + " holding " + variablekind(id) + " (type id $" + hex + "), not a picture";
    } else if (length != c->picturesize) {
      what = std::string("a ") + c->name + " picture file of " + std::to_string(length) + " bytes, not " + size;
    } else if (const unsigned v = word(head, variablelengthoffset); v != 758) {
      what = std::string("a ") + c->name + " picture file whose variable length is " + std::to_string(v) +
             ", not 758";
    } else if (const unsigned w = word(head, h); w != 756) {
      what = std::string("a ") + c->name + " picture file whose image length is " + std::to_string(w) +
             ", not 756";
    } else {
      return "";
    }
  }
  return "warning: '" + name + "' is " + what + ": the bytes at offsets " + std::to_string(first - 1) + " to " +
         std::to_string(last - 1) + " are copied all the same";
}

void WriteTitle(std::ostream& err) {
  err << "PICSTRIP - TI-82 picture file stripper" << crlf
      << "part of calckit, the TI-82/83/83 Plus developer's kit" << crlf << crlf;
}

void WriteUsage(std::ostream& err) {
  err << "Usage : " << crlf << crlf << "PICSTRIP Infile.82I Outfile.DAT" << crlf
      << "   INFILE.82I  - ti-82 picture file, 830 bytes" << crlf
      << "   OUTFILE.DAT - output file, 756 bytes" << crlf;
}

int run(const std::vector<std::string>& args, const kitio::streams& s) {
  std::ostream& out = s.out;
  std::ostream& err = s.err;
  int status = 0;
  if (kitio::answerstandard(args, "picstrip", helptext, out, err, &status)) return status;
  globals g;

  WriteTitle(err);
  if (args.size() == 1 && args[0] == "?") {
    WriteUsage(err);
    return finish(err, statusdone);
  }
  if (args.size() != 2) {
    err << "ERROR - Wrong parameters" << crlf << crlf;
    WriteUsage(err);
    return finish(err, statusparameters);
  }

  std::string why;
  if (!openfiles(g, args[0], args[1], &why)) {
    err << "ERROR - Error opening file" << crlf << crlf;
    WriteUsage(err);
    complain(err, why);
    if (!g.hint.empty()) complain(err, g.hint);
    return finish(err, statusopen);
  }
  err << "Stripping " << args[0] << " to " << args[1] << "...  please wait" << crlf;
  std::vector<unsigned char> kept;
  if (!readkept(g, args[0], kept, &why)) {
    g.outfile.discard();
    err << "ERROR - Error reading file" << crlf;
    complain(err, why);
    return finish(err, statusio);
  }
  const std::string warning = picturewarning(args[0], g.head, g.InputCount);
  if (!warning.empty()) complain(err, warning);
  if (!writekept(g, kept, &why)) {
    err << "ERROR - Error writing file" << crlf;
    complain(err, why);
    return finish(err, statusio);
  }

  err << "Done !" << crlf << "Bytes Read    = " << g.InputCount << crlf
      << "Bytes Written = " << g.OutputCount << crlf;
  return finish(err, statusdone);
}

}  // namespace picstrip
