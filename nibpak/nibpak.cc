#include "nibpak.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <istream>
#include <memory>
#include <ostream>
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

constexpr console::stream toout = console::standardoutput;
constexpr console::stream toerr = console::standarderror;

// Opens the input once, for option b (which must know it) or for the run;
// false when it cannot be opened, with the reason in state.inerror.
bool openinputonce(runstate& state) {
  if (state.infd < 0 && state.inerror == 0) {
    state.infd = kitio::openinput(state.inname);  // a directory is refused
    if (state.infd < 0 || !kitio::statfd(state.infd, state.instat)) {
      state.inerror = errno != 0 ? errno : EIO;
      kitio::closefd(state.infd);
    }
  }
  return state.infd >= 0;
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

// Keeps a data name within the varname buffer.
void cutname(std::string& name) {
  if (name.size() > static_cast<size_t>(maxvarname)) name.resize(maxvarname);
}

}  // namespace

runstate::~runstate() { kitio::closefd(infd); }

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
bool openbinfile(runstate& state, kitio::failure* why) {
  kitio::outputfile::options opts;
  if (openinputonce(state)) opts.input = &state.instat;
  auto raw = std::make_unique<runoutput>();
  std::string reason;
  if (!raw->file.open(binname, opts, &reason)) {
    if (raw->file.sameasinput()) state.con.print(toout, "Could not open %s for writing.\n", binname);
    return kitio::fail(why, "", reason);
  }
  state.binfile = std::move(raw);
  return true;
}

// Option v: the prompt, and the answer as the data name.  False when
// standard input cannot be read.
bool askname(runstate& state, kitio::failure* why) {
  state.con.put(toout, "Input variable name:");
  state.con.out.flush();
  int error = 0;
  errno = 0;
  if (readname(state.con.in, state.varname, &error)) return true;
  return kitio::fail(why, "", "cannot read standard input: " + kitio::reason(error));
}

}  // namespace

bool processflags(runstate& state, const std::string& flags, kitio::failure* why) {
  const bool known = parseflags(flags, &state.opts);
  for (char effect : state.opts.effects) {
    if (effect == 'b') {
      if (!openbinfile(state, why)) return false;
    } else if (effect == 'd') {
      state.con.put(toout, "Nibble Legend: Rr run,n compressed,Xx data,Vv value,p pad,s shift\n");
    } else if (effect == 'v') {
      if (!askname(state, why)) return false;
    }
  }
  if (!known) {
    state.con.print(toerr, "Unknown option %c.\n", state.opts.unknown[0]);
    state.con.put(toerr, validflagstr);
    return kitio::fail(why, "", "", 255);
  }
  return true;
}

bool readinput(runstate& state, kitio::failure* why) {
  const long long got =
      kitio::readfull(state.infd, state.inputbuf.data(), static_cast<size_t>(maxinput));
  const int readerror = errno;
  kitio::closefd(state.infd);  // opened for reading only: nothing is lost
  if (got < 0) {
    state.con.print(toerr, "Could not read %s.\n", state.inname.c_str());
    return kitio::fail(why, "", "cannot read '" + state.inname + "': " + kitio::reason(readerror));
  }
  state.inputbuflen = static_cast<int16_t>(got);
  return true;
}

void compressfile(runstate& state, textout& outfile) {
  if (state.inputbuflen == maxinput)
    state.con.print(toerr, ";Warning: compressing only first %d bytes of input.\n", maxinput);

  state.infilelen = state.inputbuflen;
  state.cmppasses = 0;
  for (;;) {
    passinput pass;
    pass.inputbuf = state.inputbuf.data();
    pass.inputbuflen = state.inputbuflen;
    pass.cmpmode = state.opts.cmpmode;
    pass.debugflag = state.opts.debugflag;
    pass.freqflag = state.opts.freqflag;
    pass.percentsave = state.percentsave;
    const passresult result = compress(pass, state.con);
    state.percentsave = result.percentsave;
    if (result.outputbuflen >= state.inputbuflen) break;
    ++state.cmppasses;
    if (state.opts.debugflag) {
      state.con.print(toout, "\nPass %d: Compressed %d to %d\n", state.cmppasses, state.inputbuflen,
                      result.outputbuflen);
    } else {
      state.con.print(toerr, "Pass %d: Compressed %d to %d\n", state.cmppasses, state.inputbuflen,
                      result.outputbuflen);
    }
    std::copy(result.outputbuf.begin(), result.outputbuf.begin() + result.outputbuflen,
              state.inputbuf.begin());
    state.inputbuflen = result.outputbuflen;
    if (state.opts.onepassflag) break;
  }
  if (state.cmppasses == 0) state.con.put(toout, "Input data did not compress.\n");

  listingfacts facts;
  facts.cmppasses = state.cmppasses;
  facts.cmpmode = state.opts.cmpmode;
  facts.infilelen = state.infilelen;
  facts.percentsave = state.percentsave;
  std::string name = state.varname;  // as the labels spell it
  reducename(name);
  writeoutput(outfile, state.con, name, state.inputbuf.data(), state.inputbuflen, facts);
  if (state.binfile) writeraw(state.binfile->text, state.inputbuf.data(), state.inputbuflen);
}

