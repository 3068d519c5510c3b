#include "picstrip.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "kitio.h"

namespace picstrip {

const char* const helptext =
    "Usage: picstrip infile.82I outfile.DAT\n"
    "Copies the 756 image bytes of an 830-byte TI-82 picture file into a raw data file.\n"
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
    *err = failed("cannot open", inname);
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
// kept bytes are the ones at 1-based positions firstkept to lastkept.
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
      if (g.InputCount >= firstkept && g.InputCount <= lastkept) {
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

}  // namespace

void WriteTitle(std::ostream& err) {
  err << "PICSTRIP - TI-82 picture file stripper" << crlf
      << "part of calckit, the TI-82/83/83 Plus developer's kit" << crlf << crlf;
}

void WriteUsage(std::ostream& err) {
  err << "Usage : " << crlf << crlf << "PICSTRIP Infile.82I Outfile.DAT" << crlf
      << "   INFILE.82I  - ti-82 picture file, 830 bytes" << crlf
      << "   OUTFILE.DAT - output file, 756 bytes" << crlf;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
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
