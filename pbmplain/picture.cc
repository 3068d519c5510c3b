#include "picture.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <streambuf>
#include <vector>

// stb_image (Debian's libstb-dev), built here with only the formats
// pbmplain reads through it (PGM and PPM are read below: stb_image takes
// 16-bit samples in the machine's byte order, not netpbm's), from memory
// only: nothing of it opens a file by name or uses stdio.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_NO_SIMD
#define STBI_NO_FAILURE_STRINGS
// A BMP or TGA cut short leaves part of stb_image's pixel buffer unwritten:
// zeroed memory makes those pixels the same on every run.
#define STBI_MALLOC(size) calloc(1, size)
#define STBI_REALLOC(p, size) realloc(p, size)
#define STBI_FREE(p) free(p)
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_TGA
#include <stb_image.h>

namespace pbmplain {

namespace {

const char* const notapicture =
    "is not a picture pbmplain can read: PNG, BMP, GIF, TGA, PBM, PGM, PPM";

// The bytes read to see what the input is, and then the rest of it: the
// input again from its start, for a reader that wants all of it.
class replaybuf : public std::streambuf {
 public:
  replaybuf(std::string head, std::streambuf* rest)
      : head_(std::move(head)), rest_(rest), buf_(65536) {
    setg(head_.data(), head_.data(), head_.data() + head_.size());
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // What the rest has at hand, or, when it has nothing, what its next
    // read brings; a failing read throws through here as from the rest
    // itself, and the stream reading this buffer records it.
    std::streamsize n = rest_->in_avail();
    if (n <= 0) {
      if (traits_type::eq_int_type(rest_->sgetc(), traits_type::eof())) return traits_type::eof();
      n = std::max<std::streamsize>(rest_->in_avail(), 1);
    }
    n = rest_->sgetn(buf_.data(), std::min<std::streamsize>(n, static_cast<std::streamsize>(buf_.size())));
    if (n <= 0) return traits_type::eof();
    setg(buf_.data(), buf_.data(), buf_.data() + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string head_;
  std::streambuf* rest_;
  std::vector<char> buf_;
};

bool starts(const uint8_t* data, size_t n, const char* sig, size_t len) {
  return n >= len && std::equal(sig, sig + len, reinterpret_cast<const char*>(data));
}

const char* kindname(filekind k) {
  switch (k) {
    case filekind::png: return "PNG";
    case filekind::bmp: return "BMP";
    case filekind::gif: return "GIF";
    case filekind::rawgreymap: return "PGM or PPM";
    case filekind::plaingreymap: return "plain PGM or PPM";
    default: return "picture";
  }
}

bool iswhite(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A PGM or PPM as netpbm reads it: the magic, the width, the height and
// the largest sample value (1 to 65535), every number after white space or
// comments; then, plain (P2, P3), one number per sample, or, raw (P5, P6),
// after one white space byte, one byte per sample, or two (most
// significant first) when the largest value passes 255.
class plainreader {
 public:
  plainreader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  // The next number; false when there is none (or it passes `largest`).
  bool number(uint32_t largest, uint32_t& value) {
    for (;;) {
      while (p_ < end_ && iswhite(*p_)) ++p_;
      if (p_ < end_ && *p_ == '#') {
        while (p_ < end_ && *p_ != '\n' && *p_ != '\r') ++p_;
        continue;
      }
      break;
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    uint64_t v = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(*p_ - '0'), uint64_t{largest} + 1);
      ++p_;
    }
    if (p_ < end_ && !iswhite(*p_) && *p_ != '#') return false;
    value = static_cast<uint32_t>(v);
    return v <= largest;
  }
  // The one white space byte after a raw header.
  bool skipone() {
    if (p_ == end_ || !iswhite(*p_)) return false;
    ++p_;
    return true;
  }
  // A raw sample of one or two bytes.
  bool sample(bool wide, uint32_t& value) {
    const size_t need = wide ? 2 : 1;
    if (static_cast<size_t>(end_ - p_) < need) return false;
    value = wide ? static_cast<uint32_t>(p_[0]) << 8 | p_[1] : p_[0];
    p_ += need;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

std::string sizeproblem(uint32_t width, uint32_t height) {
  return "is " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels: a sprite can be at most " + std::to_string(largestpicture) + " x " +
         std::to_string(largestpicture) + " (its listing holds the width and the height as bytes)";
}

readresult failed(const std::string& why) {
  readresult r;
  r.problem = why;
  return r;
}

// The pixels, four bytes each (red, green, blue, alpha), made black and
// white; a picture holding anything but opaque black, opaque white and
// clear pixels gets the warning that names the threshold.
// The fuzz build leaves this per-pixel loop out of its coverage tracing:
// its comparisons are of decoded pixels against the threshold, which steer
// nothing the fuzzer could learn from the file's bytes.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
readresult tobitmap(const uint8_t* rgba, int32_t width, int32_t height, int threshold,
                    bitmap& image) {
  image = bitmap();
  image.width = width;
  image.height = height;
  image.bits.assign(image.rowbytes() * static_cast<size_t>(height), 0);
  bool mixed = false;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* p = rgba + 4 * (static_cast<size_t>(y) * static_cast<size_t>(width) +
                                     static_cast<size_t>(x));
      const unsigned r = p[0], g = p[1], b = p[2], a = p[3];
      // Rec. 601 luminance, rounded: 0.299 R + 0.587 G + 0.114 B.
      const unsigned luminance = (299 * r + 587 * g + 114 * b + 500) / 1000;
      if (a >= 128 && static_cast<int>(luminance) < threshold)
        image.bits[static_cast<size_t>(y) * image.rowbytes() + static_cast<size_t>(x) / 8] |=
            static_cast<uint8_t>(0x80 >> (x % 8));
      const bool plain = a == 0 || (a == 255 && ((r == 0 && g == 0 && b == 0) ||
                                                 (r == 255 && g == 255 && b == 255)));
      mixed |= !plain;
    }
  }
  readresult res;
  res.ok = true;
  if (mixed)
    res.warning = "is not only black and white: a pixel is black where it is opaque and its "
                  "luminance is below " + std::to_string(threshold) +
                  " of 255 (-t N moves the threshold)";
  return res;
}

readresult readnetpbm(const uint8_t* data, size_t size, int threshold, bitmap& image) {
  plainreader in(data + 2, size - 2);
  const bool colour = data[1] == '3' || data[1] == '6';
  const bool raw = data[1] == '5' || data[1] == '6';
  const std::string what = raw ? "is a PGM or PPM" : "is a plain PGM or PPM";
  uint32_t width = 0, height = 0, maxval = 0;
  if (!in.number(UINT32_MAX - 1, width) || !in.number(UINT32_MAX - 1, height) || width < 1 ||
      height < 1)
    return failed(what + " that gives no width and height");
  if (width > static_cast<uint32_t>(largestpicture) ||
      height > static_cast<uint32_t>(largestpicture))
    return failed(sizeproblem(width, height));
  if (!in.number(65535, maxval) || maxval < 1 || (raw && !in.skipone()))
    return failed(what + " that gives no largest value from 1 to 65535");
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    uint8_t rgb[3];
    for (int k = 0; k < (colour ? 3 : 1); ++k) {
      uint32_t v = 0;
      if (raw ? !in.sample(maxval > 255, v) || v > maxval : !in.number(maxval, v))
        return failed(what + " that ends, or holds a value above " + std::to_string(maxval) +
                      ", before its last pixel");
      rgb[k] = static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
    }
    if (!colour) rgb[1] = rgb[2] = rgb[0];
    std::copy(rgb, rgb + 3, rgba.begin() + static_cast<std::ptrdiff_t>(4 * i));
    rgba[4 * i + 3] = 255;
  }
  return tobitmap(rgba.data(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                  threshold, image);
}

// The count pixels of stb_image's channels (grey, grey and alpha, red green
// blue, or with alpha too) as red, green, blue and alpha.  Left out of the
// fuzz build's coverage tracing as tobitmap is: a loop over decoded pixels.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void torgba(const stbi_uc* pixels, size_t count, int channels, std::vector<uint8_t>& rgba) {
  rgba.resize(count * 4);
  const bool grey = channels < 3;
  const size_t step = static_cast<size_t>(channels);
  for (size_t i = 0; i < count; ++i) {
    const stbi_uc* p = pixels + i * step;
    uint8_t* q = rgba.data() + 4 * i;
    q[0] = p[0];
    q[1] = grey ? p[0] : p[1];
    q[2] = grey ? p[0] : p[2];
    q[3] = channels == 2 ? p[1] : channels == 4 ? p[3] : 255;
  }
}

// A little-endian field; bytes past the end of the file count as 0, as
// stb_image reads them.
uint32_t le(const std::vector<uint8_t>& d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    const size_t k = at + static_cast<size_t>(i);
    v = v << 8 | (k < d.size() ? d[k] : 0);
  }
  return v;
}

// A BMP with a palette, given to stb_image with its palette filled up to
// 256 entries (black ones added after its own): stb_image takes a pixel
// whose index passes the palette's end from a table it never filled, so a
// damaged file would give other pixels on every run.  The entries a
// pixel can name are the file's own, and nothing else changes.  False for
// a palette that ends before it begins, which stb_image would take as one
// it never filled.
bool fillpalette(std::vector<uint8_t>& d) {
  const uint32_t offset = le(d, 10, 4), hsz = le(d, 14, 4);
  if (hsz != 12 && hsz != 40 && hsz != 56 && hsz != 108 && hsz != 124) return true;
  const uint32_t bpp = le(d, hsz == 12 ? 24 : 28, 2);
  if (bpp != 1 && bpp != 4 && bpp != 8) return true;
  // The palette's length as stb_image works it out, the offset a signed
  // 32-bit number.
  const size_t entry = hsz == 12 ? 3 : 4;
  const int64_t span = static_cast<int64_t>(static_cast<int32_t>(offset)) - 14 - (hsz == 12 ? 24 : hsz);
  if (span < static_cast<int64_t>(entry)) return false;
  if (span >= static_cast<int64_t>(256 * entry)) return true;
  const size_t entries = static_cast<size_t>(span) / entry;
  const size_t add = (256 - entries) * entry;
  const size_t at = std::min(d.size(), static_cast<size_t>(14 + hsz + entries * entry));
  d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), add, 0);
  const uint32_t moved = offset + static_cast<uint32_t>(add);
  for (int i = 0; i < 4; ++i) d[10 + static_cast<size_t>(i)] = static_cast<uint8_t>(moved >> (8 * i));
  return true;
}

