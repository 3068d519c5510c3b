// pbmplain's reading of pictures from paint programs: PNG, BMP, GIF (its
// first frame) and TGA through stb_image, PGM and PPM (raw or plain) by
// pbmplain itself, every one made black and white by a threshold.  A PBM
// (P1 or P4) still goes to readpbm, untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "pbmplain.h"

namespace pbmplain {

// A pixel is black when it is opaque (alpha of at least 128) and its
// luminance, 0 to 255 by the weights of Rec. 601, is below the threshold.
constexpr int defaultthreshold = 128;

// The largest width and height of a picture: a sprite listing's size line
// holds both as bytes.
constexpr int32_t largestpicture = 255;

// The kinds of file told apart by their first bytes.
enum class filekind { unknown, plainpbm, rawpbm, plaingreymap, rawgreymap, png, bmp, gif };
filekind kindof(const uint8_t* data, size_t n);

// How a run reads its input: the threshold of "-t N".
struct readoptions {
  int threshold = defaultthreshold;
};

// Takes every "-t N" out of args (a later one wins).  False, with the
// message in problem, when N is missing or not a number from 0 to 255.
bool takeoptions(std::vector<std::string>& args, readoptions& options, std::string& problem);

// Reads the input: a PBM through readpbm, anything else as a picture.
readresult readimage(std::istream& in, bitmap& image, const readoptions& options);

// Reads a picture held in memory (not a PBM: readpbm reads those).
readresult readpicture(const uint8_t* data, size_t size, bitmap& image,
                       const readoptions& options);

}  // namespace pbmplain
