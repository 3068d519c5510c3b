// End-to-end tests of the rawprog program.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "calcfile.h"
#include "kitio.h"
#include "rawprog.h"
#include "runprog.h"

using testsupport::crlf;
using testsupport::run;
using testsupport::progjob;
using testsupport::show;

// The runs that need no real disk run rawprog::run in this process.
KIT_RUNS_IN_MEMORY(rawprog);

namespace {

// A second copy of the text on purpose of comparison: the one in rawprog.cc is local to that file,
// so a change there has to be made here too.
const std::string usage = crlf(
    "Usage: rawprog <input-file> <output-file> <calc-file>\n"
    "<input-file> - Raw binary file.\n"
    "<output-file> - Full filename (the type is inferred from the extension).\n"
    "                If you do not provide a known extension, all types of files\n"
    "                will be created by adding each ending (82p, 83p, 8xp).\n"
    "<calc-file> - The name of the file on the calculator.\n");

// The 53 bytes every rawprog file starts with, for a signature.
std::string header53(const std::string& signature) {
  // The signature has 8 bytes, then come 3, the 25 letters and blanks of the comment and 17 zero
  // bytes of padding: 8 + 3 + 25 + 17 = 53. The length 3 is given because the literal ends in a
  // zero byte that would otherwise be lost.
  return signature + std::string("\x1A\x0A\x00", 3) + "File created with rawprog" +
         std::string(17, '\0');
}

// The file rawprog must write, built independently through calcfile.
std::string image(calcfile::calctypes type, const std::string& program, const std::string& name) {
  const unsigned h = calcfile::calcheadersize(type);
  std::vector<unsigned char> img(h + program.size() + 2, 0);
  std::copy(program.begin(), program.end(), img.begin() + h);
  // The type id 6, version 1 and flags 0 are literals here, not taken from rawprogvariable, so a
  // changed value there makes the comparisons fail. Both sides use buildcalcfile, however, so its
  // own layout is checked only by the tests that spell out bytes. EXPECT is used because ASSERT
  // cannot stand in a function that returns a value.
  EXPECT_TRUE(calcfile::buildcalcfile(img, program.size(),
                                      {type, "File created with rawprog", 0, 6, name, 1, 0}));
  return std::string(img.begin(), img.end());
}

// Takes the name as stored, not as typed: for "-GAME" the line carries the raw byte 0xDC, since
// createcalcfile prints it without the <$DC> form that the warnings use.
std::string creating(const std::string& file, const std::string& name) {
  return "Creating " + file + " (" + name + ")\r\n";
}

}  // namespace

TEST(RawprogE2E, UsageWithFewerThanThreeArguments) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"in.bin"}, {"in.bin", "out.82p"}}) {
    // The input does exist, so the missing arguments are the only reason left for status 1.
    auto r = run("rawprog", args, {}, {{"in.bin", "\xC9"}});
    EXPECT_EQ(r.out, usage) << show(r.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files.size(), 1u);  // only the input
  }
}

