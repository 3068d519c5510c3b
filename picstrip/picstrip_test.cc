// In-process tests of picstrip's core: the kept range, the counts, the
// messages and every way a run can fail.
#include "picstrip.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "picstrip_test_texts.h"
#include "runprog.h"

using testsupport::crlf;
using testsupport::show;

namespace {

using picstriptest::title;
using picstriptest::usage;

// n bytes that differ from their neighbours, so a shifted range shows.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>((k * 7 + k / 256) & 0xFF);
  return s;
}

struct result {
  std::string err;
  int status;
};

class PicstripCore : public testsupport::intempdir {
 protected:
  result run(std::vector<std::string> args) {
    std::ostringstream out, err;
    result r;
    r.status = picstrip::run(args, kitio::localstreams(out, err));
    r.err = err.str();
    return r;
  }
  static bool exists(const std::string& name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0;
  }
  static std::string read(const std::string& name) { return testsupport::readfile(name); }
  static void write(const std::string& name, const std::string& bytes) {
    testsupport::writefile(name, bytes);
  }
};

TEST_F(PicstripCore, KeepsOffsets72To827) {
  struct {
    size_t size;
    size_t kept;  // bytes from offset 72 on
  } cases[] = {{0, 0}, {1, 0}, {72, 0}, {73, 1}, {500, 428}, {828, 756},
               {829, 756}, {830, 756}, {1000, 756}, {200000, 756}};
  for (const auto& c : cases) {
    std::string in = pattern(c.size);
    write("in.82I", in);
    write("out.DAT", "old contents, longer than some results " + std::string(1000, 'o'));
    auto r = run({"in.82I", "out.DAT"});
    EXPECT_EQ(r.status, 0) << c.size;
    EXPECT_EQ(read("out.DAT"), c.kept ? in.substr(72, c.kept) : "") << c.size;
    EXPECT_EQ(read("in.82I"), in);
    // Bytes of no calculator file: a warning says so, the copy is the same.
    const std::string what = c.size == 0 ? "an empty file" : "a file with no calculator's signature";
    EXPECT_EQ(show(r.err),
              show(title + crlf("Stripping in.82I to out.DAT...  please wait\n") +
                   picstriptest::notapicture("in.82I", what + ", not a TI-82, TI-83 or TI-83 Plus picture file") +
                   crlf("Done !\nBytes Read    = " + std::to_string(c.size) +
                        "\nBytes Written = " + std::to_string(c.kept) + "\n")));
  }
}

TEST_F(PicstripCore, UsageAndWrongParameters) {
  auto r = run({"?"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(show(r.err), show(title + usage));
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"in.82I"}, {"a", "b", "c"}, {"??"}}) {
    write("in.82I", picstriptest::picturefile());
    r = run(args);
    EXPECT_EQ(r.status, 1) << args.size();
    EXPECT_EQ(show(r.err), show(title + crlf("ERROR - Wrong parameters\n\n") + usage));
    EXPECT_FALSE(exists("b"));
    EXPECT_FALSE(exists("c"));
  }
  // "?" and a second word are two file names; there is no file "?".
  r = run({"?", "out.DAT"});
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(exists("out.DAT"));
}

TEST_F(PicstripCore, FilesThatCannotBeOpened) {
  write("in.82I", picstriptest::picturefile());
  ASSERT_EQ(symlink("in.82I", "link.82I"), 0);
  ASSERT_EQ(link("in.82I", "hard.82I"), 0);
  ASSERT_EQ(mkdir("dir", 0755), 0);
  const std::string nul("in.82I\0x", 8);
  const std::string sameinput = "will not overwrite the input with '";
  struct {
    std::vector<std::string> args;
    std::string why;  // what the system said, after the tool's own text
  } cases[] = {
      {{"missing.82I", "out.DAT"}, "cannot open 'missing.82I': No such file or directory"},  // no output is made
      {{"in.82I", "nodir/out.DAT"},  // output in a directory that is not there
       "cannot create a temporary file for 'nodir/out.DAT': No such file or directory"},
      {{"in.82I", "dir"}, "cannot create 'dir': Is a directory"},  // a directory as output
      {{"in.82I", "in.82I"}, sameinput + "in.82I': File exists"},  // the input itself
      {{"in.82I", "./in.82I"}, sameinput + "./in.82I': File exists"},
      {{"in.82I", "link.82I"}, sameinput + "link.82I': File exists"},  // a symbolic link to the input
      {{"link.82I", "in.82I"}, sameinput + "in.82I': File exists"},
      {{"in.82I", "hard.82I"}, sameinput + "hard.82I': File exists"},  // a hard link to the input
      {{nul, "out.DAT"}, "cannot open '" + nul + "': Invalid argument"},  // no file has a NUL in its name
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(show(r.err), show(title + crlf("ERROR - Error opening file\n\n") + usage +
                                "picstrip: " + c.why + "\r\n"));
    EXPECT_EQ(read("in.82I"), picstriptest::picturefile());
    EXPECT_FALSE(exists("out.DAT"));
  }
  EXPECT_EQ(read("hard.82I"), picstriptest::picturefile());
}

