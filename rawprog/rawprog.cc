/*
 * Turns one raw binary into calculator program files. run checks the argument count, then
 * loadinput reads the entire input into the shared rawprogrun before createall starts any output;
 * that order is what lets an output replace the input file. createall settles the file type from
 * the output name and calls createcalcfile once, or once per ending when no type is found.
 * Warnings go straight to the reporter and leave the result alone, while a failure is described in
 * a kitio::failure, handed up as false and reported once in run.
 */
#include "rawprog.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "kitio.h"

namespace rawprog {

calcfile::calcvariable rawprogvariable(calcfile::calctypes filetype, const std::string& calcname) {
  return {filetype, "File created with rawprog", 0x00, calcfile::calcprotectedprogramtypeid, calcname, 1, 0};
}

namespace {

const char* const usagetext =
    "Usage: rawprog <input-file> <output-file> <calc-file>\r\n"
    "<input-file> - Raw binary file.\r\n"
    "<output-file> - Full filename (the type is inferred from the extension).\r\n"
    "                If you do not provide a known extension, all types of files\r\n"
    "                will be created by adding each ending (82p, 83p, 8xp).\r\n"
    "<calc-file> - The name of the file on the calculator.\r\n";

const char* const helptext =
    "Usage: rawprog input-file output-file calc-name\n"
    "Wraps the bytes of a raw binary, unchanged, as a protected program in\n"
    "TI-82 (.82p), TI-83 (.83p) or TI-83 Plus (.8xp) program files.\n"
    "  input-file   the raw binary (an assembled program image)\n"
    "  output-file  the file to write; its extension .82p, .83p or .8xp (exact\n"
    "               case) picks the type, and without one all three are made\n"
    "  calc-name    the program's name on the calculator (first 8 bytes)\n"
    "  --help       this text;  --version  the kit's version\n"
    "See " KIT_WORD_MANPAGE("rawprog") ".\n";

// Largest input any of the three file types can hold.
const std::size_t inputmax = calcfile::calcmaxprogram(calcfile::ti82);

// Reads the whole input, a regular file or a pipe alike, up to one byte
// past inputmax.  False when a read fails.
// The bytes go to a buffer that is not filled first, so that a small
// program costs no more than its own bytes.
bool readinput(int fd, rawprogrun& state) {
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[inputmax + 1]);
  // The extra byte is what tells a full-size input from one that is too long: the limit is 65518,
  // so an input of 200000 bytes arrives here as 65519 and is still refused by the length check in
  // createcalcfile.
  const long long got = kitio::readfull(fd, buffer.get(), inputmax + 1);
  // A negative count marks a failed read; taking it as 0 keeps the end pointer from falling before
  // the start.
  state.input.assign(buffer.get(), buffer.get() + (got < 0 ? 0 : got));
  return got >= 0;
}

}  // namespace

bool caseonlyextension(const std::string& name) {
  // Without this check size() - 4 would wrap around for a short name and substr would throw.
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // Only A to Z change, so the result does not depend on the locale. A name already in lower case
  // also gives true, which is why createall asks only after typefromname has returned 0.
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".82p" || tail == ".83p" || tail == ".8xp";
}

int typefromname(const std::string& name) {
  int code = 0;
  // The order of these three tests decides between several endings, since a later match overwrites
  // an earlier one: "game.83p.82p" gives TI-83 although .82p stands last. The search covers the
  // path too, so "old.82p/game" counts as TI-82.
  if (name.find(".82p") != std::string::npos) code = calcfile::ti82;
  if (name.find(".83p") != std::string::npos) code = calcfile::ti83;
  if (name.find(".8xp") != std::string::npos) code = calcfile::ti83plus;
  return code;
}

std::string calcnamefromarg(const std::string& arg) {
  std::string name = arg.substr(0, calcfile::calcnamemax);
  // One byte replaces one byte after the cut, so the name stays within 8 bytes. Only the first
  // position is changed: "A-B-" is stored as it is.
  if (!name.empty() && name[0] == '-') name[0] = static_cast<char>(0xDC);
  return name;
}

std::size_t freememory(calcfile::calctypes filetype) {
  switch (filetype) {
    case calcfile::ti82: return 28 * 1024;
    case calcfile::ti83: return 27 * 1024;
    case calcfile::ti83plus: return 24 * 1024;
  }
  // Reached only by a value outside the enumeration; the switch has no default, so a compiler can
  // point out a type added later without a figure.
  return 0;
}

namespace {

const char* calculatorname(calcfile::calctypes filetype) {
  switch (filetype) {
    case calcfile::ti82: return "TI-82";
    case calcfile::ti83: return "TI-83";
    case calcfile::ti83plus: return "TI-83 Plus";
  }
  return "calculator";
}

std::string hexbyte(unsigned char b) {
  const char* digits = "0123456789ABCDEF";
  // The high four bits pick the first digit and the low four the second: 0xC9 gives digits 12 and
  // 9, "$C9".
  return std::string("$") + digits[b >> 4] + digits[b & 15];
}

// A to Z, and theta, which the calculators keep as the byte of '['.
bool upper(char c) { return (c >= 'A' && c <= 'Z') || c == '['; }
bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The stored name as the calculator lists it: its characters, with a byte
// that is no printable character written as <$XX>.
std::string shown(const std::string& stored) {
  std::string s;
  for (char c : stored) {
    // char may be signed, so the byte is made unsigned before it is compared and split into
    // digits: 0xDC stays 220 and comes out as "<$DC>".
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      s += c;
    } else {
      s += "<" + hexbyte(b) + ">";
    }
  }
  return s;
}

