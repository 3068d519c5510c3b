// Fuzz target: pbmplain's reading of pictures (PNG, BMP, GIF, TGA, PGM,
// PPM), which hands outside bytes to stb_image.
//
// The first two bytes are two thresholds, the rest is the file.  Whatever
// the bytes:
// - the read either refuses with a reason, or gives a bitmap of 1 to 255
//   pixels a side whose padding bits are clear, which written out and read
//   back as a PBM is the same bitmap;
// - the input read as a stream gives what it gives read from memory;
// - a higher threshold leaves every black pixel black.
#include <sstream>
#include <string>

#include "fuzzsupport.h"
#include "picture.h"

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  pbmplain::readoptions low, high;
  low.threshold = std::min(data[0], data[1]);
  high.threshold = std::max(data[0], data[1]);
  const uint8_t* file = data + 2;
  const size_t n = size - 2;
  const pbmplain::filekind kind = pbmplain::kindof(file, n);
  if (kind == pbmplain::filekind::plainpbm || kind == pbmplain::filekind::rawpbm) return 0;

  pbmplain::bitmap image;
  const pbmplain::readresult r = pbmplain::readpicture(file, n, image, low);
  std::istringstream in(std::string(reinterpret_cast<const char*>(file), n));
  pbmplain::bitmap streamed;
  const pbmplain::readresult s = pbmplain::readimage(in, streamed, low);
  check(s.ok == r.ok && s.problem == r.problem && s.warning == r.warning,
        "the stream gives what memory gives");
  if (!r.ok) {
    check(!r.problem.empty(), "a refusal has a reason");
    return 0;
  }
  check(streamed.width == image.width && streamed.height == image.height &&
            streamed.bits == image.bits,
        "the same pixels from the stream");
  check(image.width >= 1 && image.width <= pbmplain::largestpicture && image.height >= 1 &&
            image.height <= pbmplain::largestpicture,
        "a sprite's size");
  check(image.bits.size() == image.rowbytes() * static_cast<size_t>(image.height), "whole rows");
  const int pad = (8 - image.width % 8) % 8;
  for (int32_t y = 0; y < image.height; ++y)
    check((image.bits[(static_cast<size_t>(y) + 1) * image.rowbytes() - 1] & ((1 << pad) - 1)) == 0,
          "padding bits clear");

  std::ostringstream out;
  check(pbmplain::writeplain(image, out), "written");
  std::istringstream back(out.str());
  pbmplain::bitmap again;
  const pbmplain::readresult b = pbmplain::readpbm(back, again);
  check(b.ok && !b.more && again.bits == image.bits && again.width == image.width &&
            again.height == image.height,
        "read back as the same bitmap");

  pbmplain::bitmap darker;
  const pbmplain::readresult h = pbmplain::readpicture(file, n, darker, high);
  check(h.ok && darker.bits.size() == image.bits.size(), "read again at the higher threshold");
  for (size_t i = 0; i < image.bits.size(); ++i)
    check((image.bits[i] & ~darker.bits[i]) == 0, "black stays black at a higher threshold");
  return 0;
}
