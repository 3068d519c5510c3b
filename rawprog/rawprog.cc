#include "rawprog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <new>

namespace rawprog {

const char* const rawprogcomment = "File created with rawprog";

namespace {

const char* const usagetext =
    "Usage: rawprog <input-file> <output-file> <calc-file>\r\n"
    "<input-file> - Raw binary file.\r\n"
    "<output-file> - Full filename (the type is inferred from the extension).\r\n"
    "                If you do not provide a known extension, all types of files\r\n"
    "                will be created by adding each ending (82p, 83p, 8xp).\r\n"
    "<calc-file> - The name of the file on the calculator.\r\n";

// Largest input any of the three file types can hold.
const std::size_t inputmax = calcfile::calcmaxprogram(calcfile::ti82);

// Console line; the stream's state is checked once at the end of the run.
void say(rawprogrun& run, const std::string& text) { *run.out << text << "\r\n"; }

// Reads the whole input, a regular file or a pipe alike, up to one byte
// past inputmax.  False when the stream reports a read error.
bool readinput(std::istream& in, rawprogrun& run) {
  run.input.resize(inputmax + 1);
  in.read(reinterpret_cast<char*>(run.input.data()), static_cast<std::streamsize>(inputmax + 1));
  run.input.resize(static_cast<std::size_t>(in.gcount()));
  return !in.bad();
}

// Removes what a failed write left behind, but only a regular file: a
// symbolic link or a device stays as it was.
void removehalfwritten(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(name.c_str());
}

}  // namespace

int typefromname(const std::string& name) {
  int code = 0;
  if (name.find(".82p") != std::string::npos) code = calcfile::ti82;
  if (name.find(".83p") != std::string::npos) code = calcfile::ti83;
  if (name.find(".8xp") != std::string::npos) code = calcfile::ti83plus;
  return code;
}

std::string calcnamefromarg(const std::string& arg) {
  std::string name = arg.substr(0, calcfile::calcnamemax);
  if (!name.empty() && name[0] == '-') name[0] = static_cast<char>(0xDC);
  return name;
}

int createcalcfile(rawprogrun& run, calcfile::calctypes filetype,
                   const std::string& outputname) {
  const std::string calcname = calcnamefromarg(run.calcarg);
  say(run, "Creating " + outputname + " (" + calcname + ")");

  const std::size_t limit = calcfile::calcmaxprogram(filetype);
  if (run.input.size() > limit) {
    say(run, "Input file is too long for " + outputname + " (more than " +
                 std::to_string(limit) + " bytes).");
    return 1;
  }
  const std::size_t n = run.input.size();
  const unsigned h = calcfile::calcheadersize(filetype);

  std::vector<unsigned char> image;
  try {
    image.assign(h + n + 2, 0);
  } catch (const std::bad_alloc&) {
    say(run, "Not enough memory.");
    return 1;
  }
  std::copy(run.input.begin(), run.input.end(), image.begin() + h);
  if (!calcfile::buildcalcfile(image, n, filetype, rawprogcomment, rawprogpad, rawprogtypeid,
                               calcname, rawprogversion, rawprogflags)) {
    // Not reached: every argument was checked above.
    say(run, "Output file " + outputname + " could not be built.");
    return 1;
  }

  // Created (or truncated) only now, after the input has been read in full.
  std::ofstream file(outputname, std::ios::binary | std::ios::trunc);
  if (!file.is_open()) {
    say(run, "Output file " + outputname + " could not be created.");
    return 1;
  }
  file.write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  file.close();
  if (!file) {
    removehalfwritten(outputname);
    say(run, "Output file " + outputname + " could not be written.");
    return 1;
  }
  return 0;
}

int rawprogmain(const std::vector<std::string>& args, std::ostream& out) {
  rawprogrun run;
  run.out = &out;
  int status = 0;
  if (args.size() < 3) {
    out << usagetext;
    status = 1;
  } else {
    run.inputname = args[0];
    run.outputname = args[1];
    run.calcarg = args[2];
    std::ifstream in(run.inputname, std::ios::binary);
    if (!in.is_open()) {
      say(run, "Input file could not be opened.");
      status = 1;
    } else if (!readinput(in, run)) {
      say(run, "Input file could not be read.");
      status = 1;
    } else {
      in.close();
      run.filetypecode = typefromname(run.outputname);
      if (run.filetypecode == 0) {
        const struct { calcfile::calctypes type; const char* ending; } all[] = {
            {calcfile::ti82, ".82p"}, {calcfile::ti83, ".83p"}, {calcfile::ti83plus, ".8xp"}};
        for (const auto& t : all) {
          status = createcalcfile(run, t.type, run.outputname + t.ending);
          if (status != 0) break;
        }
      } else {
        status = createcalcfile(run, static_cast<calcfile::calctypes>(run.filetypecode),
                                run.outputname);
      }
      if (status == 0) say(run, "Done.");
    }
  }
  out.flush();
  if (!out && status == 0) status = 1;  // the console failed: never report success
  return status;
}

}  // namespace rawprog