// "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The last part gets " and ", the ones between get a comma; a single part gets neither.
    if (i > 0) s += i + 1 == parts.size() ? " and " : ", ";
    s += parts[i];
  }
  return s;
}

}  // namespace

std::vector<std::string> imagewarnings(const std::vector<unsigned char>& image, calcfile::calctypes filetype,
                                       const std::string& outputname) {
  std::vector<std::string> warnings;
  const std::size_t free = freememory(filetype);
  // The size compared is that of the program bytes alone, without the file's header and checksum.
  // A program exactly as large as the free memory passes: on a TI-83 Plus 24576 bytes give no
  // warning, 24577 do.
  if (image.size() > free)
    warnings.push_back("warning: '" + outputname + "' holds a program of " + std::to_string(image.size()) +
                       " bytes, more than the " + std::to_string(free) + " bytes (" +
                       std::to_string(free / 1024) + " K) of free memory a " + calculatorname(filetype) +
                       " has when reset: it will not fit on the calculator");
  // The size is tested first because image[0] and image[1] exist only from two bytes on; the
  // wording below splits into empty, one byte and more for the same reason.
  if (filetype == calcfile::ti83plus && (image.size() < 2 || image[0] != 0xBB || image[1] != 0x6D)) {
    const std::string found = image.empty()       ? std::string("is empty")
                              : image.size() == 1 ? "begins with " + hexbyte(image[0]) + " alone"
                                                  : "begins with " + hexbyte(image[0]) + "," + hexbyte(image[1]);
    warnings.push_back("warning: the program in '" + outputname + "' " + found +
                       ", not $BB,$6D: the TI-83 Plus runs with Asm( only a program that begins with "
                       "those two bytes (.db $BB,$6D first in its source)");
  }
  return warnings;
}

std::string namewarning(const std::string& arg) {
  // Length and emptiness are judged on the argument as typed, the characters on the stored form,
  // so a bad character past the eighth is not reported separately.
  const std::string stored = calcnamefromarg(arg);
  std::vector<std::string> faults;
  if (arg.empty()) faults.push_back("is empty");
  if (arg.size() > calcfile::calcnamemax)
    faults.push_back("has " + std::to_string(arg.size()) + " characters (" +
                     std::to_string(calcfile::calcnamemax) + " at most)");
  if (std::any_of(stored.begin(), stored.end(), lower)) faults.push_back("has lower-case letters");
  // A lower-case first letter is left out here because the lower-case fault already covers it.
  if (!stored.empty() && !upper(stored[0]) && !lower(stored[0])) {
    // arg[0] may be read: a stored name that is not empty comes from an argument that is not
    // empty.
    faults.push_back(arg[0] == '-' ? "begins with '-' (stored as the byte $DC) where a letter must stand"
                                   : "begins with '" + shown(stored.substr(0, 1)) + "' where a letter must stand");
  }
  if (stored.find(' ') != std::string::npos) faults.push_back("has a space");
  std::string others;
  for (std::size_t i = 1; i < stored.size(); ++i) {
    const char c = stored[i];
    // The first byte was judged above and a space has its own fault, so both are skipped; a
    // repeated character is listed once. "MY_GAME!" gives "_!".
    if (!upper(c) && !lower(c) && !digit(c) && c != ' ' && others.find(c) == std::string::npos) others += c;
  }
  if (!others.empty()) faults.push_back("has '" + shown(others) + "' (neither letters nor digits)");
  if (faults.empty()) return "";
  std::string good;
  for (char c : stored) {
    if (lower(c)) c = static_cast<char>(c - 'a' + 'A');
    // Builds the suggestion by raising letters and dropping what is not allowed; a digit is kept
    // only after a letter has been taken. "1 game" loses the 1 and the space and becomes "GAME";
    // "123" leaves nothing, and then no suggestion is printed.
    if (upper(c) || (digit(c) && !good.empty())) good += c;
  }
  const std::string quoted = arg.size() > 32 ? shown(arg.substr(0, 32)) + "..." : shown(arg);
  return "warning: the calculator name '" + quoted + "' " + joined(faults) + ": the calculator shows " +
         (stored.empty() ? std::string("an empty name") : "it as '" + shown(stored) + "'") +
         ", which cannot be typed there (a program's name is 1 to 8 capital letters and digits, the first a "
         "letter" + (good.empty() ? std::string() : ", such as '" + good + "'") + ")";
}