// A PNG given to stb_image without its empty IDAT chunks, which hold no
// pixel data (for one that comes first, stb_image copies nothing into a
// buffer it has not made yet: a null pointer given to memcpy), and with
// its palette filled up to 256 entries with black ones (stb_image takes a
// pixel whose index passes the palette's end from a table it never
// filled).  False when a chunk claims more bytes than the file has left:
// stb_image would make room for all of them (up to 2 GB) before it found
// them missing.  Both hold for the last chunk too, whose checksum (or
// more) the file may have lost: its length and type are all stb_image
// reads of it.
bool preparepng(std::vector<uint8_t>& d) {
  size_t at = 8;
  while (d.size() - at >= 8) {
    const uint32_t length = static_cast<uint32_t>(d[at]) << 24 | static_cast<uint32_t>(d[at + 1]) << 16 |
                            static_cast<uint32_t>(d[at + 2]) << 8 | d[at + 3];
    if (length == 0 && std::equal(d.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                  d.begin() + static_cast<std::ptrdiff_t>(at + 8), "IDAT")) {
      d.erase(d.begin() + static_cast<std::ptrdiff_t>(at),
              d.begin() + static_cast<std::ptrdiff_t>(std::min(at + 12, d.size())));
      continue;
    }
    if (d.size() - at < 12) return length <= d.size() - at - 8;
    if (length > d.size() - at - 12) return false;
    if (length > 0 && length < 768 && length % 3 == 0 &&
        std::equal(d.begin() + static_cast<std::ptrdiff_t>(at + 4),
                   d.begin() + static_cast<std::ptrdiff_t>(at + 8), "PLTE")) {
      d.insert(d.begin() + static_cast<std::ptrdiff_t>(at + 8 + length), 768 - length, 0);
      d[at] = 0;
      d[at + 1] = 0;
      d[at + 2] = 768 >> 8;
      d[at + 3] = 768 & 0xFF;
      at += 12 + 768;
      continue;
    }
    at += 12 + length;
  }
  return true;
}