namespace {

// The listing file named on the command line goes to a new file beside its
// target, which replaces the target only when the whole run has succeeded.
// It is never the input, nor the raw file of option b (the one would
// replace the other).
bool openlisting(runstate& state, const std::string& outname, kitio::failure* why) {
  if (outname[0] == '-')
    state.con.report.complain("warning: the listing file name begins with '-' (options go first)");
  auto listing = std::make_unique<runoutput>();
  bool opened = false;
  std::string reason;
  if (state.binfile && kitio::sameplace(binname, outname)) {
    reason = "will not write the listing and " + std::string(binname) + " to one file '" +
             outname + "'";
  } else {
    kitio::outputfile::options opts;
    opts.input = &state.instat;
    opened = listing->file.open(outname, opts, &reason);
  }
  if (!opened) {
    state.con.print(toout, "Could not open %s for writing.\n", outname.c_str());
    return kitio::fail(why, "", reason);
  }
  state.listfile = std::move(listing);
  return true;
}

// Everything of a run after the banner, up to the final flush; false when
// the run must end early.
bool runsteps(runstate& state, const std::vector<std::string>& args, kitio::failure* why) {
  const int argc = static_cast<int>(args.size());
  const std::string progname = argc > 0 ? args[0] : std::string("nibpak");
  if (argc <= 1) {
    state.con.print(toout, "Syntax: %s [-flags] infile [outfile]\n", progname.c_str());
    state.con.put(toout, validflagstr);
    return kitio::fail(why, "");
  }

  // [-flags] infile [outfile]
  const bool haveflags = !args[1].empty() && args[1][0] == '-';
  const int first = haveflags ? 2 : 1;
  state.inname = argc > first ? args[first] : std::string();
  const std::string outname = argc > first + 1 ? args[first + 1] : std::string();
  if (haveflags && !processflags(state, args[1], why)) return false;
  // Option v has named the data; otherwise it takes the input's name.
  if (state.opts.effects.find('v') == std::string::npos) {
    state.varname = state.inname;
    cutname(state.varname);
  }

  if (!openinputonce(state)) {
    state.con.print(toout, "Could not open %s for reading.\n", state.inname.c_str());
    why->hint = kitio::casehint(state.inname, state.inerror);
    return kitio::fail(why, "", "cannot open '" + state.inname + "': " + kitio::reason(state.inerror));
  }

  textout* outfile = &state.con.out;
  if (!outname.empty()) {
    if (!openlisting(state, outname, why)) return false;
    outfile = &state.listfile->text;
  }

  // The input is read here, whatever the letters asked for before.
  if (!readinput(state, why)) return false;
  compressfile(state, *outfile);
  return true;
}

// A file of the run that could not be written: its line and the system's
// reason, on standard error.
int writefailed(runstate& state, const std::string& name, const std::string& reason) {
  kitio::failure why;
  kitio::fail(&why, "Could not write " + name + ".", reason);
  return state.con.report.report(why);
}

// The end of every run, and the one place that decides its status: 0 when
// the steps succeeded, else the failure's (255 for a bad option letter, 1
// for every other), 1 for a failed write here.  The failure is reported
// first.  What is still buffered goes out, and only when all of the run has
// succeeded, console included, the listing file and then nibpak.bin are
// renamed into place.  Otherwise both are left as they were.
int finishrun(runstate& state, bool stepsok, const kitio::failure& why) {
  kitio::reporter& report = state.con.report;
  int status = stepsok ? 0 : report.report(why);
  if (status == 0) {
    for (runoutput* output : {state.listfile.get(), state.binfile.get()}) {
      if (output != nullptr && !output->text.flush()) {
        std::string reason;
        output->file.commit(&reason);  // refuses the file and says why
        status = writefailed(state, output->file.name(), reason);
      }
    }
  }
  if (!state.con.out.flush()) {
    kitio::failure lost;
    kitio::fail(&lost, "Could not write to standard output.",
                "cannot write to standard output: " + kitio::reason(state.con.out.error()));
    const int failed = report.report(lost);
    if (status == 0) status = failed;
  }
  if (!state.con.err.flush()) {
    report.complain("cannot write to standard error: " + kitio::reason(state.con.err.error()));
    if (status == 0) status = 1;
  }
  if (status == 0) {
    // A signal waits until both files are in place: a run leaves both new
    // or both as they were.
    kitio::signalhold hold;
    std::string reason;
    if (state.listfile && !state.listfile->file.commit(&reason)) {
      status = writefailed(state, state.listfile->file.name(), reason);
    } else if (state.binfile && !state.binfile->file.commit(&reason)) {
      status = writefailed(state, binname, reason);
      if (state.listfile)
        report.complain("the listing '" + state.listfile->file.name() + "' is written in full; " +
                        binname + " is as it was");
    }
    if (!state.con.err.flush()) status = 1;
  }
  state.listfile.reset();  // what was not committed is discarded
  state.binfile.reset();
  kitio::closefd(state.infd);
  return report.finish(status);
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
  state->con.put(toerr, bannertext);
  kitio::failure why;
  const bool ok = runsteps(*state, words, &why);
  return finishrun(*state, ok, why);
}

}  // namespace nibpak
