// Fuzz target: rawprog's name handling and a whole run in process.
//
// typefromname and calcnamefromarg are checked against their rules for
// arbitrary bytes; then a run wraps a fuzzed input (sizes near the 65516 and
// 65518 limits included) under a fuzzed output name and calculator name in
// a disk in memory.  A run either ends with "Done." and status 0 and
// every file it announced holds the input unchanged, or fails with status 1
// and leaves no file of the failing type behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzzsupport.h"
#include "rawprog.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string outname = in.ConsumeRandomLengthString(300);
  std::string calcarg = in.ConsumeRandomLengthString(40);
  // Class 0, near the limits, when a byte asks for it: an input the names
  // used up gets an ordinary (empty) program rather than 64 KB each time.
  int sizeclass = in.remaining_bytes() > 0 ? in.ConsumeIntegralInRange<int>(0, 15) : 1;
  std::string content = in.ConsumeRemainingBytesAsString();

  // The pure name rules, on the raw fuzzed bytes.
  int code = 0;
  if (outname.find(".82p") != std::string::npos) code = 1;
  if (outname.find(".83p") != std::string::npos) code = 2;
  if (outname.find(".8xp") != std::string::npos) code = 3;
  check(rawprog::typefromname(outname) == code, "typefromname");
  std::string calcname = rawprog::calcnamefromarg(calcarg);
  check(calcname.size() == std::min<std::size_t>(calcarg.size(), 8), "calc name length");
  for (std::size_t i = 0; i < calcname.size(); ++i) {
    char want = (i == 0 && calcarg[0] == '-') ? static_cast<char>(0xDC) : calcarg[i];
    check(calcname[i] == want, "calc name bytes");
  }

  // A whole run on a disk in memory.
  fuzzsupport::inputdisk memory;
  kitio::memorydisk& disk = *memory;
  if (sizeclass == 0) {
    // Near the limits: 65514 to 65521 bytes, the content repeated.
    std::size_t n = 65514 + (content.empty() ? 0 : static_cast<unsigned char>(content[0]) % 8);
    // (doubled, not appended a copy at a time: a byte of content would
    // take 65514 appends)
    std::string big = content.empty() ? std::string(1, 'x') : content;
    while (big.size() < n) big += big;
    big.resize(n);
    content = std::move(big);
  }
  disk.put("input.bin", content);
  std::string out = fuzzsupport::filename(outname, 300);
  if (out.rfind("input.bin", 0) == 0) out = "o" + out;  // keep the input apart
  std::ostringstream console, reasons;
  int status;
  {
    kitio::usedisk use(disk);
    status = rawprog::run({"input.bin", out, calcarg}, kitio::localstreams(console, reasons));
  }
  const std::string said = console.str();

  std::string file;
  check(disk.get("input.bin", &file) && file == content, "input intact");
  int type = rawprog::typefromname(out);
  std::vector<std::pair<std::string, int>> files;
  if (type == 0) {
    files = {{out + ".82p", 1}, {out + ".83p", 2}, {out + ".8xp", 3}};
  } else {
    files = {{out, type}};
  }
  bool done = said.size() >= 7 && said.compare(said.size() - 7, 7, "Done.\r\n") == 0;
  check(status == 0 || status == 1, "status 0 or 1");
  check(done == (status == 0), "Done. exactly on success");
  bool failed = false;
  for (const auto& [name, t] : files) {
    std::size_t h = t == 3 ? 74 : 72;
    std::size_t limit = t == 3 ? 65516 : 65518;
    bool announced = said.find("Creating " + name + " (") != std::string::npos;
    if (failed) {
      check(!announced && !disk.exists(name), "no file after a failure");
      continue;
    }
    check(announced, "Creating line");
    bool fits = content.size() <= limit && name.size() <= 255;
    if (!fits) {
      check(status == 1 && !disk.exists(name), "refused file not created");
      failed = true;
      continue;
    }
    check(disk.get(name, &file), "announced file made");
    check(file.size() == h + content.size() + 2, "file size");
    check(file.compare(h, content.size(), content) == 0, "program bytes unchanged");
    check(file.compare(60, calcname.size(), calcname) == 0, "variable name");
  }
  check(failed == (status != 0), "status follows the files");
  // Nothing else is left: the input, the files made, no temporary.
  for (const std::string& name : disk.names()) {
    bool known = name == "input.bin";
    for (const auto& f : files) known = known || name == f.first;
    check(known, "no temporary or stray file left");
  }
  return 0;
}
