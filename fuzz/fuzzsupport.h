// Small helpers shared by the kit's fuzz targets: a disk in memory for
// targets that run a tool's core on files, and a check that turns a broken
// property into a crash the fuzzer records.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "kitio.h"

// For a target's own working-out of what a result must be (a reference
// sort, a byte sum over 64 KB): no coverage feedback, which it does not
// need, and above all no tracing of its loops' comparisons, which would
// otherwise take most of each run.  Never inlined, or the caller's
// instrumentation would cover it again.
#define FUZZ_MODEL __attribute__((no_sanitize("coverage"), noinline))

namespace fuzzsupport {

// A broken property: abort, so libFuzzer keeps the input as a crash.
inline void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "property broken: %s\n", what);
    abort();
  }
}

// The target's one memory disk, emptied (files, faults, counts) for each
// input; a run uses it for as long as a kitio::usedisk of it lives:
//   kitio::memorydisk& disk = fuzzsupport::freshdisk();
//   disk.put("input.bin", bytes);
//   { kitio::usedisk use(disk); status = tool::run(...); }
inline kitio::memorydisk& freshdisk() {
  static kitio::memorydisk* const disk = new kitio::memorydisk;  // kept to the end
  disk->clear();
  return *disk;
}

// The target's memory disk for one input: freshdisk() when the input
// starts, and emptied again when the input ends, so that an input leaves
// no block allocated behind it (libFuzzer runs an input a second time, and
// then looks for leaks, whenever it ends with more blocks allocated than
// freed):
//   fuzzsupport::inputdisk disk;
//   disk->put("input.bin", bytes);
//   { kitio::usedisk use(*disk); status = tool::run(...); }
class inputdisk {
 public:
  inputdisk() : disk_(freshdisk()) {}
  ~inputdisk() { disk_.clear(); }
  inputdisk(const inputdisk&) = delete;
  inputdisk& operator=(const inputdisk&) = delete;
  kitio::memorydisk& operator*() const { return disk_; }
  kitio::memorydisk* operator->() const { return &disk_; }

 private:
  kitio::memorydisk& disk_;
};

// s begins (ends) with the given text.  By hand, for a target's checks of
// an output: a string's own compare is a memcmp, which libFuzzer's hook
// would take for a comparison of the input's.
inline bool startswith(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k)
    if (s[k] != prefix[k]) return false;
  return true;
}

inline bool endswith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && startswith(s.substr(s.size() - suffix.size()), suffix);
}

// A stream's text, in a string kept for the whole process and emptied for
// each input (a console or a listing of megabytes in fresh memory for every
// input cost more than the run).  It takes at most `limit` bytes and then
// refuses more, as a full disk would.  The string is given room once, for
// the limit or 4 MB, whichever is less:
//   static std::string kept;
//   fuzzsupport::keptbuf buf(kept);
//   std::ostream out(&buf);  // ... buf.text()
class keptbuf : public std::streambuf {
 public:
  explicit keptbuf(std::string& storage, std::size_t limit = std::string::npos)
      : text_(storage), limit_(limit) {
    const std::size_t room = std::min<std::size_t>(limit, std::size_t{4} << 20);
    if (text_.capacity() < room) text_.reserve(room);
    text_.clear();
  }
  const std::string& text() const { return text_; }
  bool full() const { return full_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (static_cast<std::size_t>(n) > limit_ - text_.size()) {
      full_ = true;
      return 0;
    }
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::string& text_;
  std::size_t limit_;
  bool full_ = false;
};

// The bytes of a file that must be on the disk: a missing one is a broken
// property.
inline std::string filebytes(const kitio::memorydisk& disk, const std::string& name) {
  std::string bytes;
  if (!disk.get(name, &bytes)) {
    fprintf(stderr, "property broken: no file '%s' on the disk\n", name.c_str());
    abort();
  }
  return bytes;
}

// A fuzzed name made usable as one file name on the disk's root: no
// "/", no NUL, not empty, not "." or "..", cut to maxlen bytes.  Every other
// byte (0x80 to 0xFF, control characters, blanks) stays.
inline std::string filename(std::string name, std::size_t maxlen) {
  std::string r;
  for (char c : name)
    if (c != '/' && c != '\0') r += c;
  if (r.size() > maxlen) r.resize(maxlen);
  if (r.empty() || r == "." || r == "..") r = "f" + r;
  return r;
}

}  // namespace fuzzsupport
