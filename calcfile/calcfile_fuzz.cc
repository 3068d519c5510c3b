// Fuzz target: buildcalcfile with arbitrary file types, names, comments,
// pad/type/version/flag bytes, program sizes and buffer sizes.
//
// Every call must either refuse (exactly when an argument is out of bounds,
// leaving the buffer untouched) or produce a well-formed container: each
// field checked against an independent reading of the layout, the program
// bytes unchanged and the checksum equal to the byte sum of offsets 55
// through the last program byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "calcfile.h"
#include "fuzzsupport.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

unsigned word(const std::vector<unsigned char>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8);
}

// n program bytes: the fuzz data's body over and over.
FUZZ_MODEL std::vector<unsigned char> repeated(const std::vector<unsigned char>& body, std::size_t n) {
  std::vector<unsigned char> program(n);
  if (body.empty() || n == 0) return program;
  std::size_t done = std::min(body.size(), n);
  std::memcpy(program.data(), body.data(), done);
  // Whole copies of the body so far, doubled each time.
  const std::size_t whole = done - done % body.size();
  for (std::size_t step = whole; done < n; step *= 2) {
    const std::size_t more = std::min(step, n - done);
    std::memcpy(program.data() + done, program.data() + done - step, more);
    done += more;
  }
  return program;
}

// The byte sum of b[first] to b[end - 1], kept to 16 bits.  (Called only
// once the image is known to be h + n + 2 bytes long; left unchecked by
// AddressSanitizer, so that the loop over 64 KB vectorizes.)
FUZZ_MODEL __attribute__((no_sanitize("address"))) unsigned bytesum(const std::vector<unsigned char>& b, std::size_t first, std::size_t end) {
  const unsigned char* p = b.data();  // an instrumented operator[] could not be inlined
  unsigned long sum = 0;
  for (std::size_t i = first; i < end; ++i) sum += p[i];
  return sum & 0xFFFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // 0 is no file type; values outside 0..3 cannot be held by calctypes at all.
  int filetype = in.ConsumeIntegralInRange<int>(0, 3);
  std::string comment = in.ConsumeRandomLengthString(60);
  std::string name = in.ConsumeRandomLengthString(16);
  unsigned char pad = in.ConsumeIntegral<unsigned char>();
  unsigned char typeid_ = in.ConsumeIntegral<unsigned char>();
  unsigned char version = in.ConsumeIntegral<unsigned char>();
  unsigned char flags = in.ConsumeIntegral<unsigned char>();
  // Sizes near the limits matter most: pick n mostly small, now and then
  // close to the 16-bit edge, and now and then a buffer one byte off.  (The
  // large images are checked with memcmp: element-wise loops over 64 KB cost
  // the fuzzer's comparison tracing dearly.)  An input that has run out of
  // bytes reads 0 here, and gets a small n: short inputs are most of the
  // fuzzer's, and each large one costs as much as a hundred small ones.
  std::size_t n = in.ConsumeIntegralInRange<int>(0, 7) != 7
                      ? in.ConsumeIntegralInRange<std::size_t>(0, 300)
                      : in.ConsumeIntegralInRange<std::size_t>(65500, 65530);
  int skew = in.ConsumeIntegralInRange<int>(-8, 8);
  skew = (skew < -2 || skew > 2) ? 0 : skew;
  std::vector<unsigned char> body = in.ConsumeRemainingBytes<unsigned char>();

  bool knowntype = filetype >= 1 && filetype <= 3;
  std::size_t h = filetype == 3 ? 74 : 72;
  std::size_t bufsize = h + n + 2;
  if (skew < 0 && static_cast<std::size_t>(-skew) > bufsize) skew = 0;
  bufsize = static_cast<std::size_t>(static_cast<long>(bufsize) + skew);

  std::vector<unsigned char> image(bufsize, 0);
  const std::vector<unsigned char> program = repeated(body, n);
  if (n > 0 && h < image.size()) std::memcpy(image.data() + h, program.data(), std::min(n, image.size() - h));

  auto type = static_cast<calcfile::calctypes>(filetype);
  std::size_t maxn = filetype == 3 ? 65516 : 65518;
  bool valid = knowntype && skew == 0 && n <= maxn && comment.size() <= 42 && name.size() <= 8;
  // What a refusal must leave (a copy only then: it costs 64 KB a run).
  const std::vector<unsigned char> before = valid ? std::vector<unsigned char>() : image;
  check(calcfile::calctypevalid(filetype) == knowntype);
  if (knowntype) {
    check(calcfile::calcheadersize(type) == h);
    check(calcfile::calcmaxprogram(type) == maxn);
  }

  bool ok = calcfile::buildcalcfile(image, n, {type, comment, pad, typeid_, name, version, flags});
  check(ok == valid);
  if (!ok) {
    check(image == before);
    return 0;
  }

  check(image.size() == h + n + 2);
  const char* sig = filetype == 1 ? "**TI82**" : filetype == 2 ? "**TI83**" : "**TI83F*";
  for (int i = 0; i < 8; ++i) check(image[i] == static_cast<unsigned char>(sig[i]));
  check(image[8] == 0x1A && image[9] == 0x0A && image[10] == 0x00);
  for (std::size_t i = 0; i < 42; ++i)
    check(image[11 + i] == (i < comment.size() ? static_cast<unsigned char>(comment[i]) : pad));
  check(word(image, 53) == h + n - 55);
  check(word(image, 55) == h - 61);
  check(word(image, 57) == n + 2);
  check(image[59] == typeid_);
  for (std::size_t i = 0; i < 8; ++i)
    check(image[60 + i] == (i < name.size() ? static_cast<unsigned char>(name[i]) : 0));
  if (filetype == 3) check(image[68] == version && image[69] == flags);
  check(word(image, h - 4) == n + 2);
  check(word(image, h - 2) == n);
  check(n == 0 || std::memcmp(image.data() + h, program.data(), n) == 0);
  const unsigned sum = bytesum(image, 55, h + n);
  check(word(image, h + n) == sum);
  check(calcfile::calcchecksum(image, 55, h + n) == sum);
  return 0;
}
