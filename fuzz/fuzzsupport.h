// Small helpers shared by the kit's fuzz targets: a disk in memory for
// targets that run a tool's core on files, and a check that turns a broken
// property into a crash the fuzzer records.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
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
