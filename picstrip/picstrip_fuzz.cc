// Fuzz target: picstrip's copy and its argument checks.
//
// A fuzzed file (around the 830-byte picture size and beyond) is stripped
// on a disk in memory under fuzzed names: the output must hold exactly
// the input's bytes at offsets 72 to 827 (as many of them as there are),
// the counts must be the input's length and the output's, and the input
// must stay as it was.  Fuzzed argument lists check the usage statuses, and
// an output that names the input must be refused with the input untouched.
#include <fuzzer/FuzzedDataProvider.h>

#include <sstream>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "picstrip.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int shape = in.ConsumeIntegralInRange<int>(0, 7);
  std::string inname = fuzzsupport::filename(in.ConsumeRandomLengthString(40), 200);
  std::string outname = fuzzsupport::filename(in.ConsumeRandomLengthString(40), 200);
  std::string picture = in.ConsumeRemainingBytesAsString();
  fuzzsupport::inputdisk disk;

  std::ostringstream out, err;
  if (shape == 0) {
    // Argument lists of every length, "?" included.
    std::vector<std::string> args;
    for (std::size_t i = 0; i < picture.size() % 4; ++i) args.push_back(i == 0 && picture.size() % 8 < 4 ? "?" : inname);
    int status;
    {
      kitio::usedisk use(*disk);
      status = picstrip::run(args, kitio::localstreams(out, err));
    }
    if (args.size() == 1 && args[0] == "?") {
      check(status == 0 && err.str().find("ERROR") == std::string::npos, "? shows the usage");
    } else if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
      check(status == 0 && !out.str().empty(), "--help and --version answer");
    } else if (args.size() != 2) {
      check(status == 1 && err.str().find("ERROR - Wrong parameters\r\n\r\n") != std::string::npos, "wrong parameters");
    }
    check(disk->names().empty() || args.size() == 2, "no file touched");
    return 0;
  }
  if (shape == 1) outname = inname;  // the output names the input
  disk->put(inname, picture);
  int status;
  {
    kitio::usedisk use(*disk);
    status = picstrip::run({inname, outname}, kitio::localstreams(out, err));
  }
  check(fuzzsupport::filebytes(*disk, inname) == picture, "input intact");
  if (outname == inname) {
    check(status == 2 && err.str().find("ERROR - Error opening file\r\n\r\n") != std::string::npos, "refused");
    check(disk->names().size() == 1, "nothing else made");
    return 0;
  }
  check(status == 0, "status 0");
  // A TI-83 Plus file has its image two bytes later.
  const std::size_t first = picture.compare(0, 8, "**TI83F*") == 0 ? 74 : 72;
  std::string want = picture.size() > first ? picture.substr(first, 756) : std::string();
  check(fuzzsupport::filebytes(*disk, outname) == want, "offsets 72 to 827, or 74 to 829");
  check(disk->names().size() == 2, "the input and the output, no temporary");
  // A warning only for what is no picture file, and one at most.
  const std::string warning = picstrip::picturewarning(inname, picture.substr(0, picstrip::headsize),
                                                       static_cast<int64_t>(picture.size()));
  // The names are the fuzzer's and may hold the words of a warning
  // themselves: the lines that hold them are left out of the test for none.
  std::string rest = err.str();
  const auto cut = [&rest](const std::string& line) {
    const std::size_t at = rest.find(line);
    if (at == std::string::npos) return false;
    rest.erase(at, line.size());
    return true;
  };
  cut("Stripping " + inname + " to " + outname + "...  please wait\r\n");
  if (!warning.empty()) check(cut("picstrip: " + warning + "\r\n"), "warning");
  check(rest.find("picstrip: warning: ") == std::string::npos, "one warning at most");
  const std::string counts = "Done !\r\nBytes Read    = " + std::to_string(picture.size()) +
                             "\r\nBytes Written = " + std::to_string(want.size()) + "\r\n";
  const std::string& text = err.str();
  check(text.size() >= counts.size() && text.compare(text.size() - counts.size(), counts.size(), counts) == 0,
        "counts");
  check(text.find("Stripping " + inname + " to " + outname + "...  please wait\r\n") != std::string::npos,
        "stripping line");
  return 0;
}
