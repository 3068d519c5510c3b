// The pbmplain program on pictures written by the tools people make them
// with: netpbm's pnmtopng, ppmtobmp, ppmtogif and pamtotga, and
// ImageMagick's convert where it is installed.  What each file must give
// is worked out from netpbm's own plain output of the same pixels, not
// from pbmplain.
#include <sstream>

#include <gtest/gtest.h>

#include "pbmplain_test_run.h"
#include "runprog.h"

using pbmplaintest::shell;
using testsupport::show;

namespace {

const std::string head = "P1\r\n# converted by pbmplain\r\n";

// netpbm's plain PNM (P1, P2 or P3, as pnmtoplainpnm writes it) and what
// pbmplain must make of it at a threshold: black where the luminance is
// below it (a PBM's 1 is black as it is).
std::string expected(const std::string& plain, int threshold, bool* grey = nullptr) {
  std::istringstream in(plain);
  std::string magic;
  int width = 0, height = 0, maxval = 1;
  in >> magic >> width >> height;
  if (magic != "P1") in >> maxval;
  const int samples = magic == "P3" ? 3 : 1;
  std::string out = head + std::to_string(width) + " " + std::to_string(height) + "\r\n";
  bool mixed = false;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int v[3] = {0, 0, 0};
      if (magic == "P1") {
        char c;
        in >> c;
        v[0] = c == '1' ? 0 : 1;
      } else {
        for (int k = 0; k < samples; ++k) in >> v[k];
      }
      if (samples == 1) v[1] = v[2] = v[0];
      int rgb[3];
      for (int k = 0; k < 3; ++k) rgb[k] = (v[k] * 255 + maxval / 2) / maxval;
      const int luminance = (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000;
      mixed |= !((rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0) ||
                 (rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 255));
      if (x > 0) out += ' ';
      out += luminance < threshold ? '1' : '0';
    }
    out += "\r\n";
  }
  EXPECT_TRUE(in) << "netpbm's plain output read whole";
  if (grey) *grey = mixed;
  return out;
}

std::string greywarning(const std::string& name, int threshold) {
  return "pbmplain: warning: " + name +
         " is not only black and white: a pixel is black where it is opaque and its luminance is "
         "below " + std::to_string(threshold) + " of 255 (-t N moves the threshold)\r\n";
}

// Every writer of netpbm on the same pictures: black and white, grey,
// colour; each file must give what the plain form of its pixels gives.
TEST(PictureWithNetpbm, EveryFormatGivesThePixels) {
  KIT_REQUIRE_PROGRAM("pnmtopng", "netpbm");
  KIT_REQUIRE_PROGRAM("ppmtobmp", "netpbm");
  KIT_REQUIRE_PROGRAM("ppmtogif", "netpbm");
  KIT_REQUIRE_PROGRAM("pamtotga", "netpbm");
  KIT_REQUIRE_PROGRAM("pnmtoplainpnm", "netpbm");
  struct {
    std::string make;  // writes pic.pnm
    int threshold;
  } pictures[] = {
      {"pbmtext Hi > pic.pnm", 128},
      {"pbmmake -gray 13 5 > pic.pnm", 128},
      {"pgmramp -lr 40 3 > pic.pnm", 128},
      {"pgmramp -diagonal 30 20 > pic.pnm", 90},
      // Red, green, blue, yellow side by side: weighed by Rec. 601.
      {"for c in red green blue yellow; do ppmmake $c 3 2 > $c.ppm; done && "
       "pnmcat -lr red.ppm green.ppm blue.ppm yellow.ppm > pic.pnm",
       128},
      {"pgmramp -lr 255 255 > pic.pnm", 200},
  };
  const std::string writers[] = {"pnmtopng pic.pnm > pic.png", "ppmtobmp pic.pnm > pic.bmp",
                                 "ppmtogif pic.pnm > pic.gif", "pamtotga pic.pnm > pic.tga",
                                 "pnmtoplainpnm pic.pnm > pic.txt"};
  for (const auto& p : pictures) {
    for (const std::string& write : writers) {
      SCOPED_TRACE(p.make + " / " + write);
      const std::string file = write.substr(write.rfind(' ') + 1);
      const std::string t = std::to_string(p.threshold);
      auto r = shell("{ " + p.make + " && " + write + " && pnmtoplainpnm pic.pnm > plain; } 2>/dev/null && \"$0\" -t " + t +
                     " " + file + " > out");
      ASSERT_EQ(r.status, 0) << r.err;
      bool grey = false;
      const std::string want = expected(r.files["plain"], p.threshold, &grey);
      EXPECT_EQ(show(r.files["out"]), show(want));
      EXPECT_EQ(r.err, grey ? greywarning(file, p.threshold) : "");
    }
  }
}

