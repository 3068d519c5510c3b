#include "pkgobj.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pkgobj {

const unsigned char headertemplate[headertemplatesize] = {
    '*', '*', 'T', 'I', '8', '2', '*', '*', 0x1A, 0x0A, 0x00,
    // The comment, 37 characters and five blanks, then the two blanks that
    // hold the place of the data length.
    'T', 'I', '8', '2', ' ', 'p', 'r', 'o', 'g', 'r', 'a', 'm', ' ', 'f', 'i', 'l', 'e', ' ',
    'g', 'e', 'n', 'e', 'r', 'a', 't', 'e', 'd', ' ', 'b', 'y', ' ', 'P', 'K', 'G', 'O', 'B',
    'J', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

const char* const helptext =
    "Usage: pkgobj objfile\n"
    "Wraps the assembled program image OBJFILE.OBJ into the TI-82 program file OBJFILE.82P.\n"
    "The name is given without extension; a to z are upper-cased before .OBJ and .82P\n"
    "are added, and the variable is named after the part behind the last backslash.\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "The manual: man pkgobj\n";

namespace {

// Error numbers of our own, beside the system's error codes.
constexpr int shortread = 100;
constexpr int shortwrite = 101;

// Ends the run at once: the report names number, which is the exit status;
// why, when there is one, is what the system said, for standard error.
struct runerror {
  int number;
  std::string what;
  std::string why;
};

[[noreturn]] void fail(int number, const std::string& what, const std::string& why) {
  throw runerror{number, what, why};
}

// The system's error code of the operation that just failed (never 0).
int syserror() { return errno != 0 ? errno : EIO; }

// A failed call on a file: the report is `report` and the file's name, the
// status `number` (0: the system's error code), and standard error gets
// "<verb> '<file>': <the system's reason>".
[[noreturn]] void failcall(int number, const char* report, const char* verb, const std::string& file) {
  const int error = syserror();  // first, before anything can change errno
  fail(number != 0 ? number : error, report + file,
       verb + (" '" + file + "': ") + kitio::reason(error));
}

// One console line, CR LF ended; a console that fails ends the run.
void say(pkgobjrun& run, const std::string& line) {
  errno = 0;
  *run.out << line << "\r\n";
  run.out->flush();
  if (!*run.out) {
    const int error = syserror();
    fail(shortwrite, "console write failed", "cannot write to standard output: " + kitio::reason(error));
  }
}

// The kit's own line on standard error.
void complain(pkgobjrun& run, const std::string& text) { kitio::complain(*run.err, "pkgobj", text); }

// A failure the tool reports itself: its line on the console, then what
// the system said on standard error (also when the console fails, which
// then ends the run).  Returns status.
int report(pkgobjrun& run, const std::string& line, const std::string& why, int status) {
  try {
    say(run, line);
  } catch (const runerror&) {
    complain(run, why);
    throw;
  }
  complain(run, why);
  return status;
}

// a to z become A to Z; every other byte stays.
char capital(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// a to z and A to Z alike; every other byte only as itself.
bool sameletters(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (capital(a[i]) != capital(b[i])) return false;
  }
  return true;
}

// Pushes the buffered writes out: a failure here is a short write.
void flushprogram(pkgobjrun& run) {
  if (std::fflush(run.programfile) != 0)
    failcall(shortwrite, "short write to ", "cannot write", run.programfilename);
}

void positionprogram(pkgobjrun& run, long offset, int whence) {
  if (std::fseek(run.programfile, offset, whence) != 0)
    failcall(0, "cannot position ", "cannot position", run.programfilename);
}

// Current size of the program file, after its buffered bytes went out.
std::size_t programsize(pkgobjrun& run) {
  flushprogram(run);
  struct stat st;
  if (fstat(fileno(run.programfile), &st) != 0)
    failcall(0, "cannot position ", "cannot position", run.programfilename);
  return static_cast<std::size_t>(st.st_size);
}

void putword(pkgobjrun& run, std::uint16_t value) {
  run.transfer = static_cast<unsigned char>(value & 0xFF);
  putbyte(run);
  run.transfer = static_cast<unsigned char>(value >> 8);
  putbyte(run);
}

// Closes what is still open when a run ends early.  The object file was
// only read; the new program file is thrown away, so an existing one stays
// exactly as it was.
void closeall(pkgobjrun& run) {
  kitio::closefd(run.objectfile);
  if (run.programfile != nullptr) std::fclose(run.programfile);
  run.programfile = nullptr;
  run.output.discard();
}

// Step 8.9: the object file's s bytes, each written in turn.
void copyobject(pkgobjrun& run) {
  unsigned char chunk[4096];
  std::size_t left = run.objectsize;
  while (left > 0) {
    const std::size_t want = std::min(left, sizeof chunk);
    const long long got = kitio::readfull(run.objectfile, chunk, want);
    if (got < 0)
      failcall(shortread, "short read from ", "cannot read", run.objectfilename);
    for (long long i = 0; i < got; ++i) {
      run.transfer = chunk[i];
      putbyte(run);
    }
    if (static_cast<std::size_t>(got) < want)
      fail(shortread, "short read from " + run.objectfilename,
           "cannot read '" + run.objectfilename + "': it ended before its " +
               std::to_string(run.objectsize) + " bytes");
    left -= want;
  }
}

// Step 6: the program file, a new file beside the target that replaces it
// when complete.  Returns the exit status of a refusal, or 0.
int createprogram(pkgobjrun& run, const kitio::filestat& object) {
  kitio::outputfile::options opts;
  opts.input = &object;     // the object file itself is never the target
  opts.regularonly = true;  // it is read back: a FIFO or device cannot be
  std::string why;
  if (!run.output.open(run.programfilename, opts, &why)) {
    const int error = syserror();
    if (run.output.sameasinput())
      return report(run, "ERROR: " + run.programfilename + " is the same file as " + run.objectfilename,
                    why, 1);
    if (error == EINVAL)  // refused as not a regular file
      return report(run, "ERROR: " + run.programfilename + " is not a regular file",
                    "cannot create '" + run.programfilename +
                        "': not a regular file (it is read back, so a FIFO or device will not do)",
                    1);
    fail(error, "cannot create " + run.programfilename, why);
  }
  // A stream of its own over the new file, so that closing it leaves
  // output's descriptor for commit.
  int fd = kitio::dupfd(run.output.fd());
  if (fd >= 0) run.programfile = fdopen(fd, "w+b");
  if (run.programfile == nullptr) {
    const int error = syserror();
    kitio::closefd(fd);
    errno = error;
    failcall(0, "cannot create ", "cannot create", run.programfilename);
  }
  return 0;
}

// Steps 5 to 13: the files.  Returns the exit status of a refusal, or 0.
int package(pkgobjrun& run) {
  // 5. Open the object file, read and write access requested.
  run.objectfile = kitio::openfd(run.objectfilename, O_RDWR);
  if (run.objectfile < 0) {
    const int error = syserror();
    report(run, "ERROR: couldn't open " + run.objectfilename,
           "cannot open '" + run.objectfilename + "': " + kitio::reason(error), 2);
    if (error == ENOENT) {
      const std::string other = casevariant(run.objectfilename);
      if (!other.empty())
        complain(run, "there is '" + other + "', but pkgobj looks for the name in capitals: rename it to '" +
                          run.objectfilename + "'");
    }
    return 2;
  }

  // Before the program file is touched: the object file's size must fit
  // the 16-bit lengths.
  kitio::filestat obj;
  if (!kitio::statfd(run.objectfile, obj))
    failcall(0, "cannot position ", "cannot position", run.objectfilename);
  if (!S_ISREG(obj.st_mode))
    return report(run, "ERROR: " + run.objectfilename + " is not a regular file",
                  "cannot read '" + run.objectfilename + "': not a regular file", 1);
  run.objectsize = static_cast<std::size_t>(obj.st_size);
  if (run.objectsize > objectmax)
    return report(run,
                  "ERROR: " + run.objectfilename + " is too large (" + std::to_string(run.objectsize) +
                      " bytes, at most " + std::to_string(objectmax) + ")",
                  "cannot package '" + run.objectfilename + "': " + std::to_string(run.objectsize) +
                      " bytes, more than the " + std::to_string(objectmax) + " a program file can hold",
                  1);

  // 6. Create the program file (it replaces any existing one at step 13).
  if (int status = createprogram(run, obj); status != 0) return status;

  // 7. Sizes.
  run.variablelength = static_cast<std::uint16_t>(run.objectsize + 5);

  // 8. The file header, the variable entry and the variable data.
  for (unsigned char b : headertemplate) {
    run.transfer = b;
    putbyte(run);
  }
  putword(run, 11);  // entry header length
  putword(run, run.variablelength);
  run.transfer = 5;  // type id: program
  putbyte(run);
  for (std::size_t i = 0; i < calcnamemax; ++i) {
    run.transfer = i < run.calcname.size() ? static_cast<unsigned char>(run.calcname[i]) : 0;
    putbyte(run);
  }
  putword(run, run.variablelength);
  putword(run, static_cast<std::uint16_t>(run.variablelength - 2));  // program length
  for (unsigned char b : {0xD9, 0x00, 0x20}) {
    run.transfer = b;
    putbyte(run);
  }
  copyobject(run);

  // 9. Close the object file.
  if (!kitio::closefd(run.objectfile))
    failcall(0, "cannot close ", "cannot close", run.objectfilename);

  // 10. Checksum by reading back from offset 55.
  flushprogram(run);
  positionprogram(run, 55, SEEK_SET);
  run.sum = 0;
  run.count = static_cast<std::uint16_t>(programsize(run) - 55);
  for (std::uint16_t i = 0; i < run.count; ++i) {
    if (std::fread(&run.transfer, 1, 1, run.programfile) != 1) {
      if (std::ferror(run.programfile))
        failcall(shortread, "short read from ", "cannot read", run.programfilename);
      fail(shortread, "short read from " + run.programfilename,
           "cannot read '" + run.programfilename + "': it ended before its checksum");
    }
    run.sum = static_cast<std::uint16_t>(run.sum + run.transfer);
  }

  // 11. Append the checksum where the reading stopped (a stream turning
  // from reading to writing needs a positioning call in between).
  positionprogram(run, 0, SEEK_CUR);
  putword(run, run.sum);

  // 12. Patch the data length over the two placeholder blanks.
  run.sum = static_cast<std::uint16_t>(programsize(run) - 57);
  positionprogram(run, 53, SEEK_SET);
  putword(run, run.sum);

  // 13. Close the program file, which now replaces the old one, and report.
  flushprogram(run);
  std::FILE* programfile = run.programfile;
  run.programfile = nullptr;
  if (std::fclose(programfile) != 0)
    failcall(0, "cannot close ", "cannot close", run.programfilename);
  std::string why;
  if (!run.output.commit(&why)) fail(syserror(), "cannot close " + run.programfilename, why);
  say(run, "Data written to " + run.programfilename);
  return 0;
}

}  // namespace

std::string upcase(const std::string& text) {
  std::string r = text;
  for (char& c : r) c = capital(c);
  return r;
}

std::string calcnamefrom(const std::string& basename) {
  std::size_t slash = basename.rfind('\\');
  return basename.substr(slash == std::string::npos ? 0 : slash + 1, calcnamemax);
}

std::string casevariant(const std::string& path) {
  std::string found = !path.empty() && path[0] == '/' ? "/" : "";
  std::size_t pos = found.size();
  while (pos < path.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    pos = slash == std::string::npos ? path.size() : slash + 1;
    if (!part.empty()) {
      if (kitio::nameexists(found + part)) {
        found += part;
      } else {
        // The first of the matching names in byte order, whatever order
        // the directory lists them in.
        DIR* dir = opendir(found.empty() ? "." : found.c_str());
        if (dir == nullptr) return "";
        std::string best;
        while (const dirent* entry = readdir(dir)) {
          const std::string name = entry->d_name;
          if (sameletters(name, part) && (best.empty() || name < best)) best = name;
        }
        closedir(dir);
        if (best.empty()) return "";
        found += best;
      }
    }
    if (slash != std::string::npos) found += '/';
  }
  return found == path ? "" : found;
}

void putbyte(pkgobjrun& run) {
  if (std::fwrite(&run.transfer, 1, 1, run.programfile) != 1)
    failcall(shortwrite, "short write to ", "cannot write", run.programfilename);
}

int pkgobjmain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  pkgobjrun run;
  run.out = &out;
  run.err = &err;
  int status = 0;
  if (kitio::answerstandard(args, "pkgobj", helptext, out, &status)) return status;
  try {
    // 1. Exactly one argument.
    if (args.size() != 1)
      return report(run, "Usage: PKGOBJ objfile (without extension)",
                    "expected one argument, the object file's name without .OBJ, not " +
                        std::to_string(args.size()) + "; pkgobj --help tells more",
                    1);
    // 2. to 4. The names.
    run.basename = upcase(args[0]);
    run.objectfilename = run.basename + ".OBJ";
    run.programfilename = run.basename + ".82P";
    run.calcname = calcnamefrom(run.basename);
    status = package(run);
    closeall(run);
    return status;
  } catch (const runerror& e) {
    closeall(run);
    out << "Runtime error " << e.number << ": " << e.what << "\r\n";
    out.flush();
    if (!e.why.empty()) complain(run, e.why);
    return e.number;
  }
}

}  // namespace pkgobj
