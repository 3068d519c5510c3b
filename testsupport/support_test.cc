// The shared helpers the kit's tests trust: the hostile-case check must
// fail on every kind of difference, and the small helpers must do what
// their callers assume.
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <istream>
#include <ostream>

#include "hostile.h"
#include "runprog.h"
#include "support.h"

namespace {

using testsupport::hostilecase;

// A case for /bin/sh that writes "out", "err", a file and a link, status 3.
hostilecase shellcase() {
  // The command's results and the expectations below must agree exactly, because the failure tests
  // change one field of this case at a time.
  hostilecase hc;
  hc.label = "Shell";
  hc.program = "/bin/sh";
  hc.shell = "printf out; printf err >&2; printf new > f; ln -s f l; exit 3";
  hc.files = {{"old", "kept"}};
  // Not the default of 0, so a status that was never compared would show.
  hc.status = 3;
  hc.out = "out";
  hc.err = "err";
  // Only a part of "err", as this field asks for text found somewhere in standard error.
  hc.errhas = {"rr"};
  hc.errlacks = {"warning"};
  // Lists the untouched "old" as well as the new "f"; the link "l" is expected separately, in
  // links.
  hc.left = testsupport::filemap{{"old", "kept"}, {"f", "new"}};
  hc.links = testsupport::filemap{{"l", "f"}};
  return hc;
}

TEST(Hostile, ACaseThatHoldsPasses) { testsupport::checkhostile(shellcase()); }

TEST(Hostile, EveryDifferenceFails) {
  // EXPECT_NONFATAL_FAILURE wants exactly one failure, with the given text in its message. Each
  // line therefore starts from a fresh shellcase() and spoils a single field; here the run still
  // exits with 3 while 0 is expected.
  EXPECT_NONFATAL_FAILURE({ auto hc = shellcase(); hc.status = 0; testsupport::checkhostile(hc); }, "status");
  // "ou" is the beginning of the real output, so a comparison by prefix would wrongly pass.
  EXPECT_NONFATAL_FAILURE({ auto hc = shellcase(); hc.out = "ou"; testsupport::checkhostile(hc); }, "out");
  // An empty string that is set still counts as an expectation, unlike a field left unset.
  EXPECT_NONFATAL_FAILURE({ auto hc = shellcase(); hc.err = ""; testsupport::checkhostile(hc); }, "err");
  EXPECT_NONFATAL_FAILURE({ auto hc = shellcase(); hc.errhas = {"x"}; testsupport::checkhostile(hc); }, "missing");
  EXPECT_NONFATAL_FAILURE({ auto hc = shellcase(); hc.errlacks = {"err"}; testsupport::checkhostile(hc); }, "unwanted");
  // The run still writes "f", which is now a file that nobody expects.
  EXPECT_NONFATAL_FAILURE({ auto hc = shellcase(); hc.left->erase("f"); testsupport::checkhostile(hc); }, "extra file");
  // An empty map demands that there be no links, so the link "l" must be reported.
  EXPECT_NONFATAL_FAILURE({ auto hc = shellcase(); hc.links = testsupport::filemap{}; testsupport::checkhostile(hc); }, "links");
}

// Each setter of a row fills its own field and no other: a row written
// with every one is the case filled field by field.
TEST(Hostile, RowSettersFillTheirOwnFields) {
  // Does nothing, as only its presence is tested: std::function objects cannot be compared with
  // each other.
  const auto setup = [](const std::string&) {};
  // The values differ between fields of the same type, and the status and time limit differ from
  // their defaults, so a setter that filled the wrong field or none would be noticed.
  hostilecase hc = testsupport::hostilerow("/bin/sh", "Row")
                       .args({"-c", "exit 3"})
                       .input("typed\n")
                       .files({{"in", "bytes"}})
                       .setup(setup)
                       .shell("exit 3")
                       .timeoutseconds(7)
                       .status(3)
                       .out("out")
                       .err("err")
                       .errhas({"rr"})
                       .errlacks({"warning"})
                       .left({{"left", "kept"}})
                       .links({{"l", "f"}});
  EXPECT_EQ(hc.label, "Row");
  EXPECT_EQ(hc.program, "/bin/sh");
  // The parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(hc.args, (std::vector<std::string>{"-c", "exit 3"}));
  EXPECT_EQ(hc.input, "typed\n");
  EXPECT_EQ(hc.files, (testsupport::filemap{{"in", "bytes"}}));
  EXPECT_TRUE(hc.setup);
  EXPECT_EQ(hc.shell, "exit 3");
  EXPECT_EQ(hc.timeoutseconds, 7);
  EXPECT_EQ(hc.status, 3);
  // Compared as an optional, so a field that was left unset fails too.
  EXPECT_EQ(hc.out, std::optional<std::string>("out"));
  EXPECT_EQ(hc.err, std::optional<std::string>("err"));
  EXPECT_EQ(hc.errhas, (std::vector<std::string>{"rr"}));
  EXPECT_EQ(hc.errlacks, (std::vector<std::string>{"warning"}));
  EXPECT_EQ(hc.left, std::optional<testsupport::filemap>(testsupport::filemap{{"left", "kept"}}));
  EXPECT_EQ(hc.links, std::optional<testsupport::filemap>(testsupport::filemap{{"l", "f"}}));

  // Nothing set is nothing checked; keeps gives the files and what is left.
  hostilecase bare = testsupport::hostilerow("rawprog", "Bare").keeps({{"a", "1"}});
  EXPECT_EQ(bare.files, (testsupport::filemap{{"a", "1"}}));
  EXPECT_EQ(bare.left, std::optional<testsupport::filemap>(testsupport::filemap{{"a", "1"}}));
  // Each of these converts to true when it holds something, even an empty string or map.
  EXPECT_FALSE(bare.out || bare.err || bare.links || bare.setup);
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.timeoutseconds, 120);
}