// A clear pixel is white, whatever its colour: a PNG with an alpha mask,
// and a GIF with a transparent colour.
TEST(PictureWithNetpbm, ClearPixelsAreWhite) {
  KIT_REQUIRE_PROGRAM("pnmtopng", "netpbm");
  KIT_REQUIRE_PROGRAM("ppmtogif", "netpbm");
  auto r = shell(
      "pbmmake -black 4 2 > black.pbm && printf 'P2 4 2 255 0 127 128 255 255 128 127 0\\n' > mask.pgm && "
      "pnmtopng -alpha=mask.pgm black.pbm > alpha.png && \"$0\" alpha.png > fromalpha && "
      "printf 'P3 3 1 255 0 0 0 255 0 0 0 0 255\\n' > rgb.ppm && "
      "ppmtogif -transparent=red rgb.ppm > clear.gif 2>/dev/null && \"$0\" clear.gif > fromgif");
  ASSERT_EQ(r.status, 0) << r.err;
  // Opaque from an alpha of 128, half of 255 rounded up.
  EXPECT_EQ(show(r.files["fromalpha"]), show(head + "4 2\r\n0 0 1 1\r\n1 1 0 0\r\n"));
  // The clear red is white; blue (luminance 29) and black are black.
  EXPECT_EQ(show(r.files["fromgif"]), show(head + "3 1\r\n1 0 1\r\n"));
  EXPECT_EQ(r.err, greywarning("alpha.png", 128) + greywarning("clear.gif", 128));
}

// 16-bit samples, and the white background left clear: every PNG netpbm writes for one drawing gives one bitmap.
TEST(PictureWithNetpbm, PngInEveryDepth) {
  KIT_REQUIRE_PROGRAM("pnmtopng", "netpbm");
  KIT_REQUIRE_PROGRAM("pamdepth", "netpbm");
  auto r = shell(
      "pbmtext OK > ok.pbm && pnmtopng ok.pbm > bits.png && pamdepth 65535 ok.pbm 2>/dev/null | pnmtopng -force > deep.png && "
      "pnmtopng -transparent=white ok.pbm > clear.png;"
      " for f in bits deep clear; do \"$0\" $f.png > $f.out || exit 1; done; \"$0\" ok.pbm > ok.out");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* f : {"bits.out", "deep.out", "clear.out"}) EXPECT_EQ(show(r.files[f]), show(r.files["ok.out"])) << f;
}

