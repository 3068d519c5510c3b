// Hostile input and injected faults, end to end: every case checks the exit
// status, the console text and the exact set of files left behind, so that
// no file is lost, truncated or left half-written.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calcfile.h"
#include "hostile.h"
#include "runprog.h"

namespace {

using testsupport::filemap;

using testsupport::hostilecase;

// The file rawprog writes for bytes under a calculator name (name as stored).
std::string image(calcfile::calctypes type, const std::string& name, const std::string& bytes) {
  // The finished file is the type's header, the program, then two more bytes. With the 6 bytes of
  // prog that makes 72 + 6 + 2 = 80 bytes for the TI-82 and TI-83, and 74 + 6 + 2 = 82 for the
  // TI-83 Plus.
  std::vector<unsigned char> buf(calcfile::calcheadersize(type) + bytes.size() + 2, 0);
  // The program has to be in its place, right behind the header, before the builder runs: the
  // builder is handed only the buffer and a length.
  std::copy(bytes.begin(), bytes.end(), buf.begin() + calcfile::calcheadersize(type));
  // The length passed is that of the program alone, not of buf, which is larger by the header and
  // the two trailing bytes.
  bool ok = calcfile::buildcalcfile(buf, bytes.size(),
                                    {type, "File created with rawprog", 0x00, 6, name, 1, 0});
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_TRUE(ok);
  return std::string(buf.begin(), buf.end());
}

// name is the name as stored, not as typed: cut to 8 characters, with a leading '-' turned into
// $DC. The line ends in CR LF on every platform.
std::string creating(const std::string& file, const std::string& name) {
  return "Creating " + file + " (" + name + ")\r\n";
}

// Fills n bytes with a pattern that shows lost or moved blocks. Since 7 is odd, each run of 256
// bytes holds every value once, and i >> 8 shifts each run by one: byte 0 is $00, byte 1 is $07,
// and byte 256 is 1792 + 1, which is $01. The pattern first repeats after 65536 bytes, more than
// any size used here.
std::string bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + (i >> 8));
  return s;
}

// The length is given because the program contains zero bytes; without it the string would end
// after $21. It begins with $BB,$6D, so a TI-83 Plus file made from it draws no warning.
const std::string prog("\xBB\x6D\x21\x00\x00\xC9", 6);
// Serves both as a file name, far over the usual limit of 255 bytes for one path component, and as
// a calculator name that must be cut to 8 characters.
const std::string longname(10000, 'n');

// The warnings for a program too large for a calculator's free memory, and
// for a TI-83 Plus program that does not begin with $BB,$6D.
std::string toolarge(const std::string& file, std::size_t n, const std::string& calculator, int k) {
  // k counts units of 1024 bytes, so 28 prints as "28672 bytes (28 K)".
  return "rawprog: warning: '" + file + "' holds a program of " + std::to_string(n) + " bytes, more than the " +
         std::to_string(k * 1024) + " bytes (" + std::to_string(k) + " K) of free memory a " + calculator +
         " has when reset: it will not fit on the calculator\r\n";
}
// found is the middle of the sentence and carries its own verb, such as "is empty" or "begins with
// $00,$07".
std::string notasm(const std::string& file, const std::string& found) {
  return "rawprog: warning: the program in '" + file + "' " + found +
         ", not $BB,$6D: the TI-83 Plus runs with Asm( only a program that begins with those two bytes "
         "(.db $BB,$6D first in its source)\r\n";
}

// A row of the table: standard output and error, every regular file and
// every link left are checked, each empty unless the row says.
testsupport::hostilerow row(std::string label) {
  // The input counts as a file left behind, so a row that supplies one must list it in left too,
  // which also proves that the run kept it.
  return testsupport::hostilerow("rawprog", std::move(label)).out("").err("").left({}).links({});
}

