// Hostile input and injected faults, end to end: every case checks the exit
// status, the messages and the exact set of files left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "picstrip_test_texts.h"
#include "hostile.h"
#include "runprog.h"

namespace {

using testsupport::filemap;

using testsupport::hostilecase;

using picstriptest::title;
using picstriptest::usage;
const std::string openerror = "ERROR - Error opening file\r\n\r\n" + usage;

std::string stripping(const std::string& in, const std::string& out) {
  return "Stripping " + in + " to " + out + "...  please wait\r\n";
}
std::string done(std::size_t read, std::size_t written) {
  return "Done !\r\nBytes Read    = " + std::to_string(read) + "\r\nBytes Written = " + std::to_string(written) + "\r\n";
}

// A TI-82 picture file cut or padded to n bytes.
std::string picture(std::size_t n) {
  std::string s = picstriptest::picturefile();
  s.resize(n, '\x55');
  return s;
}

// The warning for a TI-82 picture file of another size than 830 bytes.
std::string wrongsize(std::size_t n) {
  return picstriptest::notapicture("p.82i", "a TI-82 picture file of " + std::to_string(n) + " bytes, not 830");
}

// A line picstrip adds on standard error after its own text.
std::string said(const std::string& text) { return "picstrip: " + text + "\r\n"; }

auto mkdirnamed(const std::string& name) {
  return [=](const std::string& d) { ASSERT_EQ(mkdir((d + "/" + name).c_str(), 0755), 0); };
}

auto link(const std::string& target, const std::string& name) {
  return [=](const std::string& d) { ASSERT_EQ(symlink(target.c_str(), (d + "/" + name).c_str()), 0); };
}

// A row of the table: nothing on standard output; standard error, every
// regular file and every link left are checked, standard error the title
// banner alone and no file or link unless the row says.
testsupport::hostilerow row(std::string label) {
  return testsupport::hostilerow("picstrip", std::move(label)).out("").err(picstriptest::title).left({}).links({});
}

// Standard error after the title banner.
std::string titled(const std::string& tail) { return picstriptest::title + tail; }

std::vector<hostilecase> cases() {
  const std::string pic = picture(830);
  const std::string image = pic.substr(72, 756);
  std::vector<hostilecase> c;
  for (const char* option : {"--help", "--version"}) {
    c.push_back(row(std::string(option[2] == 'h' ? "Help" : "Version") + "OnAFullDisk")
                    .shell(std::string("exec \"$0\" ") + option + " > /dev/full")
                    .status(1)
                    .err("picstrip: cannot write to standard output: No space left on device\r\n"));
  }
  c.push_back(row("FullDisk")
                  .args({"p.82i", "f.dat"})
                  .files({{"p.82i", pic}})
                  .setup(link("/dev/full", "f.dat"))
                  .status(3)
                  .err(titled(stripping("p.82i", "f.dat") + "ERROR - Error writing file\r\n" +
                      said("cannot write 'f.dat': No space left on device")))
                  .left({{"p.82i", pic}})
                  .links({{"f.dat", "/dev/full"}}));
  // The input opens but cannot be read.  The output is written only after
  // the whole input has been read, so an existing one keeps its content and
  // a new one is not left behind.
  c.push_back(row("InputIsADirectory")
                  .args({"dir", "o.dat"})
                  .files({{"o.dat", "old"}})
                  .setup(mkdirnamed("dir"))
                  .status(3)
                  .err(titled(stripping("dir", "o.dat") + "ERROR - Error reading file\r\n" + said("cannot read 'dir': Is a directory")))
                  .left({{"o.dat", "old"}}));
  c.push_back(row("InputIsADirectoryNewOutput")
                  .args({"dir", "o.dat"})
                  .setup(mkdirnamed("dir"))
                  .status(3)
                  .err(titled(stripping("dir", "o.dat") + "ERROR - Error reading file\r\n" + said("cannot read 'dir': Is a directory"))));
  // A failed run through a dangling link: the link stays, no empty target.
  c.push_back(row("InputIsADirectoryOutputADanglingLink")
                  .args({"adir", "link.dat"})
                  .setup([](const std::string& d) {
                      ASSERT_EQ(mkdir((d + "/adir").c_str(), 0755), 0);
                      ASSERT_EQ(symlink("target.dat", (d + "/link.dat").c_str()), 0);
                      })
                  .status(3)
                  .err(titled(stripping("adir", "link.dat") + "ERROR - Error reading file\r\n" +
                      said("cannot read 'adir': Is a directory")))
                  .links({{"link.dat", "target.dat"}}));
  c.push_back(row("OutputIsADirectory")
                  .args({"p.82i", "dir"})
                  .files({{"p.82i", pic}})
                  .setup(mkdirnamed("dir"))
                  .status(2)
                  .err(titled(openerror + said("cannot create 'dir': Is a directory")))
                  .left({{"p.82i", pic}}));
  c.push_back(row("MissingDirectoryInOutputPath")
                  .args({"p.82i", "nodir/o.dat"})
                  .files({{"p.82i", pic}})
                  .status(2)
                  .err(titled(openerror + said("cannot create a temporary file for 'nodir/o.dat': No such file or directory")))
                  .left({{"p.82i", pic}}));
  c.push_back(row("OutputNamesTheInput")
                  .args({"p.82i", "p.82i"})
                  .files({{"p.82i", pic}})
                  .status(2)
                  .err(titled(openerror + said("will not overwrite the input with 'p.82i': File exists")))
                  .left({{"p.82i", pic}}));
  c.push_back(row("OutputIsALinkToTheInput")
                  .args({"p.82i", "l.dat"})
                  .files({{"p.82i", pic}})
                  .setup(link("p.82i", "l.dat"))
                  .status(2)
                  .err(titled(openerror + said("will not overwrite the input with 'l.dat': File exists")))
                  .left({{"p.82i", pic}})
                  .links({{"l.dat", "p.82i"}}));
  c.push_back(row("OutputIsAHardLinkToTheInput")
                  .args({"p.82i", "h.dat"})
                  .files({{"p.82i", pic}})
                  .setup([](const std::string& d) { ASSERT_EQ(::link((d + "/p.82i").c_str(), (d + "/h.dat").c_str()), 0); })
                  .status(2)
                  .err(titled(openerror + said("will not overwrite the input with 'h.dat': File exists")))
                  .left({{"p.82i", pic}, {"h.dat", pic}}));
  // The output replaces its target only when complete: a symbolic link
  // stays a link and its target gets the file (also one that is not there
  // yet); a hard link to another file gets a new file of its own.
  c.push_back(row("OutputThroughASymbolicLink")
                  .args({"p.82i", "l.dat"})
                  .files({{"p.82i", pic}, {"real.dat", "old"}})
                  .setup(link("real.dat", "l.dat"))
                  .err(titled(stripping("p.82i", "l.dat") + done(830, 756)))
                  .left({{"p.82i", pic}, {"real.dat", image}})
                  .links({{"l.dat", "real.dat"}}));
  c.push_back(row("OutputThroughADanglingLink")
                  .args({"p.82i", "l.dat"})
                  .files({{"p.82i", pic}})
                  .setup(link("new.dat", "l.dat"))
                  .err(titled(stripping("p.82i", "l.dat") + done(830, 756)))
                  .left({{"p.82i", pic}, {"new.dat", image}})
                  .links({{"l.dat", "new.dat"}}));
  c.push_back(row("OutputHardLinkedToAnotherFile")
                  .args({"p.82i", "o.dat"})
                  .files({{"p.82i", pic}, {"keep", "old"}})
                  .setup([](const std::string& d) { ASSERT_EQ(::link((d + "/keep").c_str(), (d + "/o.dat").c_str()), 0); })
                  .err(titled(stripping("p.82i", "o.dat") + done(830, 756)))
                  .left({{"p.82i", pic}, {"keep", "old"}, {"o.dat", image}}));
  // A device is written in place.
  c.push_back(row("OutputIsDevNull")
                  .args({"p.82i", "/dev/null"})
                  .files({{"p.82i", pic}})
                  .err(titled(stripping("p.82i", "/dev/null") + done(830, 756)))
                  .left({{"p.82i", pic}}));
  const std::string longname(10000, 'i');
  c.push_back(row("LongInputName")
                  .args({longname, "o.dat"})
                  .files({{"o.dat", "old"}})
                  .status(2)
                  .err(titled(openerror + said("cannot open '" + longname + "': File name too long")))
                  .left({{"o.dat", "old"}}));
  c.push_back(row("LongOutputName")
                  .args({"p.82i", longname})
                  .files({{"p.82i", pic}})
                  .status(2)
                  .err(titled(openerror + said("cannot create '" + longname + "': File name too long")))
                  .left({{"p.82i", pic}}));
  const std::string oddin = "\xE9\x01\x1B\x7F\xFF.82i", oddout = "\t\x80\x02.dat";
  c.push_back(row("HighBytesAndControlCharactersInNames")
                  .args({oddin, oddout})
                  .files({{oddin, pic}})
                  .err(titled(stripping(oddin, oddout) + done(830, 756)))
                  .left({{oddin, pic}, {oddout, image}}));
  c.push_back(row("EmptyInput")
                  .args({"e.82i", "o.dat"})
                  .files({{"e.82i", ""}, {"o.dat", "old"}})
                  .err(titled(stripping("e.82i", "o.dat") + picstriptest::notapicture("e.82i", "an empty file, not a TI-82, TI-83 or TI-83 Plus picture file") + done(0, 0)))
                  .left({{"e.82i", ""}, {"o.dat", ""}}));
  // One byte short of and past each end of the kept range, 72 to 827.
  for (std::size_t n : {71u, 72u, 73u, 827u, 828u, 829u, 830u, 831u}) {
    std::string p = picture(n);
    std::string kept = n > 72 ? p.substr(72, 756) : std::string();
    c.push_back(row("Input" + std::to_string(n) + "Bytes")
                    .args({"p.82i", "o.dat"})
                    .files({{"p.82i", p}})
                    .err(titled(stripping("p.82i", "o.dat") + (n == 830 ? "" : wrongsize(n)) + done(n, kept.size())))
                    .left({{"p.82i", p}, {"o.dat", kept}}));
  }
  return c;
}

KIT_HOSTILE_SUITE(PicstripHostile, StatusMessagesAndFiles, cases());

// The run both fault sweeps below fail call by call, and what each file
// must then be (the new file, or the old one as it was).
testsupport::sweeprun faultrun() {
  const std::string pic = picture(830);
  testsupport::progjob job;
  job.program = "picstrip";
  job.args = {"p.82i", "o.dat"};
  job.files = {{"p.82i", pic}, {"o.dat", "old output"}};
  return {job, {{"p.82i", pic}, {"o.dat", pic.substr(72, 756)}}};
}

// Every write, read, open, close, fsync and rename of a run failed in turn,
// over an old output: it is the complete new file or exactly the old one.
// The same run in memory, every call of the disk failed in turn.
KIT_FAULT_SWEEPS(PicstripFaults, EveryFailedCallLeavesTheOutputWholeOrAsItWas,
                 EveryFailedDiskCallInMemoryLeavesTheOutputWholeOrAsItWas, faultrun)

// A real disk with no room left: the old output stays, no temporary file.
TEST(PicstripFaults, RealFullDiskKeepsTheOldOutput) {
  testsupport::smalldisk disk(64 * 1024);
  KIT_REQUIRE_SMALLDISK(disk);
  const std::string pic = picture(830);
  testsupport::progjob job;
  job.program = "picstrip";
  job.args = {"p.82i", "o.dat"};
  job.files = {{"p.82i", pic}, {"o.dat", "old"}};
  job.parent = disk.path();
  // Outside the run directory, what is left of the disk is filled up.
  job.setup = [&disk](const std::string&) {
    FILE* fill = std::fopen((disk.path() + "/fill").c_str(), "wb");
    ASSERT_NE(fill, nullptr);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), fill) == block.size() && std::fflush(fill) == 0) {
    }
    std::fclose(fill);
  };
  auto r = testsupport::run(job);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, title + stripping("p.82i", "o.dat") + "ERROR - Error writing file\r\n" +
                       said("cannot write 'o.dat': No space left on device"))
      << testsupport::show(r.err);
  EXPECT_TRUE(testsupport::filesleft(r, {{"p.82i", pic}, {"o.dat", "old"}}));
}