TEST(RawprogE2E, MissingInputTouchesNothing) {
  // The output is there beforehand with known content, which shows that a failed open ends the run
  // before an old file is replaced.
  auto r = run("rawprog", {"missing.bin", "out.82p", "A"}, {}, {{"out.82p", "keep"}});
  EXPECT_EQ(r.out, "Input file could not be opened.\r\n");
  EXPECT_EQ(r.err, "rawprog: cannot open 'missing.bin': No such file or directory\r\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files.at("out.82p"), "keep");
}

TEST(RawprogE2E, InputThatCannotBeReadCreatesNothing) {
  progjob job;
  job.program = "rawprog";
  job.args = {"dir", "out", "A"};
  // Opening a directory for reading succeeds and only the read fails, so this reaches the second
  // error in loadinput and not the first. It needs a real directory, hence a job with a setup step
  // in place of the in-memory run.
  job.setup = [](const std::string& d) { mkdir((d + "/dir").c_str(), 0755); };
  auto r = run(job);
  EXPECT_EQ(r.out, "Input file could not be read.\r\n");
  EXPECT_EQ(r.err, "rawprog: cannot read 'dir': Is a directory\r\n");
  EXPECT_EQ(r.status, 1);
  // The directory itself is not counted among the files.
  EXPECT_TRUE(r.files.empty());
}

// --help and --version only as the sole argument; otherwise they are
// ordinary arguments (a file named --help).
TEST(RawprogE2E, HelpAndVersion) {
  auto help = run("rawprog", {"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the start, so this is a "begins with" test. helptext
  // ends its lines with a bare newline, while the console is expected to show CR LF.
  EXPECT_EQ(help.out.rfind("Usage: rawprog input-file output-file calc-name\r\n", 0), 0u)
      << show(help.out);
  EXPECT_NE(help.out.find(testsupport::systemtext("See rawprog(1).\r\n", "rawprog")), std::string::npos)
      << show(help.out);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.files.empty());
  auto version = run("rawprog", {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("rawprog (calckit) ") + kitio::version() + "\r\n");
  // With three arguments "--help" is taken as the input name, and as no such file exists the run
  // fails on opening it.
  auto asfile = run("rawprog", {"--help", "o.82p", "A"});
  EXPECT_EQ(asfile.out, "Input file could not be opened.\r\n");
  EXPECT_EQ(asfile.status, 1);
}

// The worked example bytes, written out in full: name A, program 0xC9.
TEST(RawprogE2E, ThreeFilesInOrderWithWorkedExampleBytes) {
  // Input and output share the name "prog.bin", which has no known ending; the three endings are
  // added to it, so the input file stays as it was and four files are there at the end.
  auto r = run("rawprog", {"prog.bin", "prog.bin", "A"}, {}, {{"prog.bin", "\xC9"}});
  EXPECT_EQ(r.out, creating("prog.bin.82p", "A") + creating("prog.bin.83p", "A") +
                       creating("prog.bin.8xp", "A") + "Done.\r\n")
      << show(r.out);
  EXPECT_EQ(r.status, 0);
  // A lone $C9 is no program Asm( runs on the TI-83 Plus: a warning, and
  // the same bytes.
  EXPECT_EQ(r.err, "rawprog: warning: the program in 'prog.bin.8xp' begins with $C9 alone, not $BB,$6D: the TI-83 "
                   "Plus runs with Asm( only a program that begins with those two bytes (.db $BB,$6D first in "
                   "its source)\r\n");
  // The length 22 is passed because the literal holds zero bytes. The first word, 0x12 = 18,
  // counts the bytes between itself and the last word. That last word, 0x0122 = 290, is the sum of
  // those 18 bytes: 11 + 3 + 6 + 65 + 3 + 1 + 201. A change to the program or name has to be
  // carried into both words.
  const std::string from53(
      "\x12\x00\x0B\x00\x03\x00\x06\x41\x00\x00\x00\x00\x00\x00\x00\x03\x00\x01\x00\xC9\x22\x01",
      22);
  // The TI-82 and TI-83 files differ only in the signature; everything from byte 53 on is shared.
  EXPECT_EQ(r.files.at("prog.bin.82p"), header53("**TI82**") + from53);
  EXPECT_EQ(r.files.at("prog.bin.83p"), header53("**TI83**") + from53);
  // The TI-83 Plus file has two more bytes, 01 00, for version and flags. The first word therefore
  // grows from 18 to 20 and the second from 0x0B to 0x0D, and the checksum rises by 2 + 1 from
  // 0x0122 to 0x0125.
  EXPECT_EQ(r.files.at("prog.bin.8xp"),
            header53("**TI83F*") +
                std::string("\x14\x00\x0D\x00\x03\x00\x06\x41\x00\x00\x00\x00\x00\x00\x00\x01"
                            "\x00\x03\x00\x01\x00\xC9\x25\x01",
                            24));
  EXPECT_EQ(r.files.size(), 4u);
}

TEST(RawprogE2E, TypeFollowsTheOutputName) {
  struct testcase {
    std::string output;
    // The files expected, in the order in which they are created, because the console text is put
    // together from this list.
    std::vector<std::pair<std::string, calcfile::calctypes>> made;
    std::string err = "";
  };
  auto warning = [](const std::string& name) {
    return "rawprog: warning: the type is taken from '.82p', '.83p' or '.8xp' in exactly that "
           "case; '" + name + "' has none, so three files are made\r\n";
  };
  // Covers an ending at the end of the name, an ending in the middle, two endings at once, where
  // the order of tests in typefromname decides and not the position, and endings in capitals.
  // "prog.8XP" is not recognised, so it gets all three endings and a warning, while "prog.bin"
  // gets the three files without one.
  const std::vector<testcase> cases = {
      {"p.82p", {{"p.82p", calcfile::ti82}}},
      {"p.83p", {{"p.83p", calcfile::ti83}}},
      {"p.8xp", {{"p.8xp", calcfile::ti83plus}}},
      {"game.82p.old", {{"game.82p.old", calcfile::ti82}}},
      {"game.82p.8xp", {{"game.82p.8xp", calcfile::ti83plus}}},
      {"game.83p.82p", {{"game.83p.82p", calcfile::ti83}}},
      {"prog.8XP", {{"prog.8XP.82p", calcfile::ti82}, {"prog.8XP.83p", calcfile::ti83},
                    {"prog.8XP.8xp", calcfile::ti83plus}}, warning("prog.8XP")},
      {"prog.82P", {{"prog.82P.82p", calcfile::ti82}, {"prog.82P.83p", calcfile::ti83},
                    {"prog.82P.8xp", calcfile::ti83plus}}, warning("prog.82P")},
      {"prog.bin", {{"prog.bin.82p", calcfile::ti82}, {"prog.bin.83p", calcfile::ti83},
                    {"prog.bin.8xp", calcfile::ti83plus}}},
  };
  // Begins with $BB,$6D so that the .8xp files draw no warning and c.err needs to hold only the
  // one about the ending. The length 9 keeps the zero byte inside.
  const std::string program("\xBB\x6D\x21\x00\x80\xCD\x0A\x45\xC9", 9);
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.output);
    // The two surplus arguments show that nothing after the third has an effect.
    auto r = run("rawprog", {"in.bin", c.output, "PRG", "extra", "args"}, {},
                 {{"in.bin", program}});
    std::string expect;
    for (const auto& [file, type] : c.made) {
      expect += creating(file, "PRG");
      // ASSERT leaves the test when the file is missing; at() on the next line would throw
      // instead.
      ASSERT_EQ(r.files.count(file), 1u) << file;
      EXPECT_EQ(r.files.at(file), image(type, program, "PRG"));
      // Looks at the program bytes directly, without buildcalcfile on the expected side, to show
      // that they are wrapped unchanged.
      EXPECT_EQ(r.files.at(file).substr(calcfile::calcheadersize(type), program.size()), program);
    }
    EXPECT_EQ(r.out, expect + "Done.\r\n") << show(r.out);
    EXPECT_EQ(r.err, c.err) << show(r.err);
    EXPECT_EQ(r.status, 0);
    // One more than the files made, for the input; a stray fourth output or leftover temporary
    // file would show here.
    EXPECT_EQ(r.files.size(), c.made.size() + 1);
  }
}

TEST(RawprogE2E, CalculatorNames) {
  struct testcase { std::string arg; std::string stored; };
  // "LONGNAME99" is cut to 8 bytes, a leading minus becomes 0xDC, a minus further on stays, and
  // lower case and an empty name are accepted as they are. In "\xDCGAME" the escape ends by
  // itself, since G is no hexadecimal digit; a name starting with A to F would need the literal
  // split.
  for (const testcase& c : {testcase{"LONGNAME99", "LONGNAME"}, testcase{"-GAME", "\xDCGAME"},
                        testcase{"A-B-", "A-B-"}, testcase{"", ""}, testcase{"lower", "lower"},
                        testcase{"ABCDEFGH", "ABCDEFGH"}}) {
    SCOPED_TRACE(c.arg);
    // The lone $C9 and several of these names draw warnings; they are left to the warnings test,
    // so standard error is not compared here.
    auto r = run("rawprog", {"in.bin", "p.8xp", c.arg}, {}, {{"in.bin", "\xC9"}});
    EXPECT_EQ(r.out, creating("p.8xp", c.stored) + "Done.\r\n") << show(r.out);
    const std::string& f = r.files.at("p.8xp");
    // The name field starts at byte 60 and is 8 bytes wide, filled up with zeros. The empty name
    // gives eight zero bytes.
    EXPECT_EQ(f.substr(60, 8), c.stored + std::string(8 - c.stored.size(), '\0'));
    EXPECT_EQ(f, image(calcfile::ti83plus, "\xC9", c.stored));
  }
}

TEST(RawprogE2E, EmptyInput) {
  auto r = run("rawprog", {"empty", "e", "E"}, {}, {{"empty", ""}});
  EXPECT_EQ(r.status, 0);
  for (const auto& [file, size, datalen] :
       {std::tuple{"e.82p", 74u, 17}, std::tuple{"e.83p", 74u, 17}, std::tuple{"e.8xp", 76u, 19}}) {
    const std::string& f = r.files.at(file);
    ASSERT_EQ(f.size(), size) << file;
    EXPECT_EQ(static_cast<unsigned char>(f[53]), datalen);
    // The variable length is 2, not 0, because it includes the two-byte program length in front of
    // the program.
    EXPECT_EQ(f.substr(57, 2), std::string("\x02\x00", 2));
    // The last four bytes are the program length and the checksum, so the length starts at size -
    // 4, where the program would otherwise follow it.
    EXPECT_EQ(f.substr(size - 4, 2), std::string("\x00\x00", 2));  // program length
  }
}

// The input is read once, in full, before the first output exists, so an
// output that names the input wraps its former content, and every file of
// the run wraps the same bytes.
TEST(RawprogE2E, OutputThatNamesTheInputWrapsItsFormerContent) {
  const std::string program("\x3E\x05\xC9", 3);
  // The ending gives a single output with the input's own name. Were the output created before the
  // input was read, the program would already be gone.
  auto one = run("rawprog", {"p.82p", "p.82p", "P"}, {}, {{"p.82p", program}});
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.files.at("p.82p"), image(calcfile::ti82, program, "P"));

  // Here "p" gets the endings, and the first file made, p.82p, replaces the input. The .83p and
  // .8xp files that follow must still hold the three original bytes, which works only because
  // createcalcfile takes them from memory; reading the file again would wrap the finished .82p
  // file.
  auto three = run("rawprog", {"p.82p", "p", "P"}, {}, {{"p.82p", program}});
  EXPECT_EQ(three.status, 0);
  EXPECT_EQ(three.files.at("p.82p"), image(calcfile::ti82, program, "P"));
  EXPECT_EQ(three.files.at("p.83p"), image(calcfile::ti83, program, "P"));
  EXPECT_EQ(three.files.at("p.8xp"), image(calcfile::ti83plus, program, "P"));
}