TEST(Hostile, ShellGetsTheProgramAsDollarZeroAndForBin) {
  hostilecase hc;
  hc.program = "pbmplain";
  // {bin} stands twice, to show that every occurrence is replaced, while "$0" must come through
  // untouched for the shell to expand.
  hc.shell = "{bin} \"$0\" {bin}";
  const testsupport::progjob job = testsupport::hostilejob(hc);
  const std::string bin = testsupport::program("pbmplain");
  EXPECT_EQ(job.program, "/bin/sh");
  // After -c and the command text, sh takes the next argument as $0, which is why the program's
  // path comes last.
  EXPECT_EQ(job.args, (std::vector<std::string>{"-c", bin + " \"$0\" " + bin, bin}));
}

TEST(Support, InDirEntersAFreshDirectoryAndLeavesIt) {
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  std::string inside;
  {
    // The inner block ends this object's life before the checks that follow it.
    testsupport::indir in;
    ASSERT_TRUE(in.entered());
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    inside = buf;
    EXPECT_EQ(inside, in.dir().path());
    // Written by a relative name and read back by its full path, which proves that the new
    // directory is the current one.
    testsupport::writefile("f", "x");
    EXPECT_EQ(testsupport::readfile(in.dir().file("f")), "x");
  }
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_EQ(std::string(after), before);
  EXPECT_NE(access(inside.c_str(), F_OK), 0);  // removed with its file
}

TEST(Support, FailingBufRefusesWritesAndFailsReadsAfterItsBytes) {
  testsupport::failingbuf out;
  std::ostream o(&out);
  o << "x";
  // The write has already failed by now, since the buffer accepts no bytes; flushing must not
  // clear that state.
  o.flush();
  EXPECT_FALSE(o);
  testsupport::failingbuf in("ab");
  std::istream i(&in);
  EXPECT_EQ(i.get(), 'a');
  EXPECT_EQ(i.get(), 'b');
  // Cleared so that the EIO checked below can only come from the read that fails.
  errno = 0;
  // The third read finds the two bytes used up and calls underflow, which throws; the stream
  // catches that, marks itself bad and returns end of file.
  EXPECT_EQ(i.get(), std::char_traits<char>::eof());
  // An ordinary end of input would set eof and fail but not bad.
  EXPECT_TRUE(i.bad());
  EXPECT_EQ(errno, EIO);
}

TEST(Support, ListedBytesReadsOnlyDbLines) {
  // Only the first and last .db lines count: the label, the commented .db and the .dw do not begin
  // with the expected text. The line ending in a carriage return still gives $FF, and the
  // lower-case $0a gives 10.
  EXPECT_EQ(testsupport::listedbytes("L:\n  .db  $01,$FF\r\n;  .db  $02\n  .dw  $0304\n  .db  $0a\n"),
            (std::vector<std::uint8_t>{0x01, 0xFF, 0x0A}));
}

TEST(Support, RewriteBinaryTakesEightDigitLiteralsOnly) {
  // In the first three rows the trailing b moves to the front as 0b, so 00000001b becomes
  // 0b00000001, while spacing, comments and line ends are kept. In the others the output equals
  // the input.
  const struct {
    const char* listing;
    const char* rewritten;
  } cases[] = {
      {" .db 00000001b,10000000b\r\n", " .db 0b00000001,0b10000000\r\n"},
      {"   .db 10101010b, 11000000b\r\n", "   .db 0b10101010, 0b11000000\r\n"},
      {"  .db 01010101b, 11110000b ;;row\n", "  .db 0b01010101, 0b11110000 ;;row\n"},
      // Seven digits, nine, digits after a letter and hex bytes: no literal,
      // left as they are, and line ends stay as they are.
      {" .db 1010101b, $0B\n", " .db 1010101b, $0B\n"},
      {" .db 1010101b\n", " .db 1010101b\n"},
      {"110101010b\r\n", "110101010b\r\n"},
      {"  .db  $0B, $1B\n", "  .db  $0B, $1B\n"},
      {"  .db 0101010b, 010101011b, x01010101b, $1B\n", "  .db 0101010b, 010101011b, x01010101b, $1B\n"},
  };
  // The listing is streamed so that a failure names its row.
  for (const auto& c : cases) EXPECT_EQ(testsupport::rewritebinary(c.listing), c.rewritten) << c.listing;
}

TEST(Support, FindProgramSearchesPath) {
  const std::string sh = testsupport::findprogram("sh");
  // Must stop the test here, as substr below would throw on an empty string.
  ASSERT_FALSE(sh.empty());
  EXPECT_EQ(sh.substr(sh.size() - 3), "/sh");
  EXPECT_EQ(access(sh.c_str(), X_OK), 0);
  EXPECT_EQ(testsupport::findprogram("no-such-program-of-the-kit"), "");
}

}  // namespace
