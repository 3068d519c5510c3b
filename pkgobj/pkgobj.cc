#include "pkgobj.h"

#include <sys/stat.h>

#include <cerrno>

namespace pkgobj {

const unsigned char headertemplate[headertemplatesize] = {
    '*', '*', 'T', 'I', '8', '2', '*', '*', 0x1A, 0x0A, 0x00,
    // The comment, 37 characters and five blanks, then the two blanks that
    // hold the place of the data length.
    'T', 'I', '8', '2', ' ', 'p', 'r', 'o', 'g', 'r', 'a', 'm', ' ', 'f', 'i', 'l', 'e', ' ',
    'g', 'e', 'n', 'e', 'r', 'a', 't', 'e', 'd', ' ', 'b', 'y', ' ', 'P', 'K', 'G', 'O', 'B',
    'J', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

namespace {

// Error numbers of our own, beside the system's error codes.
constexpr int shortread = 100;
constexpr int shortwrite = 101;

// Ends the run at once: the report names number, which is the exit status.
struct runerror {
  int number;
  std::string what;
};

[[noreturn]] void fail(int number, const std::string& what) { throw runerror{number, what}; }

// The system's error code of the operation that just failed (never 0).
int syserror() { return errno != 0 ? errno : EIO; }

// One console line, CR LF ended; a console that fails ends the run.
void say(pkgobjrun& run, const std::string& line) {
  *run.out << line << "\r\n";
  run.out->flush();
  if (!*run.out) fail(shortwrite, "console write failed");
}

// Pushes the buffered writes out: a failure here is a short write.
void flushprogram(pkgobjrun& run) {
  if (std::fflush(run.programfile) != 0) fail(shortwrite, "short write to " + run.programfilename);
}

void positionprogram(pkgobjrun& run, long offset, int whence) {
  if (std::fseek(run.programfile, offset, whence) != 0)
    fail(syserror(), "cannot position " + run.programfilename);
}

// Current size of the program file, after its buffered bytes went out.
std::size_t programsize(pkgobjrun& run) {
  flushprogram(run);
  struct stat st;
  if (fstat(fileno(run.programfile), &st) != 0)
    fail(syserror(), "cannot position " + run.programfilename);
  return static_cast<std::size_t>(st.st_size);
}

void putword(pkgobjrun& run, std::uint16_t value) {
  run.transfer = static_cast<unsigned char>(value & 0xFF);
  putbyte(run);
  run.transfer = static_cast<unsigned char>(value >> 8);
  putbyte(run);
}

// Closes what is still open when a run ends early; the files stay as
// they are.
void closeall(pkgobjrun& run) {
  if (run.objectfile != nullptr) std::fclose(run.objectfile);
  if (run.programfile != nullptr) std::fclose(run.programfile);
  run.objectfile = run.programfile = nullptr;
}

// Steps 5 to 13: the files.  Returns the exit status of a refusal, or 0.
int package(pkgobjrun& run) {
  // 5. Open the object file, read and write access requested.
  run.objectfile = std::fopen(run.objectfilename.c_str(), "r+b");
  if (run.objectfile == nullptr) {
    say(run, "ERROR: couldn't open " + run.objectfilename);
    return 2;
  }

  // Before the program file is touched: the object file's size must fit
  // the 16-bit lengths, and the program file must not be the object file.
  struct stat obj;
  if (fstat(fileno(run.objectfile), &obj) != 0)
    fail(syserror(), "cannot position " + run.objectfilename);
  if (!S_ISREG(obj.st_mode)) {
    say(run, "ERROR: " + run.objectfilename + " is not a regular file");
    return 1;
  }
  run.objectsize = static_cast<std::size_t>(obj.st_size);
  if (run.objectsize > objectmax) {
    say(run, "ERROR: " + run.objectfilename + " is too large (" + std::to_string(run.objectsize) +
                 " bytes, at most " + std::to_string(objectmax) + ")");
    return 1;
  }
  struct stat prog;
  if (stat(run.programfilename.c_str(), &prog) == 0 && prog.st_dev == obj.st_dev &&
      prog.st_ino == obj.st_ino) {
    say(run, "ERROR: " + run.programfilename + " is the same file as " + run.objectfilename);
    return 1;
  }

  // 6. Create the program file, replacing any existing one.
  run.programfile = std::fopen(run.programfilename.c_str(), "w+b");
  if (run.programfile == nullptr) fail(syserror(), "cannot create " + run.programfilename);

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
  for (std::size_t i = 0; i < run.objectsize; ++i) {
    if (std::fread(&run.transfer, 1, 1, run.objectfile) != 1)
      fail(shortread, "short read from " + run.objectfilename);
    putbyte(run);
  }

  // 9. Close the object file.
  std::FILE* objectfile = run.objectfile;
  run.objectfile = nullptr;
  if (std::fclose(objectfile) != 0) fail(syserror(), "cannot close " + run.objectfilename);

  // 10. Checksum by reading back from offset 55.
  flushprogram(run);
  positionprogram(run, 55, SEEK_SET);
  run.sum = 0;
  run.count = static_cast<std::uint16_t>(programsize(run) - 55);
  for (std::uint16_t i = 0; i < run.count; ++i) {
    if (std::fread(&run.transfer, 1, 1, run.programfile) != 1)
      fail(shortread, "short read from " + run.programfilename);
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

  // 13. Close the program file and report.
  flushprogram(run);
  std::FILE* programfile = run.programfile;
  run.programfile = nullptr;
  if (std::fclose(programfile) != 0) fail(syserror(), "cannot close " + run.programfilename);
  say(run, "Data written to " + run.programfilename);
  return 0;
}

}  // namespace

std::string upcase(const std::string& text) {
  std::string r = text;
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

std::string calcnamefrom(const std::string& basename) {
  std::size_t slash = basename.rfind('\\');
  return basename.substr(slash == std::string::npos ? 0 : slash + 1, calcnamemax);
}

void putbyte(pkgobjrun& run) {
  if (std::fwrite(&run.transfer, 1, 1, run.programfile) != 1)
    fail(shortwrite, "short write to " + run.programfilename);
}

int pkgobjmain(const std::vector<std::string>& args, std::ostream& out) {
  pkgobjrun run;
  run.out = &out;
  try {
    // 1. Exactly one argument.
    if (args.size() != 1) {
      say(run, "Usage: PKGOBJ objfile (without extension)");
      return 1;
    }
    // 2. to 4. The names.
    run.basename = upcase(args[0]);
    run.objectfilename = run.basename + ".OBJ";
    run.programfilename = run.basename + ".82P";
    run.calcname = calcnamefrom(run.basename);
    int status = package(run);
    closeall(run);
    return status;
  } catch (const runerror& e) {
    closeall(run);
    out << "Runtime error " << e.number << ": " << e.what << "\r\n";
    out.flush();
    return e.number;
  }
}

}  // namespace pkgobj
