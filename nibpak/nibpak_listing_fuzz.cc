// Fuzz target: the data name rule and the listing writer.
//
// An arbitrary name (0x80 to 0xFF, control characters, any length) is
// reduced as the driver reduces it, and arbitrary data (up to the 10240
// bytes of the buffers) is listed, to a binary listing file (LF) or to the
// console (CR LF), with option b's raw file, on a disk in memory, now and
// then.  The listing is
// read back: its labels, its pass line, its .db lines (eight bytes to a
// line, giving back exactly the data), its total, and the raw file's bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "nibpak.h"

using fuzzsupport::check;

namespace {

std::vector<std::string> lines(const std::string& text, const std::string& end) {
  std::vector<std::string> r;
  std::size_t at = 0, next;
  while ((next = text.find(end, at)) != std::string::npos) {
    r.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  check(at == text.size(), "listing ends with a line end");
  return r;
}

int hexdigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  check(false, "upper-case hexadecimal digit");
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string name = in.ConsumeRandomLengthString(300);
  const bool console = in.ConsumeBool();
  const bool raw = in.ConsumeBool();
  const int mode = in.ConsumeIntegralInRange<int>(0, 2);
  const int16_t passes = in.ConsumeIntegralInRange<int16_t>(0, 20);
  const int16_t infilelen = in.ConsumeIntegralInRange<int16_t>(0, nibpak::maxinput);
  std::vector<uint8_t> bytes = in.ConsumeRemainingBytes<uint8_t>();
  if (bytes.size() > static_cast<std::size_t>(nibpak::bufsize)) bytes.resize(nibpak::bufsize);

  const std::string typed = name;
  nibpak::reducename(name);
  check(name.size() == typed.size(), "reduced name keeps its length");
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(typed[i]);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    check(name[i] == (keep ? typed[i] : '_'), "letters and digits stay, the rest is _");
  }

  std::ostringstream out, err, listing;
  nibpak::console con(&out, &err, nullptr);
  nibpak::listingfacts facts;
  facts.cmpmode = static_cast<nibpak::cmpmodes>(mode);
  facts.cmppasses = passes;
  facts.infilelen = infilelen;
  // The raw file goes to a disk in memory.
  fuzzsupport::inputdisk disk;
  std::unique_ptr<nibpak::runoutput> binfile;
  if (raw) {
    kitio::usedisk use(*disk);
    binfile = std::make_unique<nibpak::runoutput>();
    check(binfile->file.open("nibpak.bin", nullptr), "raw file opened");
  }
  nibpak::textout file(&listing, console);
  const int16_t datalen = static_cast<int16_t>(bytes.size());
  nibpak::writeoutput(file, con, name, bytes.data(), datalen, facts);
  check(file.flush(), "listing written");
  if (raw) {
    kitio::usedisk use(*disk);
    nibpak::writeraw(binfile->text, bytes.data(), datalen);
    check(binfile->text.flush() && binfile->file.commit(nullptr), "raw file written");
    binfile.reset();
    std::string got = fuzzsupport::filebytes(*disk, "nibpak.bin");
    check(got == std::string(bytes.begin(), bytes.end()), "raw file holds exactly the data");
    check(disk->names().size() == 1, "no temporary left beside nibpak.bin");
  }

  std::vector<std::string> l = lines(listing.str(), console ? "\r\n" : "\n");
  if (!console) check(listing.str().find('\r') == std::string::npos, "binary listing: LF only");
  check(l.size() >= 8, "listing head");
  check(l[0] == "NIBPAK" + name + "PASSES: ;;NIBPAK data stream", "pass-count label");
  check(l[1] == "  .db " + std::to_string(passes) + " ;;number of passes of compressor.", "pass line");
  check(l[2] == "NIBPAK" + name + ": ;;NIBPAK data stream", "data label");
  check(l[3] == std::string(";;Compression type is ") + nibpak::cmpmodestrs[mode] + ".", "type line");
  check(l[7] == ";;The rest is compressed data.", "comment before the data");
  std::size_t at = 8;
  std::vector<uint8_t> listed;
  // "  .db  $XX, $XX, ...": two blanks, .db, two blanks, then the bytes.
  while (at < l.size() && l[at].rfind("  .db ", 0) == 0) {
    const std::string& row = l[at];
    check(row.rfind("  .db  $", 0) == 0, "data line start");
    std::size_t k = 7, inrow = 0;
    for (;;) {
      check(k + 3 <= row.size() && row[k] == '$', "byte as $XX");
      listed.push_back(static_cast<uint8_t>(hexdigit(row[k + 1]) * 16 + hexdigit(row[k + 2])));
      ++inrow;
      k += 3;
      if (k == row.size()) break;
      check(row.compare(k, 2, ", ") == 0, "bytes separated by a comma and a blank");
      k += 2;
    }
    check(inrow <= 8, "eight bytes to a line");
    ++at;
  }
  check(listed == bytes, "listed bytes are the data");
  // One line end after the data: an empty line when the last row was full.
  if (bytes.empty() || bytes.size() % 8 == 0) {
    check(at < l.size() && l[at].empty(), "empty line after a full last row");
    ++at;
  }
  check(at < l.size() && l[at] == ";;Total data written was " + std::to_string(bytes.size() + 3) + " bytes.",
        "total line");
  check(l.back() == ";;end of NIBPAK" + name + " data stream.", "end line");
  return 0;
}