// An output name without a known type, such as "o", stands for three files, made in the order
// .82p, .83p, .8xp. The run stops at the first that fails and keeps those already finished, so the
// expected text ends with the failing file. Rows that set no status are the ones whose output ends
// with "Done."
std::vector<hostilecase> cases() {
  using calcfile::ti82;
  using calcfile::ti83;
  using calcfile::ti83plus;
  std::vector<hostilecase> c;
  // Opening /dev/full works and only writing to it fails, so the fault strikes after the second
  // file is announced. The first file stays, the link is not replaced, and o.8xp is never
  // announced.
  c.push_back(row("FullDiskOnTheSecondOfThreeFiles")
                  .args({"in.bin", "o", "A"})
                  .files({{"in.bin", prog}})
                  .setup([](const std::string& d) { ASSERT_EQ(symlink("/dev/full", (d + "/o.83p").c_str()), 0); })
                  .status(1)
                  .out(creating("o.82p", "A") + creating("o.83p", "A") + "Output file o.83p could not be written.\r\n")
                  .err("rawprog: cannot write 'o.83p': No space left on device\r\n")
                  .left({{"in.bin", prog}, {"o.82p", image(ti82, "A", prog)}})
                  .links({{"o.83p", "/dev/full"}}));
  // Standard output on a full disk: the files are written, and the run
  // says why it fails; --help and --version too.
  {
    // A shell is needed for the redirection. Standard output goes to the full device, so the
    // expected console text stays empty, yet a.8xp must be complete although the status is 1.
    c.push_back(row("ConsoleOnAFullDisk")
                    .files({{"in.bin", prog}})
                    .shell("exec \"$0\" in.bin a.8xp A > /dev/full")
                    .status(1)
                    .err("rawprog: cannot write to standard output: No space left on device\r\n")
                    .left({{"in.bin", prog}, {"a.8xp", image(ti83plus, "A", prog)}}));
    for (const char* option : {"--help", "--version"}) {
      c.push_back(row(std::string(option[2] == 'h' ? "Help" : "Version") + "OnAFullDisk")
                      .shell(std::string("exec \"$0\" ") + option + " > /dev/full")
                      .status(1)
                      .err("rawprog: cannot write to standard output: No space left on device\r\n"));
    }
  }
  // A directory can be opened for reading and fails only at the read, hence "could not be read"
  // and not "could not be opened". No "Creating" line is expected, as the input is read before any
  // output is announced.
  c.push_back(row("InputIsADirectory")
                  .args({"dir", "o.82p", "A"})
                  .setup([](const std::string& d) { ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0); })
                  .status(1)
                  .out("Input file could not be read.\r\n")
                  .err("rawprog: cannot read 'dir': Is a directory\r\n"));
  // The "Creating" line comes before the attempt, so it appears even though nothing could be made.
  // The error names the temporary file because that is created first, beside the target.
  c.push_back(row("MissingDirectoryInOutputPath")
                  .args({"in.bin", "nodir/o.82p", "A"})
                  .files({{"in.bin", prog}})
                  .status(1)
                  .out(creating("nodir/o.82p", "A") + "Output file nodir/o.82p could not be created.\r\n")
                  .err("rawprog: cannot create a temporary file for 'nodir/o.82p': No such file or directory\r\n")
                  .left({{"in.bin", prog}}));
  // This works only if the whole input is in memory before the target is replaced; the expected
  // file wraps the old bytes of p.82p.
  c.push_back(row("OutputNamesTheInputAndWrapsItsFormerContent")
                  .args({"p.82p", "p.82p", "A"})
                  .files({{"p.82p", prog}})
                  .out(creating("p.82p", "A") + "Done.\r\n")
                  .left({{"p.82p", image(ti82, "A", prog)}}));
  // The long name has no type, so .82p is added and that first file already fails; the other two
  // are not tried.
  c.push_back(row("LongOutputName")
                  .args({"in.bin", longname, "A"})
                  .files({{"in.bin", prog}})
                  .status(1)
                  .out(creating(longname + ".82p", "A") + "Output file " + longname + ".82p could not be created.\r\n")
                  .err("rawprog: cannot create '" + longname + ".82p': File name too long\r\n")
                  .left({{"in.bin", prog}}));
  // Here the open itself fails, unlike the directory case above, so the other message is expected.
  c.push_back(row("LongInputName")
                  .args({longname, "o.82p", "A"})
                  .status(1)
                  .out("Input file could not be opened.\r\n")
                  .err("rawprog: cannot open '" + longname + "': File name too long\r\n"));
  // The output replaces its target only when complete: a link stays a link
  // and its target gets the file; a hard link gets a new file of its own.
  c.push_back(row("OutputThroughASymbolicLink")
                  .args({"in.bin", "link.8xp", "A"})
                  .files({{"in.bin", prog}, {"real.8xp", "old"}})
                  .setup([](const std::string& d) { ASSERT_EQ(symlink("real.8xp", (d + "/link.8xp").c_str()), 0); })
                  .out(creating("link.8xp", "A") + "Done.\r\n")
                  .left({{"in.bin", prog}, {"real.8xp", image(ti83plus, "A", prog)}})
                  .links({{"link.8xp", "real.8xp"}}));
  // Both names start out as one inode, so writing into o.82p in place would change keep as well.
  // Finding "old" still under keep shows that the name was given a new file instead.
  c.push_back(row("OutputHardLinkedToAnotherFile")
                  .args({"in.bin", "o.82p", "A"})
                  .files({{"in.bin", prog}, {"keep", "old"}})
                  .setup([](const std::string& d) { ASSERT_EQ(link((d + "/keep").c_str(), (d + "/o.82p").c_str()), 0); })
                  .out(creating("o.82p", "A") + "Done.\r\n")
                  .left({{"in.bin", prog}, {"keep", "old"}, {"o.82p", image(ti82, "A", prog)}}));
  // The directory does not appear in left, which lists regular files only.
  c.push_back(row("OutputIsADirectory")
                  .args({"in.bin", "d.82p", "A"})
                  .files({{"in.bin", prog}})
                  .setup([](const std::string& d) { ASSERT_EQ(mkdir((d + "/d.82p").c_str(), 0755), 0); })
                  .status(1)
                  .out(creating("d.82p", "A") + "Output file d.82p could not be created.\r\n")
                  .err("rawprog: cannot create 'd.82p': Is a directory\r\n")
                  .left({{"in.bin", prog}}));
  // A bad calculator name is a warning, not a failure. The warning quotes the first 32 characters
  // and the full count, while the "Creating" line and the file carry the 8 characters kept.
  c.push_back(row("LongCalculatorNameIsCut")
                  .args({"in.bin", "o.8xp", longname})
                  .files({{"in.bin", prog}})
                  .out(creating("o.8xp", "nnnnnnnn") + "Done.\r\n")
                  .err("rawprog: warning: the calculator name '" + longname.substr(0, 32) +
                      "...' has 10000 characters (8 at most) and has lower-case letters: the calculator shows it "
                      "as 'nnnnnnnn', which cannot be typed there (a program's name is 1 to 8 capital letters "
                      "and digits, the first a letter, such as 'NNNNNNNN')\r\n")
                  .left({{"in.bin", prog}, {"o.8xp", image(ti83plus, "nnnnnnnn", prog)}}));
  // Only the leading '-' changes, to $DC; the other six bytes must be stored as given.
  const std::string odd = "-\x80\xFF\x01\t\x1B\x7F";
  const std::string oddstored = "\xDC\x80\xFF\x01\t\x1B\x7F";
  // The warning spells unprintable bytes as <$80>, but the "Creating" line prints the stored bytes
  // raw, so the two expectations differ in form.
  c.push_back(row("HighBytesAndControlCharactersInTheCalculatorName")
                  .args({"in.bin", "o.83p", odd})
                  .files({{"in.bin", prog}})
                  .out(creating("o.83p", oddstored) + "Done.\r\n")
                  .err("rawprog: warning: the calculator name '-<$80><$FF><$01><$09><$1B><$7F>' begins with '-' "
                      "(stored as the byte $DC) where a letter must stand and has '<$80><$FF><$01><$09><$1B><$7F>' "
                      "(neither letters nor digits): the calculator shows it as "
                      "'<$DC><$80><$FF><$01><$09><$1B><$7F>', which cannot be typed there (a program's name is 1 "
                      "to 8 capital letters and digits, the first a letter)\r\n")
                  .left({{"in.bin", prog}, {"o.83p", image(ti83, oddstored, prog)}}));
  const std::string oddfile = "\xE9\x01\x1B\x7F\xFF.82p";
  c.push_back(row("HighBytesAndControlCharactersInTheOutputName")
                  .args({"in.bin", oddfile, "A"})
                  .files({{"in.bin", prog}})
                  .out(creating(oddfile, "A") + "Done.\r\n")
                  .left({{"in.bin", prog}, {oddfile, image(ti82, "A", prog)}}));
  // An empty program is valid for all three types and gives files of 74, 74 and 76 bytes. Only the
  // TI-83 Plus file draws a warning, since the two leading bytes it needs are absent.
  c.push_back(row("EmptyInput")
                  .args({"in.bin", "o", "E"})
                  .files({{"in.bin", ""}})
                  .out(creating("o.82p", "E") + creating("o.83p", "E") + creating("o.8xp", "E") + "Done.\r\n")
                  .err(notasm("o.8xp", "is empty"))
                  .left({{"in.bin", ""}, {"o.82p", image(ti82, "E", "")}, {"o.83p", image(ti83, "E", "")},
                      {"o.8xp", image(ti83plus, "E", "")}}));
  // Around the limits: 65516 bytes fit every type, 65518 only TI-82 and TI-83.
  for (std::size_t n : {65515u, 65516u}) {
    std::string in = bytes(n);
    // Fitting the file format is separate from fitting the calculator: the run succeeds, yet each
    // size is over 28672, 27648 and 24576 bytes, so every file gets its warning. The last one also
    // reports $00,$07, the first two bytes of the pattern.
    c.push_back(row("ThreeFilesWith" + std::to_string(n) + "Bytes")
                    .args({"in.bin", "o", "L"})
                    .files({{"in.bin", in}})
                    .out(creating("o.82p", "L") + creating("o.83p", "L") + creating("o.8xp", "L") + "Done.\r\n")
                    .err(toolarge("o.82p", n, "TI-82", 28) + toolarge("o.83p", n, "TI-83", 27) +
                        toolarge("o.8xp", n, "TI-83 Plus", 24) + notasm("o.8xp", "begins with $00,$07"))
                    .left({{"in.bin", in}, {"o.82p", image(ti82, "L", in)}, {"o.83p", image(ti83, "L", in)},
                        {"o.8xp", image(ti83plus, "L", in)}}));
  }
  for (std::size_t n : {65517u, 65518u}) {
    std::string in = bytes(n);
    // The two finished files stay although the run fails. The refused .8xp gets no warning,
    // because the length check comes first.
    c.push_back(row("ThreeFilesWith" + std::to_string(n) + "BytesStopAtTheTI83PlusFile")
                    .args({"in.bin", "o", "L"})
                    .files({{"in.bin", in}})
                    .status(1)
                    .out(creating("o.82p", "L") + creating("o.83p", "L") + creating("o.8xp", "L") +
                        "Input file is too long for o.8xp (more than 65516 bytes).\r\n")
                    .err(toolarge("o.82p", n, "TI-82", 28) + toolarge("o.83p", n, "TI-83", 27))
                    .left({{"in.bin", in}, {"o.82p", image(ti82, "L", in)}, {"o.83p", image(ti83, "L", in)}}));
  }
  {
    std::string in = bytes(65519);
    // One byte over the larger limit, so the first file is refused and the run ends there, with no
    // size warning.
    c.push_back(row("ThreeFilesWith65519BytesMakeNone")
                    .args({"in.bin", "o", "L"})
                    .files({{"in.bin", in}})
                    .status(1)
                    .out(creating("o.82p", "L") + "Input file is too long for o.82p (more than 65518 bytes).\r\n")
                    .left({{"in.bin", in}}));
    // The refusal comes before the target is touched, so the earlier o.83p must keep its content.
    c.push_back(row("TI83FileWith65519BytesIsRefused")
                    .args({"in.bin", "o.83p", "L"})
                    .files({{"in.bin", in}, {"o.83p", "old"}})
                    .status(1)
                    .out(creating("o.83p", "L") + "Input file is too long for o.83p (more than 65518 bytes).\r\n")
                    .left({{"in.bin", in}, {"o.83p", "old"}}));
  }
  return c;
}