TEST_F(PicstripCore, ReadAndWriteFailures) {
  write("in.82I", picstriptest::picturefile());
  ASSERT_EQ(symlink("/dev/full", "full.DAT"), 0);
  ASSERT_EQ(mkdir("dir.82I", 0755), 0);
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"in.82I", "full.DAT"},
       "ERROR - Error writing file\npicstrip: cannot write 'full.DAT': No space left on device\n"},
      {{"dir.82I", "out.DAT"}, "ERROR - Error reading file\npicstrip: cannot read 'dir.82I': Is a directory\n"},
      {{"/proc/self/mem", "out.DAT"},
       "ERROR - Error reading file\npicstrip: cannot read '/proc/self/mem': Input/output error\n"},
  };
  for (const auto& c : cases) {
    if (c.args[0] == "/proc/self/mem" && access("/proc/self/mem", R_OK) != 0) continue;
    auto r = run(c.args);
    EXPECT_EQ(r.status, 3) << c.args[0];
    EXPECT_EQ(show(r.err), show(title + crlf("Stripping " + c.args[0] + " to " + c.args[1] +
                                             "...  please wait\n" + c.message)));
    EXPECT_FALSE(exists("out.DAT"));  // nothing read, nothing made
  }
  // Nothing kept, nothing written: /dev/full takes an empty result.
  write("short.82I", pattern(72));
  auto r = run({"short.82I", "full.DAT"});
  EXPECT_EQ(r.status, 0);
}

// The output is a new file under the old name: its permission bits are the
// old file's, and a second name of the old file keeps the old content.
TEST_F(PicstripCore, ReplacedOutputKeepsItsModeAndOtherNames) {
  write("in.82I", picstriptest::picturefile());
  write("out.DAT", "old");
  ASSERT_EQ(chmod("out.DAT", 0604), 0);
  ASSERT_EQ(link("out.DAT", "other.DAT"), 0);
  auto r = run({"in.82I", "out.DAT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read("out.DAT"), picstriptest::picturefile().substr(72, 756));
  EXPECT_EQ(read("other.DAT"), "old");
  struct stat st;
  ASSERT_EQ(stat("out.DAT", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST_F(PicstripCore, FailingMessageStreamIsAFailure) {
  write("in.82I", picstriptest::picturefile());
  std::ostringstream out, err;
  err.setstate(std::ios::badbit);
  EXPECT_EQ(picstrip::run({"in.82I", "out.DAT"}, kitio::localstreams(out, err)), picstrip::statusio);
  EXPECT_EQ(read("out.DAT"), picstriptest::picturefile().substr(72, 756));
  // Statuses that already tell a failure stay as they are.
  EXPECT_EQ(picstrip::run({}, kitio::localstreams(out, err)), picstrip::statusparameters);
}

TEST_F(PicstripCore, RunsAgainInTheSameProcess) {
  write("a.82I", picstriptest::picturefile());
  write("b.82I", pattern(100));
  auto r1 = run({"a.82I", "a.DAT"});
  auto r2 = run({"b.82I", "b.DAT"});
  EXPECT_EQ(r1.status, 0);
  EXPECT_EQ(r2.status, 0);
  EXPECT_NE(r2.err.find("Bytes Read    = 100\r\nBytes Written = 28\r\n"), std::string::npos);
  EXPECT_EQ(read("b.DAT"), pattern(100).substr(72));
}

}  // namespace
