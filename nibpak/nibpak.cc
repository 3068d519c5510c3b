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

// The kit's own line on standard error, "nibpak: <text>", through the run's
// stream so that it follows what standard output already holds.
void complain(consoles& con, const std::string& text) {
  con.err.put(std::string(toolname) + ": " + text + "\n");
}

// Opens the input once, for option b (which must know it) or for the run;
// false when it cannot be opened, with the reason in run.inerror.
bool openinputonce(runstate& run) {
  if (run.infd < 0 && run.inerror == 0) {
    run.infd = kitio::openinput(run.inname);  // a directory is refused
    if (run.infd < 0 || !kitio::statfd(run.infd, run.instat)) {
      run.inerror = errno != 0 ? errno : EIO;
      kitio::closefd(run.infd);
    }
  }
  return run.infd >= 0;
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
bool openbinfile(runstate& run, std::string* err) {
  kitio::outputfile::options opts;
  if (openinputonce(run)) opts.input = &run.instat;
  auto raw = std::make_unique<runoutput>();
  if (!raw->file.open(binname, opts, err)) {
    if (raw->file.sameasinput()) run.con.out.print("Could not open %s for writing.\n", binname);
    return false;
  }
  run.binfile = std::move(raw);
  return true;
}

// Option v: the prompt, and the answer as the data name.  False when
// standard input cannot be read, with the reason in *err.
bool askname(runstate& run, std::string* err) {
  run.con.out.put("Input variable name:");
  run.con.out.flush();
  int error = 0;
  errno = 0;
  if (readname(run.con.in, run.varname, &error)) return true;
  *err = "cannot read standard input: " + kitio::reason(error);
  return false;
}

}  // namespace

bool processflags(runstate& run, const std::string& flags, std::string* err) {
  const bool known = parseflags(flags, &run.opts);
  for (char effect : run.opts.effects) {
    if (effect == 'b') {
      if (!openbinfile(run, err)) return false;
    } else if (effect == 'd') {
      run.con.out.put("Nibble Legend: Rr run,n compressed,Xx data,Vv value,p pad,s shift\n");
    } else if (effect == 'v') {
      if (!askname(run, err)) return false;
    }
  }
  if (!known) {
    run.con.err.print("Unknown option %c.\n", run.opts.unknown[0]);
    run.con.err.put(validflagstr);
    run.badletter = true;
    err->clear();
    return false;
  }
  return true;
}

bool readinput(runstate& run, std::string* err) {
  const long long got =
      kitio::readfull(run.infd, run.inputbuf.data(), static_cast<size_t>(maxinput));
  const int readerror = errno;
  kitio::closefd(run.infd);  // opened for reading only: nothing is lost
  if (got < 0) {
    run.con.err.print("Could not read %s.\n", run.inname.c_str());
    *err = "cannot read '" + run.inname + "': " + kitio::reason(readerror);
    return false;
  }
  run.inputbuflen = static_cast<int16_t>(got);
  return true;
}

void compressfile(runstate& run, textout& outfile) {
  if (run.inputbuflen == maxinput)
    run.con.err.print(";Warning: compressing only first %d bytes of input.\n", maxinput);

  run.infilelen = run.inputbuflen;
  run.cmppasses = 0;
  for (;;) {
    passinput pass;
    pass.inputbuf = run.inputbuf.data();
    pass.inputbuflen = run.inputbuflen;
    pass.cmpmode = run.opts.cmpmode;
    pass.debugflag = run.opts.debugflag;
    pass.freqflag = run.opts.freqflag;
    pass.percentsave = run.percentsave;
    const passresult result = compress(pass, run.con);
    run.percentsave = result.percentsave;
    if (result.outputbuflen >= run.inputbuflen) break;
    ++run.cmppasses;
    if (run.opts.debugflag) {
      run.con.out.print("\nPass %d: Compressed %d to %d\n", run.cmppasses, run.inputbuflen,
                        result.outputbuflen);
    } else {
      run.con.err.print("Pass %d: Compressed %d to %d\n", run.cmppasses, run.inputbuflen,
                        result.outputbuflen);
    }
    std::copy(result.outputbuf.begin(), result.outputbuf.begin() + result.outputbuflen,
              run.inputbuf.begin());
    run.inputbuflen = result.outputbuflen;
    if (run.opts.onepassflag) break;
  }
  if (run.cmppasses == 0) run.con.out.put("Input data did not compress.\n");

  listingfacts facts;
  facts.cmppasses = run.cmppasses;
  facts.cmpmode = run.opts.cmpmode;
  facts.infilelen = run.infilelen;
  facts.percentsave = run.percentsave;
  std::string name = run.varname;  // as the labels spell it
  reducename(name);
  writeoutput(outfile, run.con.err, name, run.inputbuf.data(), run.inputbuflen, facts);
  if (run.binfile) writeraw(run.binfile->text, run.inputbuf.data(), run.inputbuflen);
}