KIT_HOSTILE_SUITE(RawprogHostile, StatusMessageAndFiles, cases());

// The run both fault sweeps below fail call by call, and what each file
// must then be (the new file, or the old one as it was).
testsupport::sweeprun faultrun() {
  testsupport::progjob job;
  job.program = "rawprog";
  job.args = {"in.bin", "o", "A"};
  // Two outputs exist beforehand and o.83p does not, so the sweeps cover both replacing a file and
  // creating one. For o.83p, "as it was" means absent.
  job.files = {{"in.bin", prog}, {"o.82p", "old 82"}, {"o.8xp", "old 8xp"}};
  return {job, {{"in.bin", prog},
            {"o.82p", image(calcfile::ti82, "A", prog)},
            {"o.83p", image(calcfile::ti83, "A", prog)},
            {"o.8xp", image(calcfile::ti83plus, "A", prog)}}};
}

// Every write, read, open, close, fsync and rename of a three-file run
// failed in turn, over old outputs: each file is whole or as it was.
// The same run in memory, every call of the disk failed in turn.
KIT_FAULT_SWEEPS(RawprogFaults, EveryFailedCallLeavesEachFileWholeOrAsItWas,
                 EveryFailedDiskCallInMemoryLeavesEachFileWholeOrAsItWas, faultrun)