TEST(RawprogE2E, InputFromAPipe) {
  progjob job;
  job.program = "rawprog";
  // /dev/stdin needs a real process with standard input attached, so this is run as a job. A pipe
  // has no size to ask for and may deliver its bytes in pieces; the 3001 bytes must arrive
  // complete all the same.
  job.args = {"/dev/stdin", "p", "PIPE"};
  job.input = std::string(3000, '\x5A') + "\xC9";
  auto r = run(job);
  EXPECT_EQ(r.status, 0) << show(r.out);
  EXPECT_EQ(r.files.at("p.82p"), image(calcfile::ti82, job.input, "PIPE"));
  EXPECT_EQ(r.files.at("p.83p"), image(calcfile::ti83, job.input, "PIPE"));
  EXPECT_EQ(r.files.at("p.8xp"), image(calcfile::ti83plus, job.input, "PIPE"));
}

TEST(RawprogE2E, LimitsPerType) {
  // 65516 fits all three; 65517 and 65518 fit TI-82 and TI-83 only.
  for (std::size_t n : {65516u, 65517u, 65518u}) {
    SCOPED_TRACE(n);
    const std::string program(n, '\x77');
    auto r = run("rawprog", {"in.bin", "big", "BIG"}, {}, {{"in.bin", program}});
    // Compared at all three sizes, also when the run ends with status 1: the .82p file was
    // finished before .8xp was refused, and it stays.
    EXPECT_EQ(r.files.at("big.82p"), image(calcfile::ti82, program, "BIG"));
    if (n == 65518) {
      // The data length at its largest value, both bytes 0xFF, just before it would overflow.
      EXPECT_EQ(r.files.at("big.82p").substr(53, 2), "\xFF\xFF");
    }
    EXPECT_EQ(r.files.at("big.83p"), image(calcfile::ti83, program, "BIG"));
    if (n == 65516) {
      EXPECT_EQ(r.files.at("big.8xp"), image(calcfile::ti83plus, program, "BIG"));
      EXPECT_EQ(r.files.at("big.8xp").substr(53, 2), "\xFF\xFF");
      EXPECT_EQ(r.status, 0);
    } else {
      EXPECT_EQ(r.files.count("big.8xp"), 0u);
      // The "Creating" line for big.8xp comes before its error, and "Done." is absent.
      EXPECT_EQ(r.out, creating("big.82p", "BIG") + creating("big.83p", "BIG") +
                           creating("big.8xp", "BIG") +
                           "Input file is too long for big.8xp (more than 65516 bytes).\r\n");
      EXPECT_EQ(r.status, 1);
    }
  }
}