// stb_image's reading of the pixels, freed at the end of the scope.
struct stbpixels {
  stbi_uc* data = nullptr;
  ~stbpixels() { stbi_image_free(data); }
};

}  // namespace

filekind kindof(const uint8_t* data, size_t n) {
  if (starts(data, n, "\x89PNG\r\n\x1A\n", 8)) return filekind::png;
  if (starts(data, n, "GIF87a", 6) || starts(data, n, "GIF89a", 6)) return filekind::gif;
  if (starts(data, n, "BM", 2)) return filekind::bmp;
  if (starts(data, n, "P1", 2)) return filekind::plainpbm;
  if (starts(data, n, "P4", 2)) return filekind::rawpbm;
  if (starts(data, n, "P2", 2) || starts(data, n, "P3", 2)) return filekind::plaingreymap;
  if (starts(data, n, "P5", 2) || starts(data, n, "P6", 2)) return filekind::rawgreymap;
  return filekind::unknown;
}

bool takeoptions(std::vector<std::string>& args, readoptions& options, std::string& problem) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "-t") {
      rest.push_back(args[i]);
      continue;
    }
    if (i + 1 == args.size()) {
      problem = "-t needs a threshold from 0 to 255";
      return false;
    }
    const std::string& n = args[++i];
    int value = 0;
    for (char c : n) value = c >= '0' && c <= '9' ? std::min(value * 10 + (c - '0'), 256) : 256;
    if (n.empty() || value > 255) {
      problem = "-t takes a threshold from 0 to 255, not '" + n + "'";
      return false;
    }
    options.threshold = value;
  }
  args = std::move(rest);
  return true;
}