// Writing over its own input on a disk that fills up: the input stays.
TEST(RawprogFaults, FullDiskLeavesTheInputItWouldReplace) {
  // 40000 bytes is over the 28672 of the TI-82, which explains the size warning, and large enough
  // to overrun both limits used below.
  const std::string input = bytes(40000);
  // Both halves share this console text; only the system's reason on standard error differs.
  const std::string expect = creating("p.82p", "P") + "Output file p.82p could not be written.\r\n";
  {
    // The file size limit stands in for the full disk anywhere.
    testsupport::progjob job;
    job.program = "/bin/sh";
    // Going over the limit raises SIGXFSZ, which would kill the program. Ignoring it, a setting
    // that survives exec, makes the write fail with "File too large" instead. The argument after
    // the script becomes $0, the program to run.
    job.args = {"-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" p.82p p.82p P",
                testsupport::program("rawprog")};
    job.files = {{"p.82p", input}};
    auto r = testsupport::run(job);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expect);
    EXPECT_EQ(r.err, toolarge("p.82p", 40000, "TI-82", 28) + "rawprog: cannot write 'p.82p': File too large\r\n");
    EXPECT_TRUE(testsupport::filesleft(r, {{"p.82p", input}}));
  }
  // 64 KB holds the 40000-byte input but not the 40074-byte output beside it, and both must exist
  // at once until the new file is complete.
  testsupport::smalldisk disk(64 * 1024);
  KIT_REQUIRE_SMALLDISK(disk);
  testsupport::progjob job;
  job.program = "rawprog";
  job.args = {"p.82p", "p.82p", "P"};
  job.files = {{"p.82p", input}};
  job.parent = disk.path();
  auto r = testsupport::run(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, expect);
  EXPECT_EQ(r.err, toolarge("p.82p", 40000, "TI-82", 28) +
                       "rawprog: cannot write 'p.82p': No space left on device\r\n");
  EXPECT_TRUE(testsupport::filesleft(r, {{"p.82p", input}}));
}

