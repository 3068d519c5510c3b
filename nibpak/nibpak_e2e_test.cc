// End-to-end tests: the built nibpak program in a fresh directory, its
// standard streams, exit status and every file it leaves, compared as bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "nibpak_test_decoder.h"
#include "nibpak_test_texts.h"
#include "kitio.h"
#include "nibpak.h"
#include "runprog.h"
#include "support.h"

// The runs that need no real disk run nibpak::run in this process.
KIT_RUNS_IN_MEMORY(nibpak);

namespace {

using testsupport::crlf;
using testsupport::progresult;
using testsupport::progjob;
using bytes = std::vector<uint8_t>;
using testsupport::listedbytes;

// Taken from the tool's own constant and not spelt out here, because the text holds the build date
// and time. crlf is applied because the console text is expected with CR LF line ends.
const std::string banner = crlf(nibpak::bannertext);
const std::string help = crlf(nibpak::validflagstr);
const std::string legend =
    "Nibble Legend: Rr run,n compressed,Xx data,Vv value,p pad,s shift\r\n";

// With only two byte values, each byte codes as one nibble. For n = 48 the first pass gives 2
// length bytes, 15 map bytes and 48 / 2 = 24 data bytes, which is the 41 that many tests below
// expect.
std::string alternating(size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) r += i % 2 == 0 ? 'A' : 'B';
  return r;
}

// Runs the tool with the given files in its directory and input as its standard input. The result
// holds both console streams, the status and the files left afterwards, so a test can check for
// files that must not appear.
progresult nibpak(std::vector<std::string> args, std::map<std::string, std::string> files = {},
                 std::string input = {}) {
  return testsupport::run("nibpak", std::move(args), std::move(input), std::move(files));
}

// Reads the pass count from the first .db line after the PASSES label, so that a data line is not
// taken for it. The 6 skips "  .db " and stoi stops at the blank after the number. The result is
// -1 when the label or the line is not found.
int listedpasses(const std::string& listing) {
  size_t p = listing.find("PASSES: ;;NIBPAK data stream");
  if (p == std::string::npos) return -1;
  p = listing.find("  .db ", p);
  return p == std::string::npos ? -1 : std::stoi(listing.substr(p + 6));
}

using nibpaktest::abdatlisting;
using nibpaktest::abdatsummary;

// ---------------------------------------------------------- command line

TEST(NibpakE2eCommandLine, NoArgumentsPrintsTheSyntax) {
  progresult r = nibpak({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, banner);
  // The syntax line shows the name the program was invoked by, so the expected text needs the path
  // from the test support and not the bare tool name.
  EXPECT_EQ(r.out, "Syntax: " + testsupport::program("nibpak") +
                       " [-flags] infile [outfile]\r\n" + help);
  EXPECT_TRUE(r.files.empty());
}

TEST(NibpakE2eCommandLine, BannerIsThreeLinesNamingTheTool) {
  ASSERT_EQ(std::count(banner.begin(), banner.end(), '\n'), 3);
  EXPECT_EQ(banner.rfind("      NIBPAK - ", 0), 0u);
  EXPECT_NE(banner.find("\r\nVersion 0.0 "), std::string::npos);
}

// The option word is carried out before the input is opened, so the legend of d comes first. The
// input name is then empty, which leaves two blanks in a row in the tool's line.
TEST(NibpakE2eCommandLine, OptionWordWithoutInputName) {
  progresult r = nibpak({"-sd"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, legend + "Could not open  for reading.\r\n");
  EXPECT_EQ(r.err, banner + "nibpak: cannot open '': No such file or directory\r\n");
}

TEST(NibpakE2eCommandLine, OptionsOnlyInTheFirstPlace) {
  // The first argument does not begin with '-', so runsteps takes it as the input and the second
  // argument as the listing name.
  progresult r = nibpak({"ab.dat", "-s"}, {{"ab.dat", alternating(48)}});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.files.count("-s"), 1u);
  EXPECT_EQ(listedpasses(r.files["-s"]), 3);  // -s was a file name, not option s
  EXPECT_EQ(r.out, "");
}

TEST(NibpakE2eCommandLine, UpperCaseLettersWorkLikeLowerCase) {
  progresult upper = nibpak({"-S", "ab.dat"}, {{"ab.dat", alternating(48)}});
  progresult lower = nibpak({"-s", "ab.dat"}, {{"ab.dat", alternating(48)}});
  EXPECT_EQ(upper.status, 0);
  EXPECT_EQ(upper.out, lower.out);
  EXPECT_EQ(upper.err, lower.err);
  // abdatlisting is the listing after a single pass, so this also shows that the upper case letter
  // took effect and was not merely accepted.
  EXPECT_EQ(upper.out, crlf(abdatlisting));
  EXPECT_EQ(upper.err, banner + "Pass 1: Compressed 48 to 41\r\n" + abdatsummary);
}

TEST(NibpakE2eCommandLine, UnknownLetterEndsWith255) {
  // In "-sQd" the word ends at Q, so d is not reached and no legend appears. The message shows the
  // letter as it was typed, in upper case, although parseflags compares letters in lower case.
  struct row {
    std::vector<std::string> args;
    std::string out, err;
    bool binfile;
  } rows[] = {
      {{"-x", "in.bin"}, "", "Unknown option x.\r\n" + help, false},
      {{"-sQd", "in.bin", "out.asm"}, "", "Unknown option Q.\r\n" + help, false},
      // Letters before the bad one already took effect, but the run
      // failed: nibpak.bin, opened by b, is never made.
      {{"-db!", "in.bin"}, legend, "Unknown option !.\r\n" + help, false},
  };
  for (const row& c : rows) {
    progresult r = nibpak(c.args, {{"in.bin", "data"}});
    EXPECT_EQ(r.status, 255) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, banner + c.err) << c.args[0];
    // processflags ends the run before the listing is opened, so a named listing file must not
    // appear either.
    EXPECT_EQ(r.files.count("out.asm"), 0u);
    EXPECT_EQ(r.files.count("nibpak.bin"), c.binfile ? 1u : 0u) << c.args[0];
    if (c.binfile) {
      EXPECT_EQ(r.files["nibpak.bin"], "");
    }
  }
}