readresult readpicture(const uint8_t* data, size_t size, bitmap& image,
                       const readoptions& options) {
  image = bitmap();
  const filekind kind = kindof(data, size);
  if (kind == filekind::plaingreymap || kind == filekind::rawgreymap)
    return readnetpbm(data, size, options.threshold, image);
  if (size > static_cast<size_t>(INT_MAX))
    return failed("is larger than any picture pbmplain can read (2 GB)");
  const int n = static_cast<int>(size);
  int width = 0, height = 0, channels = 0;
  // The size is known before any pixel is decoded: a picture too large for
  // a sprite costs no memory.
  if (!stbi_info_from_memory(data, n, &width, &height, &channels)) {
    if (kind == filekind::unknown) return failed(notapicture);
    return failed(std::string("is a ") + kindname(kind) +
                  " file that is damaged or in a form pbmplain cannot read");
  }
  if (width < 1 || height < 1)
    return failed(std::string("is a ") + kindname(kind) +
                  " file that is damaged or in a form pbmplain cannot read");
  if (width > largestpicture || height > largestpicture)
    return failed(sizeproblem(static_cast<uint32_t>(width), static_cast<uint32_t>(height)));
  // The picture's own channels, made red, green, blue and alpha here:
  // stb_image's own change of channels reads past its buffer for 16-bit
  // PGM and PPM samples.
  stbpixels pixels;
  int w = 0, h = 0;
  if (kind == filekind::bmp || kind == filekind::png) {
    std::vector<uint8_t> filled(data, data + size);
    if (kind == filekind::png ? !preparepng(filled) : !fillpalette(filled))
      return failed(std::string("is a ") + kindname(kind) +
                    " file that is damaged or in a form pbmplain cannot read");
    if (filled.size() > static_cast<size_t>(INT_MAX))
      return failed("is larger than any picture pbmplain can read (2 GB)");
    pixels.data = stbi_load_from_memory(filled.data(), static_cast<int>(filled.size()), &w, &h,
                                        &channels, 0);
  } else {
    pixels.data = stbi_load_from_memory(data, n, &w, &h, &channels, 0);
  }
  if (!pixels.data || w != width || h != height || channels < 1 || channels > 4)
    return failed(std::string("is a ") + kindname(kind) +
                  " file that is damaged or in a form pbmplain cannot read");
  std::vector<uint8_t> rgba;
  torgba(pixels.data, static_cast<size_t>(w) * static_cast<size_t>(h), channels, rgba);
  return tobitmap(rgba.data(), w, h, options.threshold, image);
}

readresult readimage(std::istream& in, bitmap& image, const readoptions& options) {
  // The first two bytes tell a PBM from anything else.
  // A failed read is told by its error number, taken at once: errno is the
  // failed read's only until the next call.
  const auto readerror = [] {
    readresult r;
    r.error = errno != 0 ? errno : EIO;
    return r;
  };
  errno = 0;
  std::string head;
  for (int i = 0; i < 2; ++i) {
    const std::istream::int_type c = in.get();
    if (std::istream::traits_type::eq_int_type(c, std::istream::traits_type::eof())) break;
    head += std::istream::traits_type::to_char_type(c);
  }
  image = bitmap();
  if (in.bad()) return readerror();  // a read error: no problem text
  in.clear();
  replaybuf replay(head, in.rdbuf());
  std::istream again(&replay);
  const filekind kind = kindof(reinterpret_cast<const uint8_t*>(head.data()), head.size());
  if (kind == filekind::plainpbm || kind == filekind::rawpbm) return readpbm(again, image);

  // Anything else is read whole, into memory; the first 64 KB are enough
  // to refuse what no reader takes, or a picture too large, at once.
  std::vector<uint8_t> data;
  constexpr size_t chunk = 65536;
  const std::unique_ptr<char[]> block(new char[chunk]);  // not zero-filled, for every read
  bool looked = false;
  for (;;) {
    const size_t had = data.size();
    if (had > static_cast<size_t>(INT_MAX))
      return failed("is larger than any picture pbmplain can read (2 GB)");
    errno = 0;
    again.read(block.get(), static_cast<std::streamsize>(chunk));
    data.insert(data.end(), block.get(), block.get() + again.gcount());
    if (again.bad()) return readerror();
    if (!again) break;
    if (!looked) {
      looked = true;
      const filekind k = kindof(data.data(), data.size());
      int w = 0, h = 0, c = 0;
      const bool known = stbi_info_from_memory(data.data(), static_cast<int>(data.size()), &w, &h, &c);
      if (!known && k == filekind::unknown) return failed(notapicture);
      if (known && (w > largestpicture || h > largestpicture))
        return failed(sizeproblem(static_cast<uint32_t>(w), static_cast<uint32_t>(h)));
    }
  }
  return readpicture(data.data(), data.size(), image, options);
}

}  // namespace pbmplain
