#include "picstrip.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "kitio.h"

namespace picstrip {

const char* const helptext =
    "Usage: picstrip infile.82I outfile.DAT\n"
    "Copies the 756 image bytes of an 830-byte TI-82 picture file into a raw data file.\n"
    "  ?          show picstrip's own usage text (on standard error)\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "The manual: man picstrip\n";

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
  if (kitio::answerstandard(args, "picstrip", helptext, out, &status)) return status;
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

  // The input is opened as it is (a directory opens, and fails to read).
  // The output is a new file beside its target that replaces the target
  // only once every byte is written: an output name that leads to the
  // input itself (the same name, a link) is refused, and whatever fails,
  // an existing output keeps its content and a new one is not left behind.
  std::string why;
  g.infile = kitio::openfd(args[0], O_RDONLY);
  struct stat instat;
  if (g.infile < 0) {
    why = failed("cannot open", args[0]);
  } else if (fstat(g.infile, &instat) != 0) {
    why = failed("cannot open", args[0]);
    kitio::closefd(g.infile);
  } else {
    kitio::outputfile::options opts;
    opts.input = &instat;
    if (!g.outfile.open(args[1], opts, &why)) kitio::closefd(g.infile);
  }
  if (g.infile < 0) {
    err << "ERROR - Error opening file" << crlf << crlf;
    WriteUsage(err);
    complain(err, why);
    return finish(err, statusopen);
  }

  err << "Stripping " << args[0] << " to " << args[1] << "...  please wait" << crlf;

  // The whole input is read first; the output is written only after it.
  std::vector<unsigned char> inbuf(chunk);
  std::vector<unsigned char> outbuf;
  outbuf.reserve(lastkept - firstkept + 1);
  bool readfailed = false;
  for (;;) {
    const long long got = kitio::readfull(g.infile, inbuf.data(), inbuf.size());
    if (got < 0) {
      readfailed = true;
      why = failed("cannot read", args[0]);
      break;
    }
    for (long long k = 0; k < got; ++k) {
      g.currentdata = inbuf[static_cast<size_t>(k)];
      ++g.InputCount;
      if (g.InputCount >= firstkept && g.InputCount <= lastkept) {
        outbuf.push_back(g.currentdata);
        ++g.OutputCount;
      }
    }
    if (static_cast<size_t>(got) < inbuf.size()) break;  // the end of the input
  }
  if (!kitio::closefd(g.infile) && !readfailed) {
    readfailed = true;
    why = failed("cannot read", args[0]);
  }

  if (readfailed) {
    g.outfile.discard();
    err << "ERROR - Error reading file" << crlf;
    complain(err, why);
    return finish(err, statusio);
  }
  g.outfile.write(outbuf.data(), outbuf.size());
  if (!g.outfile.commit(&why)) {
    err << "ERROR - Error writing file" << crlf;
    complain(err, why);
    return finish(err, statusio);
  }

  err << "Done !" << crlf << "Bytes Read    = " << g.InputCount << crlf
      << "Bytes Written = " << g.OutputCount << crlf;
  return finish(err, statusdone);
}

}  // namespace picstrip
