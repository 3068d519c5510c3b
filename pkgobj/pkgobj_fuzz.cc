// Fuzz target: pkgobj's name handling and a whole run in process.
//
// upcase and calcnamefrom are checked against their rules for arbitrary
// bytes (backslashes, 0x80 to 0xFF, control characters); then a run
// packages a fuzzed object file (sizes at the 65515 limit included) under
// a fuzzed argument on a disk in memory.  The run either writes a
// well-formed, correctly checksummed program file and "Data written to",
// or refuses: status 2 with no program file when the object file is
// missing, status 1 with no program file when it is too large.  The
// arguments --help and --version only answer.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "pkgobj.h"

using fuzzsupport::check;

namespace {

// The sum of file[from, to) as a 16-bit word.  The check's own loop has
// nothing to steer the fuzzer by: left out of the coverage tracing, which
// would cost more than the whole run for an object at the size limit.
__attribute__((no_sanitize("coverage"), noinline)) std::size_t bytesum(const std::string& file, std::size_t from,
                                                              std::size_t to) {
  unsigned long sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<unsigned char>(file[i]);
  return sum & 0xFFFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string arg = in.ConsumeRandomLengthString(300);
  int mode = in.ConsumeIntegralInRange<int>(0, 15);
  std::string object = in.ConsumeRemainingBytesAsString();

  std::string upper = pkgobj::upcase(arg);
  check(upper.size() == arg.size(), "upcase keeps the length");
  for (std::size_t i = 0; i < arg.size(); ++i) {
    char c = arg[i];
    check(upper[i] == ((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c), "upcase bytes");
  }
  std::string name = pkgobj::calcnamefrom(upper);
  std::size_t cut = upper.rfind('\\');
  std::string after = cut == std::string::npos ? upper : upper.substr(cut + 1);
  check(name == after.substr(0, 8), "variable name after the last backslash, 8 bytes");

  // A whole run.  The argument becomes one file name on the disk; mode 0 leaves the object file missing, mode 1 stores it under
  // the name as typed (so a lower-case letter makes it missing too), mode 2
  // makes it 65515 or 65516 bytes long.
  fuzzsupport::inputdisk disk;
  std::string base = fuzzsupport::filename(arg, 240);
  std::string upbase = pkgobj::upcase(base);
  if (mode == 2) {
    std::size_t n = 65515 + (object.empty() ? 0 : static_cast<unsigned char>(object[0]) % 2);
    // (doubled, not appended a copy at a time: a byte of object would take
    // 65515 appends)
    std::string big = object.empty() ? std::string(1, '\x76') : object;
    while (big.size() < n) big += big;
    big.resize(n);
    object = big;
  }
  if (mode != 0) disk->put((mode == 1 ? base : upbase) + ".OBJ", object);
  bool present = disk->exists(upbase + ".OBJ");
  const std::vector<std::string> before = disk->names();
  std::ostringstream console;
  std::ostringstream reasons;
  int status;
  {
    kitio::usedisk use(*disk);
    status = pkgobj::run({base}, kitio::localstreams(console, reasons));
  }
  const std::string said = console.str();
  const std::string prog = upbase + ".82P";

  if (base == "--help" || base == "--version") {
    check(status == 0 && disk->names() == before, "--help and --version answer, nothing written");
    return 0;
  }

  if (!present) {
    check(status == 2, "missing object: status 2");
    check(said == "ERROR: couldn't open " + upbase + ".OBJ\r\n", "missing object: message");
    check(disk->names() == before, "missing object: no program file");
    return 0;
  }
  check(fuzzsupport::filebytes(*disk, upbase + ".OBJ") == object, "object file intact");
  if (object.size() > 65515) {
    check(status == 1 && disk->names() == before, "too large: refused, nothing written");
    return 0;
  }
  check(status == 0, "status 0");
  check(said == "Data written to " + prog + "\r\n", "success line");
  std::string file = fuzzsupport::filebytes(*disk, prog);
  std::vector<std::string> made = before;
  made.push_back(prog);
  std::sort(made.begin(), made.end());
  check(disk->names() == made, "the program file added, no temporary");
  std::size_t s = object.size();
  check(file.size() == 77 + s, "file size");
  auto word = [&](std::size_t at) -> std::size_t {
    return static_cast<unsigned char>(file[at]) | (static_cast<unsigned char>(file[at + 1]) << 8);
  };
  check(word(53) == s + 20 && word(57) == s + 5 && word(68) == s + 5 && word(70) == s + 3, "lengths");
  std::string field = pkgobj::calcnamefrom(upbase);
  field.resize(8, '\0');
  check(file.compare(60, 8, field) == 0, "variable name field");
  check(file.compare(75, s, object) == 0, "object bytes");
  check(word(75 + s) == bytesum(file, 55, 75 + s), "checksum");
  return 0;
}