// An input that is there only in another case: a second line names the
// file that is there (also one in a folder of another case).
TEST(NibpakE2eCommandLine, InputNameThatDiffersOnlyInCase) {
  struct testcase {
    std::string arg, there;
  };
  // The two names must be distinct files to the system, so this case relies on a file system that
  // tells upper from lower case.
  for (const testcase& c : {testcase{"level.dat", "LEVEL.DAT"}, testcase{"maps/level.dat", "Maps/Level.dat"}}) {
    SCOPED_TRACE(c.arg);
    progjob job;
    job.program = "nibpak";
    job.args = {c.arg, "level.asm"};
    job.files = {{c.there, "####...."}};
    progresult r = testsupport::run(job);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Could not open " + c.arg + " for reading.\r\n");
    EXPECT_EQ(r.err, banner + "nibpak: cannot open '" + c.arg + "': No such file or directory\r\nnibpak: there is '" +
                         c.there + "', whose name differs only in case\r\n");
    // The input is opened before the listing, so a run that fails here leaves the directory as it
    // was, without level.asm.
    EXPECT_EQ(r.files, job.files);
  }
}

TEST(NibpakE2eCommandLine, InputThatCannotBeOpened) {
  progjob job;
  job.program = "nibpak";
  job.args = {"missing.bin", "out.asm"};
  progresult r = testsupport::run(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Could not open missing.bin for reading.\r\n");
  EXPECT_EQ(r.err, banner + "nibpak: cannot open 'missing.bin': No such file or directory\r\n");
  EXPECT_TRUE(r.files.empty());

  // A directory has to be refused at the open, with its own reason, and not later as a failed
  // read.
  job.args = {"-s", "adir"};
  job.setup = [](const std::string& dir) { mkdir((dir + "/adir").c_str(), 0755); };
  r = testsupport::run(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Could not open adir for reading.\r\n");
  EXPECT_EQ(r.err, banner + "nibpak: cannot open 'adir': Is a directory\r\n");
}

TEST(NibpakE2eCommandLine, ListingThatCannotBeCreated) {
  progjob job;
  job.program = "nibpak";
  job.args = {"in.bin", "adir"};
  job.files = {{"in.bin", alternating(48)}};
  // The input opens, and the run then fails at the listing. That happens before any pass, so
  // standard error has only the banner and the reason.
  job.setup = [](const std::string& dir) { mkdir((dir + "/adir").c_str(), 0755); };
  progresult r = testsupport::run(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Could not open adir for writing.\r\n");
  EXPECT_EQ(r.err, banner + "nibpak: cannot create 'adir': Is a directory\r\n");
}

// ------------------------------------------------------ no input destroyed

TEST(NibpakE2eSafety, ListingNeverOverwritesTheInput) {
  const std::string data = alternating(48);
  progjob job;
  job.program = "nibpak";
  job.files = {{"in.dat", data}};
  // The input is open and its identity is held in state.instat when openlisting runs, so the
  // listing can be compared with it before anything is written.
  job.args = {"in.dat", "in.dat"};
  progresult r = testsupport::run(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Could not open in.dat for writing.\r\n");
  EXPECT_EQ(r.files["in.dat"], data);

  job.args = {"-s", "in.dat", "link.asm"};
  // The second run reaches the input by another name. Comparing the names alone would let the
  // listing through, so the check has to go by the file behind the link.
  job.setup = [](const std::string& dir) { symlink("in.dat", (dir + "/link.asm").c_str()); };
  r = testsupport::run(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Could not open link.asm for writing.\r\n");
  EXPECT_EQ(r.files["in.dat"], data);
}

TEST(NibpakE2eSafety, OptionBNeverTruncatesTheInput) {
  const std::string data = alternating(48);
  // Option b opens the input itself before it opens nibpak.bin, since the input would otherwise
  // not be known yet at that point. The refusal ends the run inside processflags, which is why
  // out.asm is not made.
  progresult r = nibpak({"-b", "nibpak.bin", "out.asm"}, {{"nibpak.bin", data}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Could not open nibpak.bin for writing.\r\n");
  EXPECT_EQ(r.err, banner + "nibpak: will not overwrite the input with 'nibpak.bin': File exists\r\n");
  EXPECT_EQ(r.files["nibpak.bin"], data);
  EXPECT_EQ(r.files.count("out.asm"), 0u);

  progjob job;
  job.program = "nibpak";
  // The effects run in the order of the letters: d prints its legend before b is refused.
  job.args = {"-db", "in.dat"};
  job.files = {{"in.dat", data}};
  job.setup = [](const std::string& dir) {
    symlink("in.dat", (dir + "/nibpak.bin").c_str());
  };
  r = testsupport::run(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, legend + "Could not open nibpak.bin for writing.\r\n");
  EXPECT_EQ(r.files["in.dat"], data);
}

TEST(NibpakE2eSafety, MissingInputIsNotTheNewRawFile) {
  for (const char* inname : {"nibpak.bin", "./nibpak.bin"}) {
    // Option b tries the input first and fails, and openinputonce keeps the error and does not try
    // again. The raw file opened afterwards therefore cannot be picked up as the input, and it is
    // discarded at the end of the run.
    progresult r = nibpak({"-b", inname});
    EXPECT_EQ(r.status, 1) << inname;
    EXPECT_EQ(r.out, std::string("Could not open ") + inname + " for reading.\r\n");
    EXPECT_EQ(r.files.count("nibpak.bin"), 0u);
  }
  // A dangling nibpak.bin link to the missing input: the raw file would be
  // created as the input itself.
  progjob job;
  job.program = "nibpak";
  job.args = {"-b", "in.dat", "out.asm"};
  job.setup = [](const std::string& dir) { symlink("in.dat", (dir + "/nibpak.bin").c_str()); };
  progresult r = testsupport::run(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Could not open in.dat for reading.\r\n");
  EXPECT_TRUE(testsupport::filesleft(r, {}));
  // The link itself must survive the failed run, still pointing to the missing name, and not be
  // replaced by a new raw file.
  EXPECT_EQ(r.links.at("nibpak.bin"), "in.dat");
}

TEST(NibpakE2eSafety, ListingIsNeverTheRawFile) {
  const std::string data = alternating(48);
  // Three spellings of one place: the plain name, the name with a folder part, and a link to it.
  // At this point nibpak.bin has no file under its name yet, so the places have to be compared and
  // not two existing files.
  for (const char* listname : {"nibpak.bin", "./nibpak.bin", "raw.link"}) {
    progjob job;
    job.program = "nibpak";
    job.args = {"-sb", "in.dat", listname};
    job.files = {{"in.dat", data}};
    job.setup = [](const std::string& dir) {
      symlink("nibpak.bin", (dir + "/raw.link").c_str());
    };
    progresult r = testsupport::run(job);
    EXPECT_EQ(r.status, 1) << listname;
    EXPECT_EQ(r.out, std::string("Could not open ") + listname + " for writing.\r\n");
    EXPECT_EQ(r.files["in.dat"], data);
  }
  // Without option b the same name is an ordinary listing file.
  progresult r = nibpak({"-s", "in.dat", "nibpak.bin"}, {{"in.dat", data}});
  EXPECT_EQ(r.status, 0);
  // The first 20 characters are "NIBPAK" (6), the name in.dat reduced to "in_dat" (6) and "PASSES:
  // " (8). They show that the file holds the listing and not the raw bytes.
  EXPECT_EQ(r.files["nibpak.bin"].substr(0, 20), "NIBPAKin_datPASSES: ");
}

TEST(NibpakE2eSafety, FullDiskIsAFailure) {
  progjob job;
  job.program = "nibpak";
  job.files = {{"in.dat", alternating(48)}};
  job.setup = [](const std::string& dir) {
    // /dev/full is a Linux device that can be opened but refuses each write with "No space left on
    // device". The failure thus comes at the end of the run, after a successful open.
    symlink("/dev/full", (dir + "/full.asm").c_str());
  };
  job.args = {"in.dat", "full.asm"};
  progresult r = testsupport::run(job);
  EXPECT_NE(r.status, 0);
  // The leading CR LF makes sure that the message begins a line of its own.
  EXPECT_NE(r.err.find("\r\nCould not write full.asm.\r\n"), std::string::npos) << r.err;

  job.setup = [](const std::string& dir) {
    symlink("/dev/full", (dir + "/nibpak.bin").c_str());
  };
  job.args = {"-b", "in.dat", "out.asm"};
  r = testsupport::run(job);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("\r\nCould not write nibpak.bin.\r\n"), std::string::npos) << r.err;

  // The listing on standard output.
  job.program = "/bin/sh";
  // Without this reset the job would still create the nibpak.bin link of the run before.
  job.setup = nullptr;
  // The argument after the script becomes $0 in the shell. With exec the program takes the shell's
  // place, so the status seen here is the program's own.
  job.args = {"-c", "exec \"$0\" in.dat >/dev/full", testsupport::program("nibpak")};
  r = testsupport::run(job);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("\r\nCould not write to standard output.\r\n"), std::string::npos)
      << r.err;
}

// ------------------------------------------------------------- listings

TEST(NibpakE2eListing, NamedFileHasLfLineEnds) {
  // A named listing gets plain LF line ends, while the same listing on standard output is compared
  // through crlf. The expected text is therefore used here as it stands.
  progresult r = nibpak({"-s", "ab.dat", "ab.asm"}, {{"ab.dat", alternating(48)}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.files["ab.asm"], abdatlisting);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, banner + "Pass 1: Compressed 48 to 41\r\n" + abdatsummary);
}

TEST(NibpakE2eListing, ThreePassesToStandardOutput) {
  // Without option s the loop runs until a pass no longer shrinks the data: 48, 41, 38, 36. The
  // total shown is 36 + 3 = 39, and the saving is (48 - 39) / 48 = 18.75%.
  progresult r = nibpak({"-b", "ab.dat"}, {{"ab.dat", alternating(48)}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, banner +
                       "Pass 1: Compressed 48 to 41\r\n"
                       "Pass 2: Compressed 41 to 38\r\n"
                       "Pass 3: Compressed 38 to 36\r\n"
                       "Compression type is Aligned.\r\n"
                       "Total data written was 39 bytes.\r\n"
                       // The fourth, discarded attempt scanned 36 bytes of 20
                       // values, the top fifteen covering 31: 100 - (150 - 86.11).
                       "NIBPAK of ab_dat data (48 to 39) 18.75% done. (Estimated 36.11%)\r\n");
  // Checks the line ends one by one, so that a lone LF shows its position. An LF at index 0 has no
  // character before it and fails as well.
  for (size_t i = 0; i < r.out.size(); ++i) {
    if (r.out[i] == '\n') {
      ASSERT_TRUE(i > 0 && r.out[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  EXPECT_EQ(listedpasses(r.out), 3);
  bytes listed = listedbytes(r.out);
  // The listed bytes are the 36 of the stream itself; the 3 extra bytes exist only in the printed
  // totals.
  ASSERT_EQ(listed.size(), 36u);
  // The raw file holds exactly the listed bytes; its length field is that
  // of the third pass's input, the 38-byte stream of the second pass.
  EXPECT_EQ(r.files["nibpak.bin"], std::string(listed.begin(), listed.end()));
  // The length is stored low byte first, and 0x26 is 38. The explicit count of 2 is needed because
  // the literal contains a zero byte, at which a plain C string would end.
  EXPECT_EQ(r.files["nibpak.bin"].substr(0, 2), std::string("\x26\x00", 2));
}

TEST(NibpakE2eListing, EmptyInput) {
  progresult r = nibpak({"-b", "empty"}, {{"empty", ""}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, crlf("Input data did not compress.\n"
                        "NIBPAKemptyPASSES: ;;NIBPAK data stream\n"
                        "  .db 0 ;;number of passes of compressor.\n"
                        "NIBPAKempty: ;;NIBPAK data stream\n"
                        ";;Compression type is Aligned.\n"
                        ";;First 2 bytes are original length of previous pass of empty data\n"
                        ";;Next 15 bytes is high frequency redefinition map\n"
                        ";;chars:...............\n"
                        ";;The rest is compressed data.\n"
                        "\n"
                        ";;Total data written was 3 bytes.\n"
                        ";;NIBPAK of empty data (0 to 3) 0.00% done. (Estimated 0.00%)\n"
                        ";;No bytes saved. Use no compression or another compression "
                        "technique.\n"
                        ";;end of NIBPAKempty data stream.\n"));
  // The line saying that the data did not compress goes to standard output only, so it is absent
  // here. The other summary lines appear on both streams.
  EXPECT_EQ(r.err, banner + crlf("Compression type is Aligned.\n"
                                 "Total data written was 3 bytes.\n"
                                 "NIBPAK of empty data (0 to 3) 0.00% done. (Estimated 0.00%)\n"
                                 "No bytes saved. Use no compression or another compression "
                                 "technique.\n"));
  EXPECT_EQ(r.files["nibpak.bin"], "");
}

// Follows one short input through all the reports. The ranking gives A=0, B=1, R=2, D=3, C=4, so
// ABRACADABRA becomes the nibbles 0 1 2 0 4 0 3 0 1 2 0, packed as 01 20 40 30 12 and 0E, where E
// fills the odd last place. With 2 + 15 + 6 = 23 bytes against 11 the pass is dropped, and the
// input itself is listed.
TEST(NibpakE2eListing, ReportTraceAndListingShareStandardOutputInOrder) {
  progresult r = nibpak({"-fd1", "abra"}, {{"abra", "ABRACADABRA"}});
  EXPECT_EQ(r.status, 0);
  // The chars line skips the first 2 bytes and shows 15 places even when nothing was compressed,
  // hence RACADABRA and six dots. The total is 11 + 3 = 14, which gives (11 - 14) / 11 = -27.27%.
  EXPECT_EQ(r.out,
            legend + crlf("# item   count %total  subcount sub%\n"
                          "  0  65       5 0.455      5 0.455\n"
                          "  1  66       2 0.182      7 0.636\n"
                          "  2  82       2 0.182      9 0.818\n"
                          "  3  68       1 0.091     10 0.909\n"
                          "  4  67       1 0.091     11 1.000\n"
                          "Estimate of compression 0.00 done.\n"
                          "11 ($0B $00)\n"
                          "$41 $42 $52 $44 $43 $41 $41 $41 $41 $41 $41 $41 $41 $41 $41 \n"
                          "nn 01 , nn 20   nn 40 @ nn 30 0 nn 12 , np 0E , "
                          "Input data did not compress.\n"
                          "NIBPAKabraPASSES: ;;NIBPAK data stream\n"
                          "  .db 0 ;;number of passes of compressor.\n"
                          "NIBPAKabra: ;;NIBPAK data stream\n"
                          ";;Compression type is Non Aligned Advanced.\n"
                          ";;First 2 bytes are original length of previous pass of abra data\n"
                          ";;Next 15 bytes is high frequency redefinition map\n"
                          ";;chars:RACADABRA......\n"
                          ";;The rest is compressed data.\n"
                          "  .db  $41, $42, $52, $41, $43, $41, $44, $41\n"
                          "  .db  $42, $52, $41\n"
                          ";;Total data written was 14 bytes.\n"
                          ";;NIBPAK of abra data (11 to 14) -27.27% done. (Estimated 0.00%)\n"
                          ";;No bytes saved. Use no compression or another compression "
                          "technique.\n"
                          ";;end of NIBPAKabra data stream.\n"));
}

TEST(NibpakE2eListing, SharedStreamKeepsTheWrittenOrder) {
  // Standard output and standard error into one file: each summary line
  // follows the listing line it repeats.
  progjob job;
  job.program = "/bin/sh";
  job.files = {{"ab.dat", alternating(48)}};
  // The redirection gives both streams one file, so the order of the bytes in all.txt is the order
  // in which the program really wrote them.
  job.args = {"-c", "exec \"$0\" -s ab.dat >all.txt 2>&1", testsupport::program("nibpak")};
  progresult r = testsupport::run(job);
  EXPECT_EQ(r.status, 0);
  // Banner and pass line go to standard error before the listing starts, so they lead the file.
  std::string want = banner + "Pass 1: Compressed 48 to 41\r\n";
  std::istringstream listing(abdatlisting);
  std::string line;
  while (std::getline(listing, line)) {
    // The listing goes through standard output here, so its lines end in CR LF although they land
    // in a file.
    want += line + "\r\n";
    // These three kinds of line are repeated on standard error without their ";;", which substr(2)
    // removes. The line about no bytes saved plays no part, since 41 + 3 = 44 is still less than
    // 48.
    if (line.rfind(";;Compression type", 0) == 0 || line.rfind(";;Total", 0) == 0 ||
        line.rfind(";;NIBPAK of", 0) == 0)
      want += line.substr(2) + "\r\n";
  }
  EXPECT_EQ(r.files["all.txt"], want);
}

// With option d the pass messages move from standard error to standard output, next to the trace
// they belong to. Standard error is then left with the banner and the summary.
TEST(NibpakE2eListing, DebugPassMessagesGoToStandardOutput) {
  progresult r = nibpak({"-ds", "ab.dat", "ab.asm"}, {{"ab.dat", alternating(48)}});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" 24 p\r\nPass 1: Compressed 48 to 41\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, banner + abdatsummary);
  EXPECT_EQ(r.files["ab.asm"], abdatlisting);
}

TEST(NibpakE2eListing, LongInputIsCutAt5120Bytes) {
  // One length below the limit, one exactly at it and one above. readinput stops at 5120 bytes and
  // does not look further, so an input of exactly 5120 bytes gets the warning too, although
  // nothing of it is cut.
  for (size_t n : {5119u, 5120u, 6000u}) {
    std::string data;
    // The values run over 17 letters, 'a' to 'q', because 11 and 17 have no common factor. That is
    // two more than the 15 that can have a nibble of their own.
    for (size_t i = 0; i < n; ++i) data += static_cast<char>('a' + i * 11 % 17);
    progresult r = nibpak({"-s", "big", "big.asm"}, {{"big", data}});
    EXPECT_EQ(r.status, 0);
    const std::string warning = ";Warning: compressing only first 5120 bytes of input.\r\n";
    // Finding the text exactly at banner.size() also checks that the warning comes straight after
    // the banner. When it is missing, find gives npos, which does not equal that size.
    EXPECT_EQ(r.err.find(warning) == banner.size(), n >= 5120) << n;
    std::string from = "NIBPAK of big data (" + std::to_string(std::min<size_t>(n, 5120)) + " to ";
    EXPECT_NE(r.files["big.asm"].find(from), std::string::npos) << n;
  }
}

// ------------------------------------------------------------- data names

TEST(NibpakE2eNames, DefaultAndTypedNames) {
  // The rows cover the ways a name is made. A path has each character outside letters and digits
  // replaced, so ":\" gives two underscores. A typed CR before the LF is dropped, and 150
  // characters are cut to 99. An empty answer stays empty: once v is given, the input's name is
  // not used instead.
  struct row {
    std::vector<std::string> args;
    std::string input, label, out;
  } rows[] = {
      {{"-s", "C:\\DATA\\LEVEL1.BIN", "o.asm"}, "", "C__DATA_LEVEL1_BIN", ""},
      {{"-v", "in.dat", "o.asm"}, "level-2\n", "level_2", "Input variable name:"},
      {{"-vs", "in.dat", "o.asm"}, "sprite 1\r\n", "sprite_1", "Input variable name:"},
      {{"-v", "in.dat", "o.asm"}, "\n", "", "Input variable name:"},
      {{"-sv", "in.dat", "o.asm"}, std::string(150, 'n') + "\n", std::string(99, 'n'),
       "Input variable name:"},
  };
  for (const row& c : rows) {
    progresult r = nibpak(
        c.args, {{"in.dat", alternating(48)}, {"C:\\DATA\\LEVEL1.BIN", alternating(48)}},
        c.input);
    EXPECT_EQ(r.status, 0) << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
    const std::string& l = r.files["o.asm"];
    // rfind with position 0 can match only at the start, so this is a test that the listing begins
    // with the label. The two checks after it cover the other places where the label is spelt.
    EXPECT_EQ(l.rfind("NIBPAK" + c.label + "PASSES: ;;NIBPAK data stream\n", 0), 0u) << l;
    EXPECT_NE(l.find("\nNIBPAK" + c.label + ": ;;NIBPAK data stream\n"), std::string::npos);
    EXPECT_NE(l.find("\n;;end of NIBPAK" + c.label + " data stream.\n"), std::string::npos);
  }
}

TEST(NibpakE2eNames, LongInputArgumentIsCutTo99) {
  // The name is longer than the 99 characters kept. Only the label may be cut: the file must still
  // be opened by its full name, or the run would fail.
  const std::string name(120, 'f');
  progresult r = nibpak({name, "o.asm"}, {{name, alternating(48)}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.files["o.asm"].rfind("NIBPAK" + std::string(99, 'f') + "PASSES:", 0), 0u);
}

// ------------------------------------------------------------ round trips

TEST(NibpakE2eRoundTrip, ListingFilesDecodeBackInEveryType) {
  std::vector<std::string> sets;
  sets.push_back(alternating(48));
  {
    std::string s;
    unsigned x = 7;
    for (int i = 0; i < 5120; ++i) {
      // The generator relies on unsigned arithmetic wrapping round. It gives up to 24 values, the
      // multiples of 3 from 0 to 69, so more than 15 are in use and some bytes have to go behind a
      // shift nibble. The length is the full 5120 bytes.
      x = x * 1103515245u + 12345u;
      s += static_cast<char>((x >> 16) % 24 * 3);
    }
    sets.push_back(s);
  }
  {
    std::string s;
    // Blocks of 37 changing bytes alternate with 4 * 37 = 148 zeros, which gives long runs next to
    // data with many different values.
    for (int i = 0; i < 3000; ++i) s += (i / 37) % 5 == 0 ? static_cast<char>(i * 13) : '\0';
    sets.push_back(s);
  }
  sets.push_back("The quick brown fox jumps over the lazy dog. 0123456789 THE QUICK BROWN FOX!");
  for (const std::string& data : sets) {
    for (int mode = 0; mode < 3; ++mode) {
      // The option digits 1 to 3 stand for the modes 0 to 2 that the decoder takes, hence the + 1.
      progresult r = nibpak({"-b" + std::to_string(mode + 1), "in.dat", "out.asm"},
                           {{"in.dat", data}});
      ASSERT_EQ(r.status, 0);
      const std::string& listing = r.files["out.asm"];
      bytes current = listedbytes(listing);
      EXPECT_EQ(r.files["nibpak.bin"], std::string(current.begin(), current.end()));
      int passes = listedpasses(listing);
      // listedpasses gives -1 for a listing without a count; the loop below would then do nothing
      // and hide the cause.
      ASSERT_GE(passes, 0);
      // Each pass coded the result of the one before, so decoding as many times as the listing
      // says must lead back to the input. With a count of 0 the listed bytes are the input
      // already.
      for (int p = 0; p < passes; ++p) {
        nibdecode::result d = nibdecode::decode(current, mode);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_TRUE(nibdecode::tidyend(current, d));
        current = d.data;
      }
      EXPECT_EQ(std::string(current.begin(), current.end()), data)
          << "mode " << mode << ", " << passes << " passes";
    }
  }
}

// ------------------------------------------------------------ conventions

TEST(NibpakE2eConventions, HelpAndVersionAsTheWholeFirstArgument) {
  const std::string version = std::string("nibpak (calckit) ") + kitio::version() + "\r\n";
  struct row {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"--help"}, testsupport::systemtext(crlf(nibpak::helptext), "nibpak")},
      {{"--version"}, version},
      // The rest of the line is not looked at: nothing is read or written.
      {{"--help", "ab.dat", "ab.asm"}, testsupport::systemtext(crlf(nibpak::helptext), "nibpak")},
      {{"--version", "-b", "ab.dat"}, version},
  };
  for (const row& c : rows) {
    progresult r = nibpak(c.args, {{"ab.dat", alternating(48)}});
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    // The standard answers come before the run's state is made, so not even the banner may appear.
    EXPECT_EQ(r.err, "") << c.args[0];
    EXPECT_TRUE(testsupport::filesleft(r, {{"ab.dat", alternating(48)}})) << c.args[0];
  }
  // The help names the synopsis, every letter and the manual.
  const std::string h = nibpak::helptext;
  EXPECT_EQ(h.rfind("Usage: nibpak [-flags] infile [outfile]\n", 0), 0u);
  for (const char* letter : {"\n  s ", "\n  d ", "\n  f ", "\n  v ", "\n  b ", "\n  1 2 3 "})
    EXPECT_NE(h.find(letter), std::string::npos) << letter;
  EXPECT_NE(h.find("man nibpak"), std::string::npos);

  // Anywhere else, or as part of a word, they are what they always were:
  // an option word, an input name, a listing name.
  progresult r = nibpak({"--helpx", "ab.dat"}, {{"ab.dat", alternating(48)}});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, banner + "Unknown option h.\r\n" + help);
  // After an option word the second argument is the input name, so "--version" is looked for as a
  // file here.
  r = nibpak({"-s", "--version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Could not open --version for reading.\r\n");
}

// Each failure: the tool's own text as it always was, and one line more
// that names the file and the system's reason.
TEST(NibpakE2eConventions, EveryFailureNamesTheFileAndTheReason) {
  // Standard error of a run that got through compression and listing. The rows with a full disk
  // begin with it, because a failed write is reported only when the run ends.
  const std::string ran = banner + "Pass 1: Compressed 48 to 41\r\n" + abdatsummary;
  struct row {
    const char* label;
    std::vector<std::string> args;
    // Prepares the fresh directory, whose path it is given; null for the rows that need no
    // preparation.
    std::function<void(const std::string&)> setup;
    // Which stream gets the tool's own line depends on the step. A failed open of the input or the
    // listing is told on standard output, a failed read or write on standard error. For nibpak.bin
    // the open has a line of its own only when the file is the input.
    std::string out, err;
  } rows[] = {
      {"missing input", {"-s", "missing.dat", "o.asm"}, nullptr, "Could not open missing.dat for reading.\r\n",
       banner + "nibpak: cannot open 'missing.dat': No such file or directory\r\n"},
      {"unreadable input", {"-s", "/proc/self/mem", "o.asm"}, nullptr, "",
       banner + "Could not read /proc/self/mem.\r\nnibpak: cannot read '/proc/self/mem': Input/output error\r\n"},
      {"listing that cannot be created", {"-s", "ab.dat", "nodir/o.asm"}, nullptr,
       "Could not open nodir/o.asm for writing.\r\n",
       banner + "nibpak: cannot create a temporary file for 'nodir/o.asm': No such file or directory\r\n"},
      {"nibpak.bin that cannot be created", {"-sb", "ab.dat", "o.asm"},
       [](const std::string& d) { ASSERT_EQ(mkdir((d + "/nibpak.bin").c_str(), 0755), 0); }, "",
       banner + "nibpak: cannot create 'nibpak.bin': Is a directory\r\n"},
      {"listing on a full disk", {"-s", "ab.dat", "o.asm"},
       [](const std::string& d) { ASSERT_EQ(symlink("/dev/full", (d + "/o.asm").c_str()), 0); }, "",
       ran + "Could not write o.asm.\r\nnibpak: cannot write 'o.asm': No space left on device\r\n"},
      {"nibpak.bin on a full disk", {"-sb", "ab.dat", "o.asm"},
       [](const std::string& d) { ASSERT_EQ(symlink("/dev/full", (d + "/nibpak.bin").c_str()), 0); }, "",
       ran + "Could not write nibpak.bin.\r\nnibpak: cannot write 'nibpak.bin': No space left on device\r\n"},
  };
  for (const row& c : rows) {
    progjob job;
    job.program = "nibpak";
    job.args = c.args;
    job.files = {{"ab.dat", alternating(48)}};
    job.setup = c.setup;
    progresult r = testsupport::run(job);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.out, c.out) << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
    // A failure of one output must keep the other from appearing too. Both texts are flushed
    // before either file is renamed into place, so when nibpak.bin cannot be written, o.asm is not
    // left behind.
    EXPECT_TRUE(testsupport::filesleft(r, {{"ab.dat", alternating(48)}})) << c.label;
  }
  // Standard output on a full disk.
  progjob job;
  job.program = "/bin/sh";
  job.args = {"-c", "exec \"$0\" -s ab.dat >/dev/full", testsupport::program("nibpak")};
  job.files = {{"ab.dat", alternating(48)}};
  progresult r = testsupport::run(job);
  EXPECT_EQ(r.status, 1);
  // The summary lines are still complete although the listing was lost: the run carries on to its
  // end and reports the failed stream there.
  EXPECT_EQ(r.err, ran + "Could not write to standard output.\r\n"
                         "nibpak: cannot write to standard output: No space left on device\r\n");
}

// A listing name that begins with "-" (options typed after the input) gets
// a warning; the run is the same as with any other name, byte for byte.
TEST(NibpakE2eConventions, ListingNameLikeAnOptionWordIsWarnedOf) {
  const std::string warning = "nibpak: warning: the listing file name begins with '-' (options go first)\r\n";
  struct row {
    std::vector<std::string> args;  // the listing name last
    // Only a dash at the very start counts, so "a-s" gets no warning. A single "-" is an ordinary
    // file name here and does not mean standard output.
    bool warned;
  } rows[] = {
      {{"ab.dat", "-s"}, true},
      {{"ab.dat", "-"}, true},
      {{"-b", "ab.dat", "--1"}, true},
      {{"ab.dat", "a-s"}, false},
      {{"-s", "ab.dat", "ab.asm"}, false},
  };
  for (const row& c : rows) {
    const std::string name = c.args.back();
    progresult r = nibpak(c.args, {{"ab.dat", alternating(48)}});
    std::vector<std::string> refargs = c.args;
    // The reference run differs only in the listing name, so any other difference in the results
    // comes from that name.
    refargs.back() = "ref.asm";
    progresult ref = nibpak(refargs, {{"ab.dat", alternating(48)}});
    ASSERT_EQ(ref.status, 0);
    EXPECT_EQ(r.status, 0) << name;
    EXPECT_EQ(r.out, ref.out) << name;
    // The warning is given when the listing is opened, after the banner and before the first pass
    // message, so it is inserted at exactly that place in the reference text.
    EXPECT_EQ(r.err, c.warned ? banner + warning + ref.err.substr(banner.size()) : ref.err) << name;
    // Checked before the content is compared, since the lookup with [] would otherwise add an
    // empty entry for a missing file.
    ASSERT_EQ(r.files.count(name), 1u) << name;
    EXPECT_EQ(r.files[name], ref.files["ref.asm"]) << name;
    EXPECT_EQ(r.files["nibpak.bin"], ref.files["nibpak.bin"]) << name;
  }
}

}  // namespace