namespace {

// The listing file named on the command line goes to a new file beside its
// target, which replaces the target only when the whole run has succeeded.
// It is never the input, nor the raw file of option b (the one would
// replace the other).
bool openlisting(runstate& run, const std::string& outname, std::string* err) {
  if (outname[0] == '-')
    complain(run.con, "warning: the listing file name begins with '-' (options go first)");
  auto listing = std::make_unique<runoutput>();
  bool opened = false;
  if (run.binfile && kitio::sameplace(binname, outname)) {
    *err = "will not write the listing and " + std::string(binname) + " to one file '" +
           outname + "'";
  } else {
    kitio::outputfile::options opts;
    opts.input = &run.instat;
    opened = listing->file.open(outname, opts, err);
  }
  if (!opened) {
    run.con.out.print("Could not open %s for writing.\n", outname.c_str());
    return false;
  }
  run.listfile = std::move(listing);
  return true;
}

// Everything of a run after the banner, up to the final flush; false when
// the run must end early, with the kit's reason in *err ("" when the tool's
// own text says it all).
bool runsteps(runstate& run, const std::vector<std::string>& args, std::string* err) {
  const int argc = static_cast<int>(args.size());
  const std::string progname = argc > 0 ? args[0] : std::string("nibpak");
  if (argc <= 1) {
    run.con.out.print("Syntax: %s [-flags] infile [outfile]\n", progname.c_str());
    run.con.out.put(validflagstr);
    return false;
  }

  // [-flags] infile [outfile]
  const bool haveflags = !args[1].empty() && args[1][0] == '-';
  const int first = haveflags ? 2 : 1;
  run.inname = argc > first ? args[first] : std::string();
  const std::string outname = argc > first + 1 ? args[first + 1] : std::string();
  if (haveflags && !processflags(run, args[1], err)) return false;
  // Option v has named the data; otherwise it takes the input's name.
  if (run.opts.effects.find('v') == std::string::npos) {
    run.varname = run.inname;
    cutname(run.varname);
  }

  if (!openinputonce(run)) {
    run.con.out.print("Could not open %s for reading.\n", run.inname.c_str());
    *err = "cannot open '" + run.inname + "': " + kitio::reason(run.inerror);
    run.hint = kitio::casehint(run.inname, run.inerror);
    return false;
  }

  textout* outfile = &run.con.out;
  if (!outname.empty()) {
    if (!openlisting(run, outname, err)) return false;
    outfile = &run.listfile->text;
  }

  // The input is read here, whatever the letters asked for before.
  if (!readinput(run, err)) return false;
  compressfile(run, *outfile);
  return true;
}

// A failed write to one of the run's files: the message, and the system's
// reason (commit refuses the file and says why).
void writefailed(runstate& run, runoutput& output) {
  std::string why;
  output.file.commit(&why);
  run.con.err.print("Could not write %s.\n", output.file.name().c_str());
  complain(run.con, why);
}

// The end of every run, and the one place that decides its status: 0 when
// the steps succeeded, 255 when they stopped at a bad option letter, 1 for
// every other failure, a failed write here included.  What is still
// buffered goes out, and only when all of the run has succeeded, console
// included, the listing file and then nibpak.bin are renamed into place.
// Otherwise both are left as they were.
int finishrun(runstate& run, bool stepsok, const std::string& why) {
  if (!why.empty()) complain(run.con, why);
  if (!run.hint.empty()) complain(run.con, run.hint);
  int status = stepsok ? 0 : run.badletter ? 255 : 1;
  if (status == 0) {
    for (runoutput* output : {run.listfile.get(), run.binfile.get()}) {
      if (output != nullptr && !output->text.flush()) {
        writefailed(run, *output);
        status = 1;
      }
    }
  }
  if (!run.con.out.flush()) {
    run.con.err.put("Could not write to standard output.\n");
    complain(run.con, "cannot write to standard output: " + kitio::reason(run.con.out.error()));
    if (status == 0) status = 1;
  }
  if (!run.con.err.flush()) {
    complain(run.con, "cannot write to standard error: " + kitio::reason(run.con.err.error()));
    if (status == 0) status = 1;
  }
  if (status == 0) {
    // A signal waits until both files are in place: a run leaves both new
    // or both as they were.
    kitio::signalhold hold;
    std::string failure;
    if (run.listfile && !run.listfile->file.commit(&failure)) {
      run.con.err.print("Could not write %s.\n", run.listfile->file.name().c_str());
      complain(run.con, failure);
      status = 1;
    } else if (run.binfile && !run.binfile->file.commit(&failure)) {
      run.con.err.print("Could not write %s.\n", binname);
      complain(run.con, failure);
      if (run.listfile)
        complain(run.con, "the listing '" + run.listfile->file.name() + "' is written in full; " +
                              binname + " is as it was");
      status = 1;
    }
    if (!run.con.err.flush()) status = 1;
  }
  run.listfile.reset();  // what was not committed is discarded
  run.binfile.reset();
  kitio::closefd(run.infd);
  return status;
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
  state->con.err.put(bannertext);
  std::string why;
  const bool ok = runsteps(*state, words, &why);
  return finishrun(*state, ok, why);
}

}  // namespace nibpak