TEST(RawprogE2E, TooLongInputCreatesNothing) {
  // 65519 is the smallest size that fits no type and also the point where reading stops. The input
  // of 200000 bytes is cut off there and must be refused with the same message, which names the
  // limit and not the input's size.
  for (std::size_t n : {65519u, 200000u}) {
    auto r = run("rawprog", {"in.bin", "big.83p", "BIG"}, {}, {{"in.bin", std::string(n, 'x')}});
    EXPECT_EQ(r.out, creating("big.83p", "BIG") +
                         "Input file is too long for big.83p (more than 65518 bytes).\r\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files.size(), 1u);
  }
}

TEST(RawprogE2E, OutputThatCannotBeCreated) {
  // The directory does not exist, so the first ending already fails and the console has no lines
  // for .83p and .8xp. The input is readable, which leaves the output as the cause.
  auto r = run("rawprog", {"in.bin", "nodir/p", "A"}, {}, {{"in.bin", "\xC9"}});
  EXPECT_EQ(r.out, creating("nodir/p.82p", "A") +
                       "Output file nodir/p.82p could not be created.\r\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.files.size(), 1u);
}

TEST(RawprogE2E, FullDisk) {
  progjob job;
  job.program = "rawprog";
  job.args = {"in.bin", "full", "A"};
  job.files = {{"in.bin", std::string(100, '\x01')}};
  job.setup = [](const std::string& dir) {
    // On Linux a write to /dev/full fails with "no space left", while opening it works. The run
    // thus gets past the open and must fail with "could not be written" and not "could not be
    // created".
    ASSERT_EQ(symlink("/dev/full", (dir + "/full.82p").c_str()), 0);
  };
  auto r = run(job);
  EXPECT_EQ(r.out, creating("full.82p", "A") + "Output file full.82p could not be written.\r\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.links.at("full.82p"), "/dev/full");  // the link itself stays
  EXPECT_EQ(r.files.size(), 1u);                   // no TI-83 or TI-83 Plus file
}

// The classic mistakes, each warned about on standard error while the
// console, the status and every byte of every file stay as they are: a
// TI-83 Plus program without the $BB,$6D that Asm( needs, a program larger
// than a calculator's free memory, and a name the calculator cannot show
// or type.
TEST(RawprogE2E, WarningsForProgramsThatCannotRun) {
  const std::string asmprog("\xBB\x6D\xC9", 3);
  auto sized = [&](std::size_t n) {
    std::string p = asmprog;
    // Pads with zeros behind $BB,$6D,$C9, so a large program still begins with the right two bytes
    // and the size warning stands alone.
    p.resize(n, '\x00');
    return p;
  };
  const std::string tail =
      ", not $BB,$6D: the TI-83 Plus runs with Asm( only a program that begins with those two bytes (.db "
      "$BB,$6D first in its source)\r\n";
  // k is the memory in units of 1024 bytes, printed both ways: 24 gives "24576 bytes (24 K)".
  auto large = [](const std::string& file, std::size_t n, const char* calculator, int k) {
    return "rawprog: warning: '" + file + "' holds a program of " + std::to_string(n) + " bytes, more than the " +
           std::to_string(k * 1024) + " bytes (" + std::to_string(k) + " K) of free memory a " + calculator +
           " has when reset: it will not fit on the calculator\r\n";
  };
  // The third argument carries its own quotes, as in "it as 'game'", because an empty name is
  // reported without any. An empty last argument leaves out the suggestion.
  auto badname = [](const std::string& quoted, const std::string& faults, const std::string& shown,
                    const std::string& good) {
    return "rawprog: warning: the calculator name '" + quoted + "' " + faults + ": the calculator shows " +
           shown + ", which cannot be typed there (a program's name is 1 to 8 capital letters and digits, the "
           "first a letter" + (good.empty() ? "" : ", such as '" + good + "'") + ")\r\n";
  };
  struct testcase {
    std::string label, program, output, name, err;
  };
  // Sizes come in pairs around a limit, such as 24576 without a warning and 24577 with one. The
  // 27000 bytes written for all three types lie above the TI-83 Plus's 24576 but below 27648 and
  // 28672, so just one warning is due. In "1 game" the faults must appear in the order in which
  // namewarning adds them.
  const std::vector<testcase> cases = {
      {"an assembly program", asmprog, "g.8xp", "GAME2", ""},
      {"theta in a name", asmprog, "g.8xp", "A[", ""},
      {"no tokens", std::string("\xC9\x00", 2), "g.8xp", "GAME", "rawprog: warning: the program in 'g.8xp' begins with $C9,$00" + tail},
      {"tokens the other way round", "\x6D\xBB\xC9", "g.8xp", "GAME",
       "rawprog: warning: the program in 'g.8xp' begins with $6D,$BB" + tail},
      {"one byte", "\xBB", "g.8xp", "GAME", "rawprog: warning: the program in 'g.8xp' begins with $BB alone" + tail},
      {"no tokens needed on a TI-83", "\xC9", "g.83p", "GAME", ""},
      {"as large as a TI-83 Plus's memory", sized(24576), "g.8xp", "GAME", ""},
      {"larger than a TI-83 Plus's memory", sized(24577), "g.8xp", "GAME", large("g.8xp", 24577, "TI-83 Plus", 24)},
      {"larger than a TI-83's memory", sized(27649), "g.83p", "GAME", large("g.83p", 27649, "TI-83", 27)},
      {"as large as a TI-82's memory", sized(28672), "g.82p", "GAME", ""},
      {"larger than a TI-82's memory", sized(28673), "g.82p", "GAME", large("g.82p", 28673, "TI-82", 28)},
      {"each calculator its own figure", sized(27000), "g", "GAME", large("g.8xp", 27000, "TI-83 Plus", 24)},
      {"lower case", asmprog, "g.8xp", "game", badname("game", "has lower-case letters", "it as 'game'", "GAME")},
      {"a digit first", asmprog, "g.8xp", "2GAME",
       badname("2GAME", "begins with '2' where a letter must stand", "it as '2GAME'", "GAME")},
      {"a minus first", asmprog, "g.8xp", "-GAME",
       badname("-GAME", "begins with '-' (stored as the byte $DC) where a letter must stand",
               "it as '<$DC>GAME'", "GAME")},
      {"a space", asmprog, "g.8xp", "MY GAME",
       badname("MY GAME", "has a space", "it as 'MY GAME'", "MYGAME")},
      {"other characters", asmprog, "g.8xp", "MY_GAME!",
       badname("MY_GAME!", "has '_!' (neither letters nor digits)", "it as 'MY_GAME!'", "MYGAME")},
      {"more than 8", asmprog, "g.8xp", "SPACEGAME",
       badname("SPACEGAME", "has 9 characters (8 at most)", "it as 'SPACEGAM'", "SPACEGAM")},
      {"empty", asmprog, "g.8xp", "", badname("", "is empty", "an empty name", "")},
      {"several at once", asmprog, "g.8xp", "1 game",
       badname("1 game", "has lower-case letters, begins with '1' where a letter must stand and has a space",
               "it as '1 game'", "GAME")},
  };
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = run("rawprog", {"in.bin", c.output, c.name}, {}, {{"in.bin", c.program}});
    // Works out the stored name again without calcnamefromarg, so that an error there is not
    // copied into the expectation. For a leading minus the byte 0xDC and up to 7 further bytes
    // make at most 8. The test for an empty name comes first, before c.name[0] is looked at.
    const std::string stored = c.name.empty() || c.name[0] != '-' ? c.name.substr(0, 8) : "\xDC" + c.name.substr(1, 7);
    std::vector<std::pair<std::string, calcfile::calctypes>> made;
    if (c.output == "g") {
      made = {{"g.82p", calcfile::ti82}, {"g.83p", calcfile::ti83}, {"g.8xp", calcfile::ti83plus}};
    } else {
      // Position 3 is the character that differs: '2' in "g.82p", '3' in "g.83p" and 'x' in
      // "g.8xp". This holds only while the names in the table are "g" plus an ending.
      const char kind = c.output[3];  // g.82p, g.83p or g.8xp
      made = {{c.output, kind == '2' ? calcfile::ti82 : kind == '3' ? calcfile::ti83 : calcfile::ti83plus}};
    }
    // Starts with the input so that the final comparison covers the whole disk: expected outputs,
    // an unchanged input and nothing else.
    std::map<std::string, std::string> files = {{"in.bin", c.program}};
    std::string out;
    for (const auto& [file, type] : made) {
      out += creating(file, stored);
      files[file] = image(type, c.program, stored);
    }
    EXPECT_EQ(r.out, out + "Done.\r\n");
    EXPECT_EQ(r.err, c.err) << show(r.err);
    // A warning never turns into a failure: the status is 0 for each case in the table.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.files, files);
  }
}

// An input that is there only in another case: a second line names it.
TEST(RawprogE2E, InputNameThatDiffersOnlyInCase) {
  const std::map<std::string, std::string> files = {{"Answer.bin", "\xBB\x6D\xC9"}};
  auto r = run("rawprog", {"answer.bin", "a.8xp", "A"}, {}, files);
  EXPECT_EQ(r.out, "Input file could not be opened.\r\n");
  // Both lines go to standard error: first the system's reason, then the hint that loadinput got
  // from casehint. The console has only the tool's own line.
  EXPECT_EQ(r.err, "rawprog: cannot open 'answer.bin': No such file or directory\r\n"
                   "rawprog: there is 'Answer.bin', whose name differs only in case\r\n");
  EXPECT_EQ(r.status, 1);
  // The hint is only a message: the file found under the other case is not used in place of the
  // one asked for, so no a.8xp appears.
  EXPECT_EQ(r.files, files);
}