// An empty IDAT chunk (no pixel data, as a writer may leave one) before
// the first that holds data changes nothing.
TEST(PictureWithNetpbm, EmptyPixelDataChunk) {
  KIT_REQUIRE_PROGRAM("pnmtopng", "netpbm");
  auto made = shell("pbmtext Hi | pnmtopng > hi.png && \"$0\" hi.png > hi.out");
  ASSERT_EQ(made.status, 0) << made.err;
  std::string png = made.files["hi.png"];
  ASSERT_EQ(png.substr(12, 4), "IHDR");
  png.insert(33, std::string("\0\0\0\0IDAT\x35\xAF\x06\x1E", 12));
  auto r = shell("\"$0\" empty.png", {{"empty.png", png}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(show(r.out), show(made.files["hi.out"]));
}

// A palette cut short: a pixel whose index passes its end is black, on
// every run.  netpbm's yellow and white, both white at the threshold, the
// palette then cut to its first colour.
TEST(PictureWithNetpbm, PixelPastThePaletteIsBlack) {
  KIT_REQUIRE_PROGRAM("pnmtopng", "netpbm");
  auto made = shell("ppmmake yellow 2 1 > y.ppm && ppmmake white 2 1 > w.ppm && pnmcat -lr y.ppm w.ppm | pnmtopng > yw.png");
  ASSERT_EQ(made.status, 0) << made.err;
  std::string png = made.files["yw.png"];
  const size_t plte = png.find("PLTE");
  ASSERT_NE(plte, std::string::npos);
  ASSERT_EQ(png.substr(plte - 4, 4), std::string("\0\0\0\6", 4)) << "two colours";
  const bool yellowfirst = png.substr(plte + 4, 3) == std::string("\xFF\xFF\0", 3);
  png.erase(plte + 7, 3);
  png[plte - 1] = 3;
  const std::string row = yellowfirst ? "0 0 1 1" : "1 1 0 0";
  for (int round = 0; round < 2; ++round) {
    auto r = shell("\"$0\" cut.png", {{"cut.png", png}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(show(r.out), show(head + "4 1\r\n" + row + "\r\n"));
  }
}

TEST(PictureWithNetpbm, LargerThanASpriteIsRefused) {
  KIT_REQUIRE_PROGRAM("pnmtopng", "netpbm");
  KIT_REQUIRE_PROGRAM("ppmtobmp", "netpbm");
  auto r = shell(
      "pbmmake 256 1 | pnmtopng > wide.png && pbmmake 1 300 | ppmtobmp > tall.bmp 2>/dev/null && "
      "pbmmake 255 255 | pnmtopng > most.png && \"$0\" most.png > most.out && "
      "{ \"$0\" wide.png > wide.out; echo $?; \"$0\" < tall.bmp > tall.out; echo $?; }");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n1\n");
  EXPECT_EQ(r.files["wide.out"], "");
  EXPECT_EQ(r.files["tall.out"], "");
  EXPECT_EQ(r.files["most.out"].substr(0, head.size() + 9), head + "255 255\r\n");
  const std::string why = " pixels: a sprite can be at most 255 x 255 (its listing holds the width and the height as bytes)\r\n";
  EXPECT_EQ(r.err, "pbmplain: wide.png is 256 x 1" + why + "pbmplain: standard input is 1 x 300" + why);
}

// The road with a drawing from a paint program: the PNG through pbmplain
// into spritegen gives the sprite that the PBM of the same drawing gives.
TEST(PictureWithNetpbm, PngIntoSpritegen) {
  KIT_REQUIRE_PROGRAM("pnmtopng", "netpbm");
  auto r = shell(
      "pbmtext -builtin fixed A > ship.pbm && pnmtopng ship.pbm > ship.png && "
      "\"$0\" ship.png > SHIP.PBM && echo SHIP.PBM | \"$1\" t > png.asm 2>/dev/null && "
      "\"$0\" ship.pbm > SHIP.PBM && echo SHIP.PBM | \"$1\" t > pbm.asm 2>/dev/null");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.files["png.asm"].find("actorSHIP:"), std::string::npos);
  EXPECT_EQ(show(r.files["png.asm"]), show(r.files["pbm.asm"]));
}

// ImageMagick is not part of the kit's set-up: where it is installed, what
// its convert writes is read too.
TEST(PictureWithImageMagick, ConvertOutputGivesThePixels) {
  KIT_REQUIRE_PROGRAM("pnmtoplainpnm", "netpbm");
  auto probe = shell("convert -version 2>/dev/null | head -n 1");
  if (probe.out.find("ImageMagick") == std::string::npos) GTEST_SKIP() << "ImageMagick's convert is not installed";
  for (const char* ext : {"png", "bmp", "gif", "tga"}) {
    SCOPED_TRACE(ext);
    const std::string file = std::string("pic.") + ext;
    auto r = shell("pgmramp -lr 20 2 > pic.pgm && pnmtoplainpnm pic.pgm > plain && convert pic.pgm " + file +
                   " && \"$0\" " + file + " > out");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(show(r.files["out"]), show(expected(r.files["plain"], 128)));
    EXPECT_EQ(r.err, greywarning(file, 128));
  }
}

}  // namespace
