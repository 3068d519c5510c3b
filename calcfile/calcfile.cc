#include "calcfile.h"

#include <cstring>

namespace calcfile {

namespace {

void putword(std::vector<unsigned char>& image, std::size_t offset, std::size_t value) {
  image[offset] = static_cast<unsigned char>(value & 0xFF);
  image[offset + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

}  // namespace

// A word at a time: a program near the 65516-byte limit is summed three
// times in a run that makes every type, and byte by byte under the
// sanitizers (each byte's address checked) that took most of such a run.
// The loops have no branch worth steering a fuzzer by, so the fuzz build
// leaves them out of its coverage tracing (which traced every one of those
// checks as a comparison).  The sanitizers still check every read.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
std::uint16_t calcchecksum(const std::vector<unsigned char>& buffer, std::size_t first,
                           std::size_t end) {
  if (end > buffer.size()) end = buffer.size();
  std::uint32_t sum = 0;
  std::size_t i = first;
  if (i < end) {
    const unsigned char* const bytes = buffer.data();
    // Eight bytes at a time, added in pairs within the word (no lane can
    // carry into the next), then the rest one by one.
    for (; end - i >= 8; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      word = (word & 0x00FF00FF00FF00FFULL) + ((word >> 8) & 0x00FF00FF00FF00FFULL);
      word = (word & 0x0000FFFF0000FFFFULL) + ((word >> 16) & 0x0000FFFF0000FFFFULL);
      sum += static_cast<std::uint32_t>(word) + static_cast<std::uint32_t>(word >> 32);
    }
    for (; i < end; ++i) sum += bytes[i];
  }
  return static_cast<std::uint16_t>(sum & 0xFFFF);
}

bool buildcalcfile(std::vector<unsigned char>& image, std::size_t n, const calcvariable& var) {
  const calctypes filetype = var.filetype;
  const std::string& comment = var.comment;
  const std::string& name = var.name;
  if (!calctypevalid(filetype)) return false;
  if (n > calcmaxprogram(filetype)) return false;
  if (comment.size() > calccommentmax || name.size() > calcnamemax) return false;
  const std::size_t h = calcheadersize(filetype);
  if (image.size() != h + n + 2) return false;

  // 1. Signature and tail: the TI-82's, offset 5 becoming '3' for the
  // TI-83 and offsets 5 and 6 "3F" for the TI-83 Plus.
  for (std::size_t i = 0; i < calcsignaturesize; ++i)
    image[calcsignatureoffset + i] = calcsignature82[i];
  if (filetype != ti82) image[calcsignatureoffset + 5] = '3';
  if (filetype == ti83plus) image[calcsignatureoffset + 6] = 'F';

  // 2. Comment, filled up to 42 bytes with the pad byte.
  for (std::size_t i = 0; i < calccommentmax; ++i)
    image[calccommentoffset + i] =
        i < comment.size() ? static_cast<unsigned char>(comment[i]) : var.pad;

  // 3. Data length.
  putword(image, calcdatalengthoffset, h + n - calcfileheadersize);
  // 4. Entry header length (11 or 13); its high byte stays 0.
  image[calcentryheaderoffset] = static_cast<unsigned char>(
      filetype == ti83plus ? calcentryheaderlengthplus : calcentryheaderlength);
  // 5. Variable length.
  putword(image, calcvariablelengthoffset, n + 2);
  // 6. Type id.
  image[calctypeidoffset] = var.typeid_;
  // 7. Variable name; the rest of the 8 bytes stays 0x00.
  for (std::size_t i = 0; i < name.size(); ++i)
    image[calcnameoffset + i] = static_cast<unsigned char>(name[i]);
  // 8. Version and flags, TI-83 Plus only.
  if (filetype == ti83plus) {
    image[calcversionoffset] = var.version;
    image[calcflagsoffset] = var.flags;
  }
  // 9. Variable length again, then the program length.
  putword(image, h - 4, n + 2);
  putword(image, h - 2, n);
  // 10. Checksum, last of all.
  putword(image, h + n, calcchecksum(image, calcfileheadersize, h + n));
  return true;
}

}  // namespace calcfile