// Two runs writing the same file at once leave one run's complete file.
TEST(RawprogFaults, ConcurrentRunsLeaveOneCompleteFile) {
  // The two inputs differ in length and content, so a mixture of the two or a cut-off file matches
  // neither image.
  const std::string a = bytes(30000), b = std::string(20000, 'b');
  const std::string imagea = image(calcfile::ti83plus, "X", a), imageb = image(calcfile::ti83plus, "X", b);
  testsupport::progjob job;
  job.program = "/bin/sh";
  // In each of ten rounds one run goes to the background while the other runs in front; wait lets
  // both finish before the result is appended to seen. Standard error is not compared, since
  // neither input begins with $BB,$6D and both runs therefore warn.
  job.args = {"-c",
              "for i in 1 2 3 4 5 6 7 8 9 10; do \"$0\" A.bin out.8xp X >/dev/null & "
              "\"$0\" B.bin out.8xp X >/dev/null; wait; cat out.8xp >> seen; done",
              testsupport::program("rawprog")};
  job.files = {{"A.bin", a}, {"B.bin", b}};
  auto r = testsupport::run(job);
  ASSERT_EQ(r.status, 0) << testsupport::show(r.err);
  std::string seen = r.files["seen"];
  int whole = 0;
  // Takes one image at a time off the front. If the front is not run A's file it must be run B's,
  // and a shortened one fails the comparison as well. Each pass removes a non-empty image or
  // leaves the test, so the loop ends.
  while (!seen.empty()) {
    const std::string& next = seen.compare(0, imagea.size(), imagea) == 0 ? imagea : imageb;
    ASSERT_EQ(seen.compare(0, next.size(), next), 0) << "out.8xp was not one run's file";
    seen.erase(0, next.size());
    ++whole;
  }
  // A round that left an empty file would add nothing to seen and pass the loop unnoticed; the
  // count catches it.
  EXPECT_EQ(whole, 10);
  // seen varies with which run won each round and has been checked above, so it is taken out
  // before the files are compared.
  r.files.erase("seen");
  // Either run may have won the last round, so out.8xp is given as its own expectation; its
  // content was checked through seen. What this adds is that both inputs are intact and no
  // temporary file remains.
  EXPECT_TRUE(testsupport::filesleft(r, {{"A.bin", a}, {"B.bin", b}, {"out.8xp", r.files["out.8xp"]}}));
}

}  // namespace
