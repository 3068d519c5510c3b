// The kit's outputs meeting in a user's hands, with real tools throughout:
// a program that includes a sprite listing (spritegen) and a compressed
// data listing (nibpak) is assembled with binutils-z80, the image is wrapped
// by pkgobj and by rawprog, and libtifiles must find exactly the assembled
// image in each calculator file.
#include <gtest/gtest.h>

#include "toolchain.h"

using testsupport::run;
using testsupport::show;
using toolchain::assemble;
using toolchain::rewritebinary;
using toolchain::bytes;
using toolchain::hexpairs;
using toolchain::le16;
using toolchain::tifcheck;

TEST(Workflow, AssembledProgramWithListingsWrappedAndReadByTheLinkLibrary) {
  REQUIRE_ASSEMBLER();
  REQUIRE_TIFCHECK();
  for (const char* tool : {"spritegen", "nibpak", "pkgobj", "rawprog"}) REQUIRE_KIT_PROGRAM(tool);

  auto sprite = run("spritegen", {"t"}, "BALL.PBM\n",
                    {{"BALL.PBM", "P1\n# ball\n8 3\n0 1 1 1 1 1 1 0\n1 1 1 1 1 1 1 1\n0 1 1 1 1 1 1 0\n"}});
  ASSERT_EQ(sprite.status, 0) << sprite.err;
  std::string level;
  for (int i = 0; i < 64; ++i) level += static_cast<char>("ABAC"[i % 4]);
  auto packed = run("nibpak", {"-b", "level.dat", "level.asm"}, "", {{"level.dat", level}});
  ASSERT_EQ(packed.status, 0) << packed.err;

  // The program: a few instructions that use the labels, then both listings
  // as included text.
  const std::string program =
      "start:\r\n"
      "  ld hl,actorBALL\r\n"
      "  ld de,NIBPAKlevel_datPASSES\r\n"
      "  ret\r\n" +
      sprite.out + packed.files["level.asm"];
  auto a = assemble(rewritebinary(program));
  ASSERT_TRUE(a.ok) << a.messages;
  // ld hl,nn is 21 nn nn; ld de,nn is 11 nn nn; ret is C9: 7 bytes of code.
  const unsigned ball = a.labels["actorBALL"];
  const unsigned passes = a.labels["NIBPAKlevel_datPASSES"];
  EXPECT_EQ(ball, 7u);
  EXPECT_EQ(a.bytes.substr(0, 7), bytes({0x21, static_cast<int>(ball), 0, 0x11,
                                         static_cast<int>(passes), static_cast<int>(passes >> 8),
                                         0xC9}));
  EXPECT_EQ(a.bytes.substr(ball, 7), bytes({0, 8, 1, 3, 0x7E, 0xFF, 0x7E}));
  EXPECT_EQ(a.bytes.substr(passes + 1), packed.files["nibpak.bin"]);

  // pkgobj: GAME.OBJ is the assembled image.
  auto p = run("pkgobj", {"game"}, {}, {{"GAME.OBJ", a.bytes}});
  ASSERT_EQ(p.status, 0) << p.out;
  auto pi = tifcheck("GAME.82P", p.files["GAME.82P"]);
  EXPECT_EQ(pi.status, 0) << pi.err;
  EXPECT_EQ(pi.fields["data"],
            hexpairs(le16(static_cast<unsigned>(a.bytes.size() + 3)) + bytes({0xD9, 0x00, 0x20}) +
                     a.bytes));
  // rawprog: all three file types.
  auto r = run("rawprog", {"game.bin", "game", "GAME"}, {}, {{"game.bin", a.bytes}});
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* file : {"game.82p", "game.83p", "game.8xp"}) {
    auto ri = tifcheck(file, r.files[file]);
    EXPECT_EQ(ri.status, 0) << file << ": " << ri.err;
    EXPECT_EQ(ri.fields["data"], hexpairs(le16(static_cast<unsigned>(a.bytes.size())) + a.bytes))
        << file;
  }
}
