// Fuzz target: sndpack's word reading, name rules and conversion.
//
// A fuzzed typed line gives the word and the two names; the names are
// checked against the rules, then a fuzzed WAV stored under the input name
// is converted on a disk in memory, on a console that is a terminal or
// not.  The listing must be byte for byte the one worked out here from the
// samples; a refused listing name (one that would be the input) must leave
// the input untouched and no listing; on a terminal the last progress text
// must be "packcount-1 Bytes of packcount finished...".
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzzsupport.h"
#include "sndpack.h"
#include "sndpack_test_reference.h"

using fuzzsupport::check;

namespace {

class stringconsole : public sndpack::console {
 public:
  explicit stringconsole(bool tty) : tty_(tty) {}
  bool terminal() const override { return tty_; }
  bool write(std::string_view text) override {
    text_.append(text.data(), text.size());
    return true;
  }
  const std::string& text() const { return text_; }

 private:
  bool tty_;
  std::string text_;
};

bool isspacec(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string typed = in.ConsumeRandomLengthString(300);
  const bool tty = in.ConsumeBool();
  std::string wav = in.ConsumeRemainingBytesAsString();

  // The word: leading white space skipped, then up to the next white space.
  std::istringstream line(typed);
  bool toolong = false;
  std::string word = sndpack::readword(line, toolong);
  check(!toolong, "a word of at most 300 bytes is kept");
  std::size_t from = 0;
  while (from < typed.size() && isspacec(typed[from])) ++from;
  std::size_t to = from;
  while (to < typed.size() && !isspacec(typed[to])) ++to;
  check(word == typed.substr(from, to - from), "one white-space delimited word");

  // The name rules, on the raw word.
  sndpack::sndstate st;
  sndpack::formnames(word, st);
  if (word.find('.') == std::string::npos) {
    check(st.wavname == word + ".WAV" && st.asmname == word + ".ASM", "names without a dot");
  } else {
    check(st.wavname == word, "input name is the word");
    if (word.size() >= 4) check(st.asmname == word.substr(0, word.size() - 4) + ".ASM", "last four replaced");
    check(st.asmname.size() >= 4 && st.asmname.compare(st.asmname.size() - 4, 4, ".ASM") == 0, "ends .ASM");
  }

  // A conversion, with the word made into one file name on the disk.
  sndpack::sndstate run;
  sndpack::formnames(fuzzsupport::filename(word, 200), run);
  if (run.wavname.size() > 255 || run.asmname.size() > 255) return 0;
  fuzzsupport::inputdisk disk;
  disk->put(run.wavname, wav);
  stringconsole out(tty);
  std::ostringstream err;
  int status;
  {
    kitio::usedisk use(*disk);
    status = sndpack::convertfile(run, out, err);
  }
  check(fuzzsupport::filebytes(*disk, run.wavname) == wav, "input intact");
  if (run.asmname == run.wavname) {
    check(status == 1 && out.text() == "Unable to open output file!\r\n", "listing that is the input: refused");
    check(disk->names().size() == 1, "listing that is the input: nothing made");
    return 0;
  }
  check(status == 0, "a regular file always converts");
  // Standard error holds the header warning and the rate note, when there
  // are, and nothing else.
  const std::string warning = sndpack::formatwarning(std::string_view(wav).substr(0, 512), run.wavname);
  const std::string note = sndpack::ratenote(std::string_view(wav).substr(0, 512), run.wavname);
  check(warning.empty() || note.empty(), "a warning or a note, not both");
  check(err.str() == (warning.empty() ? "" : "sndpack: " + warning + "\r\n") + (note.empty() ? "" : "sndpack: " + note + "\r\n"),
        "only the format warning or the rate note");
  check(disk->names().size() == 2, "input and listing only");
  const std::string want = sndtest::modellisting(run.wavname, wav);
  check(fuzzsupport::filebytes(*disk, run.asmname) == want, "listing bytes");
  check(sndpack::makelisting(run.wavname, wav) == want, "makelisting");
  if (!tty || run.packcount == 0) {
    check(out.text().empty(), "no progress text off a terminal or without samples");
  } else {
    const std::string last = std::to_string(run.packcount - 1) + " Bytes of " +
                             std::to_string(run.packcount) + " finished...";
    std::size_t at = out.text().rfind(" Bytes of ");
    check(at != std::string::npos, "progress text");
    std::size_t start = out.text().rfind(sndpack::home, at);
    check(start != std::string::npos, "progress text at row 1");
    start += std::string(sndpack::home).size();
    check(out.text().compare(start, last.size(), last) == 0, "last progress text");
  }
  return 0;
}