// Standard error closed: no file takes its place, the output is made, and
// the status says that the run could not report.
TEST(PicstripFaults, StandardErrorClosed) {
  const std::string pic = picture(830);
  testsupport::progjob job;
  job.program = "/bin/sh";
  job.args = {"-c", "exec \"$0\" p.82i o.dat 2>&-", testsupport::program("picstrip")};
  job.files = {{"p.82i", pic}};
  auto r = testsupport::run(job);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(testsupport::filesleft(r, {{"p.82i", pic}, {"o.dat", pic.substr(72, 756)}}));
}

}  // namespace

namespace {

// The output named /dev/stdout while standard output is a file: written
// through the shell's descriptor, appending where it appends, with the
// messages of a run whose standard output is a pipe.
TEST(PicstripFaults, StandardOutputNamedAsTheOutputIsTheShellsFile) {
  const std::string pic = picture(830);
  const std::string image = pic.substr(72, 756);
  testsupport::progjob pipe;
  pipe.program = "/bin/sh";
  pipe.args = {"-c", "\"$0\" p.82i /dev/stdout | cat > piped", testsupport::program("picstrip")};
  pipe.files = {{"p.82i", pic}};
  const auto ref = testsupport::run(pipe);
  ASSERT_EQ(ref.status, 0);
  ASSERT_EQ(ref.files.at("piped"), image);

  testsupport::progjob job = pipe;
  job.args = {"-c",
              "printf EARLIER > all; \"$0\" p.82i /dev/stdout >> all; "
              "{ printf '<'; \"$0\" p.82i /dev/stdout; printf '>'; } >> all",
              testsupport::program("picstrip")};
  const auto r = testsupport::run(job);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, ref.err + ref.err);
  EXPECT_TRUE(testsupport::filesleft(r, {{"p.82i", pic}, {"all", "EARLIER" + image + "<" + image + ">"}}));
}

}  // namespace
