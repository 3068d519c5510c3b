// Fuzz target: whole nibpak runs in process, with a fuzzed option word, a
// fuzzed answer at the v prompt and fuzzed data, on a disk in memory.
//
// "--help" and "--version" only answer, making no file.  Any other run
// ends with 255 exactly when the word holds a letter outside the table
// (the letters before it in effect, but no file made: a failed run leaves
// neither the listing nor nibpak.bin); otherwise with 0 and a listing file
// whose bytes, decoded as many times as its pass count says in the type
// the word chose, give back the input's first 5120 bytes, and whose bytes
// nibpak.bin repeats when b was given; the input stays as it was and no
// temporary is left.
// Every console line ends with CR LF, the listing file's with LF.
#include <fuzzer/FuzzedDataProvider.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzsupport.h"
#include "nibpak.h"

using fuzzsupport::check;

#include "nibpak_test_decoder.h"

namespace {

int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  check(c >= 'A' && c <= 'F', "upper-case hexadecimal digit");
  return c - 'A' + 10;
}

bool crlfonly(const std::string& text) {
  for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
    if (i == 0 || text[i - 1] != '\r') return false;
  return true;
}

// The pass count and the listed bytes, read back from a listing.
void readlisting(const std::string& listing, int& passes, std::vector<uint8_t>& listed) {
  for (std::size_t at = 0; at < listing.size();) {
    std::size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    const std::string_view line(listing.data() + at, end - at);
    if (passes < 0 && fuzzsupport::startswith(line, "  .db ")) {
      passes = std::stoi(std::string(line.substr(6)));
    } else if (fuzzsupport::startswith(line, "  .db  $")) {
      for (std::size_t k = 7; k + 2 < line.size() && line[k] == '$'; k += 5)
        listed.push_back(static_cast<uint8_t>(hexdigit(line[k + 1]) * 16 + hexdigit(line[k + 2])));
    }
    at = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string flags = "-" + in.ConsumeRandomLengthString(12);
  std::string answer = in.ConsumeRandomLengthString(150);
  std::string input = in.ConsumeRemainingBytesAsString();
  fuzzsupport::inputdisk disk;
  disk->put("in.bin", input);

  // What the word asks for, letter by letter, up to a bad one.
  int type = 2;
  bool raw = false, bad = false, single = false;
  for (char typed : flags) {
    char c = (typed >= 'A' && typed <= 'Z') ? static_cast<char>(typed - 'A' + 'a') : typed;
    if (c == '1' || c == '2' || c == '3') type = c - '1';
    else if (c == 'b') raw = true;
    else if (c == 's') single = true;
    else if (c != '-' && c != 'd' && c != 'f' && c != 'v') {
      bad = true;
      break;
    }
  }

  std::istringstream typedin(answer + "\n");
  static std::string keptout, kepterr;  // the console, kept from input to input
  fuzzsupport::keptbuf outbuf(keptout), errbuf(kepterr);
  std::ostream out(&outbuf), err(&errbuf);
  int status;
  {
    kitio::usedisk use(*disk);
    status = nibpak::run({flags, "in.bin", "out.lst"}, kitio::localstreams(typedin, out, err));
  }
  const std::string& outtext = outbuf.text();
  const std::string& errtext = errbuf.text();
  check(fuzzsupport::filebytes(*disk, "in.bin") == input, "input intact");
  check(crlfonly(outtext) && crlfonly(errtext), "console lines end with CR LF");
  // "--help" and "--version" as the whole first argument only answer.
  if (flags == "--help" || flags == "--version") {
    check(status == 0 && !outtext.empty(), "--help and --version answer");
    check(disk->names() == std::vector<std::string>{"in.bin"}, "--help and --version make no file");
    return 0;
  }
  // A run that fails leaves no nibpak.bin: it is made only when all went well.
  check(disk->exists("nibpak.bin") == (raw && !bad), "nibpak.bin exactly with b");
  // Nothing else is left: no temporary of either output.
  for (const std::string& name : disk->names())
    check(name == "in.bin" || name == "out.lst" || name == "nibpak.bin", "no temporary or stray file left");
  if (bad) {
    check(status == 255, "a bad letter: status 255");
    check(errtext.find("Unknown option") != std::string::npos, "a bad letter: message");
    check(!disk->exists("out.lst"), "a bad letter: no listing");
    return 0;
  }
  check(status == 0, "status 0");

  // The listed bytes and the pass count, read back from the listing.
  const std::string listing = fuzzsupport::filebytes(*disk, "out.lst");
  check(listing.find('\r') == std::string::npos, "listing file ends lines with LF");
  int passes = -1;
  std::vector<uint8_t> listed;
  readlisting(listing, passes, listed);
  check(passes >= 0 && (!single || passes <= 1), "pass count");
  if (raw) {
    check(fuzzsupport::filebytes(*disk, "nibpak.bin") == std::string(listed.begin(), listed.end()), "nibpak.bin");
  }
  std::vector<uint8_t> bytes = listed;
  for (int p = 0; p < passes; ++p) {
    nibdecode::result decoded = nibdecode::decode(bytes, type);
    check(decoded.ok, "every listed pass decodes");
    bytes = decoded.data;
  }
  std::string first = input.substr(0, 5120);
  check(std::string(bytes.begin(), bytes.end()) == first, "every pass decodes back to the input");
  return 0;
}
