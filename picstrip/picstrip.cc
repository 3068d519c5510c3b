#include "picstrip.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "calcfile.h"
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

std::string titletext() {
  return std::string("PICSTRIP - TI-82 picture file stripper") + crlf +
         "part of calckit, the TI-82/83/83 Plus developer's kit" + crlf + crlf;
}

std::string usagetext() {
  return std::string("Usage : ") + crlf + crlf + "PICSTRIP Infile.82I Outfile.DAT" + crlf +
         "   INFILE.82I  - ti-82 picture file, 830 bytes" + crlf + "   OUTFILE.DAT - output file, 756 bytes" + crlf;
}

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
// False, with both closed and the failure in *why, when either fails.
bool openfiles(globals& g, const std::string& inname, const std::string& outname, kitio::failure* why) {
  // The tool's line, a blank line and the usage text, then the reason.
  auto fail = [&](std::string reason) {
    why->text = crlf + usagetext();
    return kitio::fail(why, "ERROR - Error opening file", std::move(reason), statusopen);
  };
  g.infile = kitio::openfd(inname, O_RDONLY);
  if (g.infile < 0) {
    const int error = errno;
    const std::string reason = failed("cannot open", inname);
    why->hint = kitio::casehint(inname, error);
    return fail(reason);
  }
  kitio::filestat instat;
  if (!kitio::statfd(g.infile, instat)) {
    const std::string reason = failed("cannot open", inname);
    kitio::closefd(g.infile);
    return fail(reason);
  }
  kitio::outputfile::options opts;
  opts.input = &instat;
  std::string reason;
  if (!g.outfile.open(outname, opts, &reason)) {
    kitio::closefd(g.infile);
    return fail(reason);
  }
  return true;
}

// The whole input is read, and closed, before the output is written; the
// kept bytes are the ones at 1-based positions g.first to g.last, which the
// signature in the first 8 bytes decides, long before the range begins.
bool readkept(globals& g, const std::string& inname, std::vector<unsigned char>& kept,
              kitio::failure* why) {
  std::string reason;
  std::vector<unsigned char> inbuf(chunk);
  kept.reserve(lastkept - firstkept + 1);
  bool readfailed = false;
  for (;;) {
    const long long got = kitio::readfull(g.infile, inbuf.data(), inbuf.size());
    if (got < 0) {
      readfailed = true;
      reason = failed("cannot read", inname);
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
    reason = failed("cannot read", inname);
  }
  return !readfailed || kitio::fail(why, "ERROR - Error reading file", reason, statusio);
}

// The kept bytes as the output, which then replaces its target.
bool writekept(globals& g, const std::vector<unsigned char>& kept, kitio::failure* why) {
  g.outfile.write(kept.data(), kept.size());
  std::string reason;
  return g.outfile.commit(&reason) || kitio::fail(why, "ERROR - Error writing file", reason, statusio);
}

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
    if (head.size() <= calcfile::calctypeidoffset) {
      what = file + " of only " + std::to_string(length) + " bytes, not a picture file of " + size + " bytes";
    } else if (const unsigned id = static_cast<unsigned char>(head[calcfile::calctypeidoffset]); id != 0x07) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02X", id);
      what = file + " holding " + variablekind(id) + " (type id $" + hex + "), not a picture";
    } else if (length != c->picturesize) {
      what = std::string("a ") + c->name + " picture file of " + std::to_string(length) + " bytes, not " + size;
    } else if (const unsigned v = word(head, calcfile::calcvariablelengthoffset); v != 758) {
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

void WriteTitle(std::ostream& err) { err << titletext(); }

void WriteUsage(std::ostream& err) { err << usagetext(); }

int run(const std::vector<std::string>& args, const kitio::streams& s) {
  int status = 0;
  if (kitio::answerstandard(args, "picstrip", helptext, s.out, s.err, &status)) return status;
  globals g;
  // picstrip's console is standard error; a run whose console failed ends
  // with the status of a failed write.
  kitio::reporter report("picstrip", s.err, s.err);

  report.put(titletext());
  if (args.size() == 1 && args[0] == "?") {
    report.put(usagetext());
    return report.finish(statusdone, statusio);
  }
  if (args.size() != 2) {
    report.say("ERROR - Wrong parameters");
    report.say("");
    report.put(usagetext());
    return report.finish(statusparameters, statusio);
  }

  kitio::failure why;
  if (!openfiles(g, args[0], args[1], &why)) return report.finish(report.report(why), statusio);
  report.say("Stripping " + args[0] + " to " + args[1] + "...  please wait");
  std::vector<unsigned char> kept;
  if (!readkept(g, args[0], kept, &why)) {
    g.outfile.discard();
    return report.finish(report.report(why), statusio);
  }
  const std::string warning = picturewarning(args[0], g.head, g.InputCount);
  if (!warning.empty()) report.complain(warning);
  if (!writekept(g, kept, &why)) return report.finish(report.report(why), statusio);

  report.say("Done !");
  report.say("Bytes Read    = " + std::to_string(g.InputCount));
  report.say("Bytes Written = " + std::to_string(g.OutputCount));
  return report.finish(statusdone, statusio);
}

}  // namespace picstrip