bool createcalcfile(rawprogrun& state, calcfile::calctypes filetype, const std::string& outputname,
                    kitio::failure* why) {
  const std::string calcname = calcnamefromarg(state.calcarg);
  // Said before the length check, so a type that is refused for its size still has its "Creating"
  // line on the console.
  state.report->say("Creating " + outputname + " (" + calcname + ")");

  const std::size_t limit = calcfile::calcmaxprogram(filetype);
  if (state.input.size() > limit)
    return kitio::fail(why, "Input file is too long for " + outputname + " (more than " +
                                std::to_string(limit) + " bytes).");
  const std::size_t n = state.input.size();
  const unsigned h = calcfile::calcheadersize(filetype);

  std::vector<unsigned char> image;
  try {
    // Room for header, program and the two checksum bytes: for a one-byte TI-82 program 72 + 1 + 2
    // = 75.
    image.assign(h + n + 2, 0);
  } catch (const std::bad_alloc&) {
    return kitio::fail(why, "Not enough memory.");
  }
  // Placed after the checks that can refuse the file, so a type that is too long gets only its
  // error and no warnings.
  for (const std::string& warning : imagewarnings(state.input, filetype, outputname))
    state.report->complain(warning);
  // The program must be in place before buildcalcfile runs, because the checksum covers its bytes.
  std::copy(state.input.begin(), state.input.end(), image.begin() + h);
  if (!calcfile::buildcalcfile(image, n, rawprogvariable(filetype, calcname))) {
    // Not reached: every argument was checked above.
    return kitio::fail(why, "Output file " + outputname + " could not be built.");
  }

  // Written only now, after the input has been read in full, to a new file
  // that replaces the old one only when it is complete.
  kitio::outputfile file;
  std::string reason;
  if (!file.open(outputname, &reason))
    return kitio::fail(why, "Output file " + outputname + " could not be created.", reason);
  file.write(image.data(), image.size());
  // The result of write is not looked at; a full disk shows up here, as a failed commit.
  if (!file.commit(&reason))
    return kitio::fail(why, "Output file " + outputname + " could not be written.", reason);
  return true;
}

namespace {

// Reads the input file named by the first argument in full.
bool loadinput(rawprogrun& state, kitio::failure* why) {
  int in = kitio::openfd(state.inputname, O_RDONLY);  // a directory fails to read
  if (in < 0) {
    // errno is copied at once, before casehint or the message building can change it.
    const int error = errno;
    why->hint = kitio::casehint(state.inputname, error);
    return kitio::fail(why, "Input file could not be opened.",
                       "cannot open '" + state.inputname + "': " + kitio::reason(error));
  }
  if (!readinput(in, state)) {
    // Saved before closefd, which may set errno itself.
    const int error = errno;
    kitio::closefd(in);
    return kitio::fail(why, "Input file could not be read.",
                       "cannot read '" + state.inputname + "': " + kitio::reason(error));
  }
  kitio::closefd(in);  // opened for reading only: nothing is lost
  return true;
}

// Every output file the run's output name asks for.
bool createall(rawprogrun& state, kitio::failure* why) {
  // The name is the same for all types, so it is checked here, once per run, and not in
  // createcalcfile.
  const std::string name = namewarning(state.calcarg);
  if (!name.empty()) state.report->complain(name);
  state.filetypecode = typefromname(state.outputname);
  if (state.filetypecode == 0 && caseonlyextension(state.outputname))
    state.report->complain("warning: the type is taken from '.82p', '.83p' or '.8xp' in exactly that "
                         "case; '" + state.outputname + "' has none, so three files are made");
  if (state.filetypecode != 0)
    return createcalcfile(state, static_cast<calcfile::calctypes>(state.filetypecode), state.outputname,
                          why);
  const struct { calcfile::calctypes type; const char* ending; } all[] = {
      {calcfile::ti82, ".82p"}, {calcfile::ti83, ".83p"}, {calcfile::ti83plus, ".8xp"}};
  for (const auto& t : all) {
    // The first failure ends the run, but files already finished stay: 65517 bytes leave a .82p
    // and a .83p file and then fail on .8xp.
    if (!createcalcfile(state, t.type, state.outputname + t.ending, why)) return false;
  }
  return true;
}

}  // namespace

int run(const std::vector<std::string>& args, const kitio::streams& s) {
  int status = 0;
  if (kitio::answerstandard(args, "rawprog", helptext, s.out, s.err, &status)) return status;
  kitio::reporter report("rawprog", s.out, s.err);
  rawprogrun state;
  state.report = &report;
  // Arguments after the third are ignored. Usage goes out as plain console text with status 1,
  // without a failure record.
  if (args.size() < 3) {
    report.put(usagetext);
    status = 1;
  } else {
    state.inputname = args[0];
    state.outputname = args[1];
    state.calcarg = args[2];
    // The one place a failure is reported: the tool's line, then the
    // system's reason and the hint, if any.
    kitio::failure why;
    // The && keeps createall from running, and so any output from being touched, unless the input
    // was read in full.
    if (loadinput(state, &why) && createall(state, &why))
      report.say("Done.");
    else
      status = report.report(why);
  }
  return report.finish(status);
}

}  // namespace rawprog
