// Hostile input and injected faults, end to end: every case checks the exit
// status, the messages and the exact set of files left behind, so that no
// input is destroyed and no listing is cut short with status 0.  Where the
// bytes a run leaves are long, they are compared with those of the same run
// without the fault (the reference run).
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nibpak.h"
#include "nibpak_test_texts.h"
#include "hostile.h"
#include "runprog.h"

namespace {

using testsupport::filemap;

// Stands for "the bytes of this file in the reference run".
const std::string fromref = "\x01<reference>";
// Stands for "a whole listing of the data name in_bin" (the run has nothing
// to compare with: it is its own reference).
const std::string complete = "\x01<complete>";

// A row of nibpak's table: the kit's hostile case, whose standard output
// is checked when the row gives it, every regular file and every link left
// always (none unless the row says).  Where the bytes left are long, a file
// left may be `fromref` or `complete`, and the row names the reference run.
struct nibpakrow : testsupport::hostilefields<nibpakrow> {
  explicit nibpakrow(std::string label) : hostilefields("nibpak", std::move(label)) {
    left({});
    links({});
  }
  // The reference run: its arguments, its files and what is typed.
  nibpakrow& reference(std::vector<std::string> args, filemap files, std::string input = "") {
    refargs = std::move(args);
    reffiles = std::move(files);
    refinput = std::move(input);
    return *this;
  }
  std::vector<std::string> refargs;  // empty: no reference run
  filemap reffiles;
  std::string refinput;
};

void PrintTo(const nibpakrow& row, std::ostream* os) { *os << row.hc.label; }

std::string data(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>("ABRACADABRA"[i % 11] + (i % 97 == 0 ? 100 : 0));
  return s;
}

auto link(const std::string& target, const std::string& name) {
  return [=](const std::string& d) { ASSERT_EQ(symlink(target.c_str(), (d + "/" + name).c_str()), 0); };
}

const std::string abra = "ABRACADABRA";
const std::string warning = ";Warning: compressing only first 5120 bytes of input.\r\n";

std::vector<nibpakrow> cases() {
  std::vector<nibpakrow> c;
  // Full disk: the listing file, the raw file, standard output.
  c.push_back(nibpakrow("FullDiskListingFile")
                  .args({"in.bin", "full.lst"})
                  .files({{"in.bin", abra}})
                  .setup(link("/dev/full", "full.lst"))
                  .status(1)
                  .out("Input data did not compress.\r\n")
                  .errhas({"Could not write full.lst.\r\nnibpak: cannot write 'full.lst': No space left on device\r\n"})
                  .left({{"in.bin", abra}})
                  .links({{"full.lst", "/dev/full"}}));
  // The run failed, so the listing is not put in place either.
  c.push_back(nibpakrow("FullDiskRawFile")
                  .args({"-b", "in.bin", "o.lst"})
                  .files({{"in.bin", abra}})
                  .setup(link("/dev/full", "nibpak.bin"))
                  .status(1)
                  .out("Input data did not compress.\r\n")
                  .errhas({"Could not write nibpak.bin.\r\nnibpak: cannot write 'nibpak.bin': No space left on device\r\n"})
                  .left({{"in.bin", abra}})
                  .links({{"nibpak.bin", "/dev/full"}}));
  c.push_back(nibpakrow("FullDiskStandardOutput")
                  .shell("{bin} in.bin >/dev/full")
                  .files({{"in.bin", abra}})
                  .status(1)
                  .errhas({"Could not write to standard output.\r\nnibpak: cannot write to standard output: No space left on device\r\n"})
                  .left({{"in.bin", abra}}));
  for (const char* option : {"--help", "--version"})
    c.push_back(nibpakrow(std::string(option[2] == 'h' ? "Help" : "Version") + "OnAFullDisk")
                    .shell(std::string("{bin} ") + option + " >/dev/full")
                    .status(1)
                    .errhas({"nibpak: cannot write to standard output: No space left on device\r\n"}));
  // A typed name that cannot be read is not an empty name: the run ends,
  // and the old listing stays.
  c.push_back(nibpakrow("TypedNameFromAClosedStandardInput")
                  .shell("{bin} -v in.bin lv.asm <&-")
                  .files({{"in.bin", abra}, {"lv.asm", "old"}})
                  .status(1)
                  .out("Input variable name:")
                  .errhas({"nibpak: cannot read standard input: Bad file descriptor\r\n"})
                  .errlacks({"NIBPAK of"})
                  .left({{"in.bin", abra}, {"lv.asm", "old"}}));
  c.push_back(nibpakrow("TypedNameFromADirectory")
                  .shell("{bin} -v in.bin lv.asm < /")
                  .files({{"in.bin", abra}})
                  .status(1)
                  .out("Input variable name:")
                  .errhas({"nibpak: cannot read standard input: Is a directory\r\n"})
                  .errlacks({"NIBPAK of"})
                  .left({{"in.bin", abra}}));
  // Inputs and outputs that cannot be used.
  c.push_back(nibpakrow("InputIsADirectory")
                  .args({"dir", "o.lst"})
                  .setup([](const std::string& d) { ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0); })
                  .status(1)
                  .out("Could not open dir for reading.\r\n")
                  .errhas({"nibpak: cannot open 'dir': Is a directory\r\n"}));
  c.push_back(nibpakrow("MissingDirectoryInOutputPath")
                  .args({"in.bin", "nodir/o.lst"})
                  .files({{"in.bin", abra}})
                  .status(1)
                  .out("Could not open nodir/o.lst for writing.\r\n")
                  .errhas({"nibpak: cannot create a temporary file for 'nodir/o.lst': No such file or directory\r\n"})
                  .left({{"in.bin", abra}}));
  c.push_back(nibpakrow("ListingNamesTheInput")
                  .args({"in.bin", "in.bin"})
                  .files({{"in.bin", abra}})
                  .status(1)
                  .out("Could not open in.bin for writing.\r\n")
                  .errhas({"nibpak: will not overwrite the input with 'in.bin': File exists\r\n"})
                  .left({{"in.bin", abra}}));
  c.push_back(nibpakrow("ListingIsALinkToTheInput")
                  .args({"in.bin", "l.lst"})
                  .files({{"in.bin", abra}})
                  .setup(link("in.bin", "l.lst"))
                  .status(1)
                  .out("Could not open l.lst for writing.\r\n")
                  .errhas({"nibpak: will not overwrite the input with 'l.lst': File exists\r\n"})
                  .left({{"in.bin", abra}})
                  .links({{"l.lst", "in.bin"}}));
  // A hard link to the input is the input too.
  c.push_back(nibpakrow("ListingIsAHardLinkToTheInput")
                  .args({"in.bin", "h.lst"})
                  .files({{"in.bin", abra}})
                  .setup([](const std::string& d) { ASSERT_EQ(::link((d + "/in.bin").c_str(), (d + "/h.lst").c_str()), 0); })
                  .status(1)
                  .out("Could not open h.lst for writing.\r\n")
                  .errhas({"nibpak: will not overwrite the input with 'h.lst': File exists\r\n"})
                  .left({{"in.bin", abra}, {"h.lst", abra}}));
  c.push_back(nibpakrow("RawFileIsTheInput")
                  .args({"-b", "nibpak.bin", "o.lst"})
                  .files({{"nibpak.bin", abra}})
                  .status(1)
                  .out("Could not open nibpak.bin for writing.\r\n")
                  .errhas({"nibpak: will not overwrite the input with 'nibpak.bin': File exists\r\n"})
                  .left({{"nibpak.bin", abra}}));
  // A failing or refused run leaves nibpak.bin and the listing as they were.
  c.push_back(nibpakrow("OptionBWithAMissingInput")
                  .args({"-b", "missing.dat", "o.lst"})
                  .files({{"nibpak.bin", "old raw"}, {"o.lst", "old"}})
                  .status(1)
                  .out("Could not open missing.dat for reading.\r\n")
                  .errhas({"nibpak: cannot open 'missing.dat': No such file or directory\r\n"})
                  .left({{"nibpak.bin", "old raw"}, {"o.lst", "old"}}));
  c.push_back(nibpakrow("OptionBWithTheListingAsTheInput")
                  .args({"-b", "in.bin", "in.bin"})
                  .files({{"in.bin", abra}, {"nibpak.bin", "old raw"}})
                  .status(1)
                  .out("Could not open in.bin for writing.\r\n")
                  .errhas({"nibpak: will not overwrite the input with 'in.bin': File exists\r\n"})
                  .left({{"in.bin", abra}, {"nibpak.bin", "old raw"}}));
  c.push_back(nibpakrow("OptionBBeforeABadLetter")
                  .args({"-bx", "in.bin", "o.lst"})
                  .files({{"in.bin", abra}, {"nibpak.bin", "old raw"}})
                  .status(255)
                  .errhas({"Unknown option x.\r\n"})
                  .left({{"in.bin", abra}, {"nibpak.bin", "old raw"}}));
  c.push_back(nibpakrow("OptionBWithAnUnreadableInput")
                  .args({"-b", "/proc/self/mem", "o.lst"})
                  .files({{"nibpak.bin", "old raw"}, {"o.lst", "old"}})
                  .status(1)
                  .errhas({"Could not read /proc/self/mem.\r\nnibpak: cannot read '/proc/self/mem': Input/output error\r\n"})
                  .left({{"nibpak.bin", "old raw"}, {"o.lst", "old"}}));
  // nibpak.bin that cannot be made ends the run at option b, with the
  // system's reason and status 1; nothing else is written.
  c.push_back(nibpakrow("RawFileIsADirectory")
                  .args({"-bd", "in.bin", "o.lst"})
                  .files({{"in.bin", abra}, {"o.lst", "old"}})
                  .setup([](const std::string& d) { ASSERT_EQ(mkdir((d + "/nibpak.bin").c_str(), 0755), 0); })
                  .status(1)
                  .errhas({"nibpak: cannot create 'nibpak.bin': Is a directory\r\n"})
                  .errlacks({"Nibble Legend"})
                  .left({{"in.bin", abra}, {"o.lst", "old"}}));
  c.push_back(nibpakrow("RawFileIsADanglingLinkIntoAMissingDirectory")
                  .args({"-b", "in.bin", "o.lst"})
                  .files({{"in.bin", abra}})
                  .setup(link("nodir/raw", "nibpak.bin"))
                  .status(1)
                  .errhas({"nibpak: cannot create a temporary file for 'nibpak.bin': No such file or directory\r\n"})
                  .left({{"in.bin", abra}})
                  .links({{"nibpak.bin", "nodir/raw"}}));
  // With standard output closed, the trace, report and prompt go nowhere
  // (never into a file), and the run fails with both files as they were.
  for (const char* flags : {"-bd", "-bf", "-bv"}) {
    c.push_back(nibpakrow(std::string("StandardOutputClosedWithOption") + (flags + 1))
                    .shell(std::string("{bin} ") + flags + " in.bin o.lst >&-")
                    .files({{"in.bin", abra}, {"nibpak.bin", "old raw"}, {"o.lst", "old"}})
                    .input("name\n")
                    .status(1)
                    .errhas({"Could not write to standard output.\r\n"
                        "nibpak: cannot write to standard output: Bad file descriptor\r\n"})
                    .left({{"in.bin", abra}, {"nibpak.bin", "old raw"}, {"o.lst", "old"}}));
  }
  // The listing replaces its target only when whole: a link stays a link
  // and its target gets the listing; a hard link gets a new file of its own.
  c.push_back(nibpakrow("ListingThroughASymbolicLink")
                  .args({"in.bin", "link.lst"})
                  .files({{"in.bin", abra}, {"real.lst", "old"}})
                  .setup(link("real.lst", "link.lst"))
                  .out("Input data did not compress.\r\n")
                  .left({{"in.bin", abra}, {"real.lst", complete}})
                  .links({{"link.lst", "real.lst"}}));
  c.push_back(nibpakrow("ListingHardLinkedToAnotherFile")
                  .args({"in.bin", "o.lst"})
                  .files({{"in.bin", abra}, {"keep", "old"}})
                  .setup([](const std::string& d) { ASSERT_EQ(::link((d + "/keep").c_str(), (d + "/o.lst").c_str()), 0); })
                  .out("Input data did not compress.\r\n")
                  .left({{"in.bin", abra}, {"keep", "old"}, {"o.lst", complete}}));
  // Arguments and typed names of 10,000 characters.
  const std::string longname(10000, 'q');
  c.push_back(nibpakrow("LongInputName")
                  .args({longname})
                  .status(1)
                  .out("Could not open " + longname + " for reading.\r\n")
                  .errhas({"nibpak: cannot open '" + longname + "': File name too long\r\n"}));
  c.push_back(nibpakrow("LongListingName")
                  .args({"in.bin", longname})
                  .files({{"in.bin", abra}})
                  .status(1)
                  .out("Could not open " + longname + " for writing.\r\n")
                  .errhas({"nibpak: cannot create '" + longname + "': File name too long\r\n"})
                  .left({{"in.bin", abra}}));
  // A typed name is cut to 99 characters: the same listing as for a name of 99.
  c.push_back(nibpakrow("LongTypedNameIsCutTo99")
                  .args({"-v", "in.bin", "o.lst"})
                  .files({{"in.bin", abra}})
                  .input(longname + "\n")
                  .out("Input variable name:Input data did not compress.\r\n")
                  .left({{"in.bin", abra}, {"o.lst", fromref}})
                  .reference({"-v", "in.bin", "o.lst"}, {{"in.bin", abra}}, std::string(99, 'q') + "\n"));
  // High bytes and control characters in names all become "_".
  const std::string oddname = "\xE9\x01\x1B\x7F\xFF.b";
  c.push_back(nibpakrow("HighBytesAndControlCharactersInTheInputName")
                  .args({oddname, "o.lst"})
                  .files({{oddname, abra}})
                  .out("Input data did not compress.\r\n")
                  .left({{oddname, abra}, {"o.lst", fromref}})
                  .reference({"______b", "o.lst"}, {{"______b", abra}}));
  c.push_back(nibpakrow("HighBytesAndControlCharactersInTheTypedName")
                  .args({"-v", "in.bin", "o.lst"})
                  .files({{"in.bin", abra}})
                  .input("\x80\xFF\t\x1B\x01x\r\n")
                  .out("Input variable name:Input data did not compress.\r\n")
                  .left({{"in.bin", abra}, {"o.lst", fromref}})
                  .reference({"-v", "in.bin", "o.lst"}, {{"in.bin", abra}}, "_____x\n"));
  // An empty input: a saving of 0.00% and the "No bytes saved" lines.
  c.push_back(nibpakrow("EmptyInput")
                  .args({"in.bin", "o.lst"})
                  .files({{"in.bin", ""}})
                  .out("Input data did not compress.\r\n")
                  .errhas({"NIBPAK of in_bin data (0 to 3) 0.00% done. (Estimated 0.00%)\r\n",
                      "No bytes saved. Use no compression or another compression technique.\r\n"})
                  .left({{"in.bin", ""}, {"o.lst", complete}}));
  // Around the 5120-byte limit: the warning from 5120 on, and past it the
  // same listing as for the first 5120 bytes.
  c.push_back(nibpakrow("Input5119Bytes")
                  .args({"-s", "in.bin", "o.lst"})
                  .files({{"in.bin", data(5119)}})
                  .errlacks({";Warning"})
                  .left({{"in.bin", data(5119)}, {"o.lst", complete}}));
  for (std::size_t n : {5120u, 5121u, 20000u}) {
    c.push_back(nibpakrow("Input" + std::to_string(n) + "Bytes")
                    .args({"in.bin", "o.lst"})
                    .files({{"in.bin", data(n)}})
                    .errhas({warning})
                    .left({{"in.bin", data(n)}, {"o.lst", fromref}})
                    .reference({"in.bin", "o.lst"}, {{"in.bin", data(5120)}}));
  }
  return c;
}

// The reference runs of the cases above: how the listing looks without the
// fault, checked here once so that a reference cannot be empty.
void checkreference(const nibpakrow& row, const testsupport::progresult& ref) {
  ASSERT_EQ(ref.status, 0) << row.hc.label << " reference: " << testsupport::show(ref.err);
  ASSERT_EQ(ref.files.count("o.lst"), 1u);
  ASSERT_NE(ref.files.at("o.lst").find(";;end of NIBPAK"), std::string::npos);
}

class NibpakHostile : public ::testing::TestWithParam<nibpakrow> {};

// The row as the kit's shared case, with the bytes of the reference run in
// place of `fromref`; the files left are set only when every one is known
// before the run (no `complete`).
testsupport::hostilecase shared(const nibpakrow& row, const testsupport::progresult& ref) {
  testsupport::hostilecase sc = row.hc;
  filemap left;
  for (const auto& [name, content] : *row.hc.left) {
    if (content == complete) {
      sc.left.reset();
      return sc;
    }
    left[name] = content == fromref ? ref.files.at(name) : content;
  }
  sc.left = left;
  return sc;
}

TEST_P(NibpakHostile, StatusMessagesAndFiles) {
  const nibpakrow& row = GetParam();
  testsupport::progresult ref;
  if (!row.refargs.empty()) {
    testsupport::progjob refjob;
    refjob.program = "nibpak";
    refjob.args = row.refargs;
    refjob.files = row.reffiles;
    refjob.input = row.refinput;
    ref = testsupport::run(refjob);
    checkreference(row, ref);
  }
  const testsupport::hostilecase sc = shared(row, ref);
  const testsupport::progresult r = testsupport::checkhostile(sc);
  if (sc.left) return;

  // A "complete" listing has no reference to compare with: it must end as a
  // whole listing of the data name in_bin does.
  const filemap& left = *row.hc.left;
  ASSERT_EQ(r.files.size(), left.size());
  for (const auto& [name, content] : left) {
    ASSERT_EQ(r.files.count(name), 1u) << "missing " << testsupport::show(name);
    const std::string& got = r.files.at(name);
    if (content == complete) {
      const std::string end = ";;end of NIBPAKin_bin data stream.\n";
      EXPECT_TRUE(got.size() > end.size() && got.compare(got.size() - end.size(), end.size(), end) == 0)
          << testsupport::show(got);
    } else {
      const std::string& want = content == fromref ? ref.files.at(name) : content;
      EXPECT_TRUE(got == want) << "wrong content in " << testsupport::show(name) << ":\n"
                               << testsupport::show(got.substr(0, 400));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NibpakHostile, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.hc.label; });

// ------------------------------------------------------------ faults

const std::string banner = testsupport::crlf(nibpak::bannertext);

// The bytes of abdatlisting's data lines: what nibpak.bin holds.
const std::string abdatraw = std::string("\x30\x00\x41\x42", 4) + std::string(13, '\x41') + std::string(24, '\x01');

std::string alternating(std::size_t n) {
  std::string r;
  for (std::size_t i = 0; i < n; ++i) r += i % 2 == 0 ? 'A' : 'B';
  return r;
}

// A temporary file of the kit's output path for `name` is in the directory.
bool tempexists(const std::string& dir, const std::string& name) {
  bool found = false;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) found = found || std::string(e->d_name).rfind("." + name + ".", 0) == 0;
    closedir(d);
  }
  return found;
}

// The runs the fault sweeps fail call by call, over old files: the listing
// and nibpak.bin are each whole or as they were, with the listing in a file
// and on standard output.
struct nibpaksweep {
  testsupport::progjob job;
  filemap expected;
};
std::vector<nibpaksweep> nibpaksweeps() {
  const filemap before = {{"ab.dat", alternating(48)}, {"ab.asm", "old listing\n"}, {"nibpak.bin", "old raw"}};
  std::vector<nibpaksweep> sweeps;
  for (const auto& [args, expected] : std::vector<std::pair<std::vector<std::string>, filemap>>{
           {{"-sb", "ab.dat", "ab.asm"},
            {{"ab.dat", alternating(48)}, {"ab.asm", nibpaktest::abdatlisting}, {"nibpak.bin", abdatraw}}},
           {{"-sbf", "ab.dat"},
            {{"ab.dat", alternating(48)}, {"ab.asm", "old listing\n"}, {"nibpak.bin", abdatraw}}},
       }) {
    nibpaksweep w;
    w.job.program = "nibpak";
    w.job.args = args;
    w.job.files = before;
    w.expected = expected;
    sweeps.push_back(std::move(w));
  }
  return sweeps;
}

// Every write, read, open, close, fsync and rename of the program's run
// failed in turn.
TEST(NibpakFaults, EveryFailedCallLeavesEachFileWholeOrAsItWas) {
  for (const nibpaksweep& w : nibpaksweeps())
    EXPECT_TRUE(testsupport::faultsweep(w.job, w.expected)) << w.job.args[0];
}

// The same runs in memory, every call of the disk failed in turn.
TEST(NibpakFaults, EveryFailedDiskCallInMemoryLeavesEachFileWholeOrAsItWas) {
  for (const nibpaksweep& w : nibpaksweeps())
    EXPECT_TRUE(testsupport::memorysweep(w.job, w.expected)) << w.job.args[0];
}

// A real full disk: the listing does not fit; the old one stays, whole,
// and no temporary file is left.
TEST(NibpakFaults, FullDiskLeavesTheOldListing) {
  testsupport::smalldisk disk(48 * 1024);
  KIT_REQUIRE_SMALLDISK(disk);
  // 5120 bytes of 256 values in equal shares never compress; they list as
  // about 31000 bytes.
  std::string input(5120, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7);
  const std::string old(20000, 'o');
  testsupport::progjob job;
  job.program = "nibpak";
  job.args = {"-b", "in.dat", "o.asm"};
  job.files = {{"in.dat", input}, {"o.asm", old}, {"nibpak.bin", "old raw"}};
  job.parent = disk.path();
  auto r = testsupport::run(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Input data did not compress.\r\n");
  EXPECT_NE(r.err.find("\r\nCould not write o.asm.\r\nnibpak: cannot write 'o.asm': No space left on device\r\n"),
            std::string::npos)
      << testsupport::show(r.err);
  EXPECT_TRUE(testsupport::filesleft(r, {{"in.dat", input}, {"o.asm", old}, {"nibpak.bin", "old raw"}}));
}

// nibpak.bin that cannot be written: a message with the system's reason and
// status 1, and neither file touched.  Root may write any file, so a
// read-only disk stands in for the read-only file there.
TEST(NibpakFaults, ReadOnlyRawFileIsAFailure) {
  testsupport::progjob job;
  job.program = "nibpak";
  job.args = {"-b", "in.dat", "o.asm"};
  job.files = {{"in.dat", alternating(48)}, {"o.asm", "old"}, {"nibpak.bin", "old raw"}};
  std::string why = "Permission denied";
  std::unique_ptr<testsupport::smalldisk> disk;
  if (geteuid() == 0) {
    disk = std::make_unique<testsupport::smalldisk>(1024 * 1024);
    KIT_REQUIRE_SMALLDISK(*disk);
    job.parent = disk->path();
    const std::string mountpoint = disk->path();
    job.setup = [mountpoint](const std::string&) {
      ASSERT_EQ(mount(nullptr, mountpoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    };
    why = "Read-only file system";
  } else {
    job.setup = [](const std::string& d) { ASSERT_EQ(chmod((d + "/nibpak.bin").c_str(), 0444), 0); };
  }
  auto r = testsupport::run(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, banner + "nibpak: cannot write 'nibpak.bin': " + why + "\r\n");
  EXPECT_TRUE(testsupport::filesleft(r, {{"in.dat", alternating(48)}, {"o.asm", "old"}, {"nibpak.bin", "old raw"}}));
}

// Interrupted at the prompt of option v, with nibpak.bin begun: the old
// file stays and the temporary goes, whatever the signal.
TEST(NibpakFaults, SignalAtThePromptLeavesTheOldFiles) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    testsupport::progjob job;
    job.program = "/bin/sh";
    // Standard input is a FIFO that the program itself holds open for
    // writing too: the prompt waits for ever.
    job.args = {"-c", "exec \"$0\" -bv in.dat o.asm 0<>fifo", testsupport::program("nibpak")};
    job.files = {{"in.dat", alternating(48)}, {"o.asm", "old"}, {"nibpak.bin", "old raw"}};
    job.setup = [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0); };
    job.signal = sig;
    job.signalwhen = [](const std::string& d) { return tempexists(d, "nibpak.bin"); };
    job.timeoutseconds = 30;
    auto r = testsupport::run(job);
    EXPECT_TRUE(r.signaled) << sig;
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_TRUE(testsupport::filesleft(r, {{"in.dat", alternating(48)}, {"o.asm", "old"}, {"nibpak.bin", "old raw"}}))
        << sig;
  }
}

// The listing is put in place, then nibpak.bin cannot be (a directory took
// its place while the prompt waited): the run fails and says that the
// listing is new and whole.
TEST(NibpakFaults, SecondFileFailingAfterTheFirstIsInPlaceIsReported) {
  testsupport::progjob job;
  job.program = "/bin/sh";
  job.args = {"-c",
              "exec 3<>fifo; \"$0\" -sbv ab.dat ab.asm <&3 & "
              "until ls -a | grep -q '^\\.nibpak\\.bin\\.'; do sleep 0.01; done; "
              "rm nibpak.bin; mkdir nibpak.bin; echo x > nibpak.bin/x; echo ab.dat >&3; wait $!",
              testsupport::program("nibpak")};
  job.files = {{"ab.dat", alternating(48)}, {"ab.asm", "old"}, {"nibpak.bin", "old raw"}};
  job.setup = [](const std::string& d) { ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0); };
  job.timeoutseconds = 30;
  auto r = testsupport::run(job);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Input variable name:");
  EXPECT_EQ(r.err, banner + "Pass 1: Compressed 48 to 41\r\n" + nibpaktest::abdatsummary +
                       "Could not write nibpak.bin.\r\n"
                       "nibpak: cannot replace 'nibpak.bin': Is a directory\r\n"
                       "nibpak: the listing 'ab.asm' is written in full; nibpak.bin is as it was\r\n");
  EXPECT_TRUE(testsupport::filesleft(
      r, {{"ab.dat", alternating(48)}, {"ab.asm", nibpaktest::abdatlisting}, {"nibpak.bin/x", "x\n"}}));
}

// Another process turns the output names into links to the input and back
// while runs go on: no run ever writes into the input.
TEST(NibpakFaults, OutputNamesFlippingToTheInputNeverReachIt) {
  const std::string input = alternating(48);
  testsupport::progjob job;
  job.program = "/bin/sh";
  job.args = {"-c",
              "while :; do ln -s in.dat o.asm; ln -s in.dat nibpak.bin; rm -f o.asm nibpak.bin; done "
              "2>/dev/null & flipper=$!; "
              "i=0; while [ $i -lt 1000 ]; do \"$0\" -b in.dat o.asm >/dev/null 2>&1; i=$((i+1)); "
              "IFS= read -r now <in.dat; [ \"$now\" = \"$1\" ] || break; done; "
              "kill $flipper; wait; rm -f o.asm nibpak.bin",
              testsupport::program("nibpak"), input};
  job.files = {{"in.dat", input}};
  auto r = testsupport::run(job);
  ASSERT_EQ(r.status, 0) << testsupport::show(r.err);
  EXPECT_TRUE(testsupport::filesleft(r, {{"in.dat", input}}));
}

// Two runs writing the same listing at once leave one run's complete file.
TEST(NibpakFaults, ConcurrentRunsLeaveOneCompleteListing) {
  std::string a(5120, '\0'), b(4000, '\0');
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(i * 7);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 5 + i / 300);
  std::string listing[2];
  for (int k = 0; k < 2; ++k) {
    auto r = testsupport::run("nibpak", {k == 0 ? "a.dat" : "b.dat", "o.asm"}, "", {{"a.dat", a}, {"b.dat", b}});
    ASSERT_EQ(r.status, 0);
    listing[k] = r.files["o.asm"];
    ASSERT_NE(listing[k].find(k == 0 ? ";;end of NIBPAKa_dat" : ";;end of NIBPAKb_dat"), std::string::npos);
  }
  testsupport::progjob job;
  job.program = "/bin/sh";
  job.args = {"-c",
              "for i in 1 2 3 4 5 6 7 8 9 10; do \"$0\" a.dat o.asm 2>/dev/null & "
              "\"$0\" b.dat o.asm 2>/dev/null; wait; cat o.asm >> seen; done",
              testsupport::program("nibpak")};
  job.files = {{"a.dat", a}, {"b.dat", b}};
  auto r = testsupport::run(job);
  ASSERT_EQ(r.status, 0) << testsupport::show(r.err);
  std::string seen = r.files["seen"];
  int whole = 0;
  while (!seen.empty()) {
    const std::string& next = seen.compare(0, listing[0].size(), listing[0]) == 0 ? listing[0] : listing[1];
    ASSERT_EQ(seen.compare(0, next.size(), next), 0) << "o.asm was not one run's listing";
    seen.erase(0, next.size());
    ++whole;
  }
  EXPECT_EQ(whole, 10);
  r.files.erase("seen");
  EXPECT_TRUE(testsupport::filesleft(r, {{"a.dat", a}, {"b.dat", b}, {"o.asm", r.files["o.asm"]}}));
}

}  // namespace

namespace {

// The listing named /dev/stdout while standard output is a file: written
// through the shell's descriptor, appending where it appends, between what
// the shell writes before and after, run after run.
TEST(NibpakFaults, StandardOutputNamedAsTheListingIsTheShellsFile) {
  const std::string input = alternating(48);
  const auto ref = testsupport::run("nibpak", {"in.dat", "o.asm"}, "", {{"in.dat", input}});
  ASSERT_EQ(ref.status, 0);
  const std::string listing = ref.files.at("o.asm");
  const struct {
    const char* command;
    std::string all;
  } cases[] = {
      {"printf 'EARLIER\\n' > all.asm; \"$0\" in.dat /dev/stdout >> all.asm", "EARLIER\n" + listing},
      {"for i in 1 2; do { echo '; header'; \"$0\" in.dat /dev/stdout; echo '; footer'; } > all.asm; "
       "done",
       "; header\n" + listing + "; footer\n"},
      {"\"$0\" in.dat /dev/fd/3 3>>all.asm; \"$0\" in.dat /proc/self/fd/3 3>>all.asm",
       listing + listing},
  };
  for (const auto& c : cases) {
    testsupport::progjob job;
    job.program = "/bin/sh";
    job.args = {"-c", c.command, testsupport::program("nibpak")};
    job.files = {{"in.dat", input}};
    const auto r = testsupport::run(job);
    EXPECT_EQ(r.status, 0) << c.command;
    EXPECT_EQ(r.out, "") << c.command;
    EXPECT_NE(r.err.find(ref.err), std::string::npos) << c.command << "\n" << testsupport::show(r.err);
    EXPECT_TRUE(testsupport::filesleft(r, {{"in.dat", input}, {"all.asm", c.all}})) << c.command;
  }
}

// The folder is flushed after the rename: when that fails the listing is in
// place, but the run says that its name may not survive a power cut.
TEST(NibpakFaults, FolderThatCannotBeFlushedIsReported) {
  const std::string input = alternating(48);
  testsupport::progjob job;
  job.program = "nibpak";
  job.args = {"in.dat", "o.asm"};
  job.files = {{"in.dat", input}, {"o.asm", "old"}};
  const auto ref = testsupport::run(job);
  ASSERT_EQ(ref.status, 0);
  const auto r = testsupport::run(testsupport::withfault(job, "fsync:2:5"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, ref.out);
  EXPECT_EQ(r.err, ref.err + "Could not write o.asm.\r\n"
                             "nibpak: 'o.asm' is written, but its folder cannot be flushed to disk: "
                             "Input/output error\r\n");
  EXPECT_TRUE(testsupport::filesleft(r, ref.files));
}

// A temporary file that cannot be removed (an injected failure of unlink)
// is named on standard error, and is the only file added.
TEST(NibpakFaults, TemporaryThatCannotBeRemovedIsNamed) {
  testsupport::progjob job;
  job.program = "nibpak";
  job.args = {"/proc/self/mem", "o.asm"};  // opens, and reading at 0 fails
  job.files = {{"o.asm", "old"}};
  const auto r = testsupport::run(testsupport::withfault(job, "unlink:1:13"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  std::string temp;
  for (const auto& [name, bytes] : r.files)
    if (name != "o.asm") temp = name;
  ASSERT_EQ(temp.rfind(".o.asm.", 0), 0u) << testsupport::show(r.err);
  EXPECT_EQ(r.err, banner + "Could not read /proc/self/mem.\r\n"
                            "nibpak: cannot read '/proc/self/mem': Input/output error\r\n"
                            "nibpak: cannot remove the temporary file '" + temp +
                            "': Permission denied\r\n");
  EXPECT_TRUE(testsupport::filesleft(r, {{"o.asm", "old"}, {temp, ""}}));
}

// A signal that comes just after the listing's rename waits until
// nibpak.bin is in place too: both files are new, and the run ends with it.
TEST(NibpakFaults, SignalBetweenTheTwoRenamesLeavesBothNew) {
  const std::string input = alternating(48);
  testsupport::progjob job;
  job.program = "nibpak";
  job.args = {"-sb", "in.dat", "o.asm"};
  job.files = {{"in.dat", input}, {"o.asm", "old"}, {"nibpak.bin", "old raw"}};
  const auto ref = testsupport::run(job);
  ASSERT_EQ(ref.status, 0);
  for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGALRM}) {
    testsupport::progjob signalled = testsupport::withfault(job, "none:0:0");
    signalled.env.push_back("KITFAULT_RAISE=rename:1:" + std::to_string(sig));
    const auto r = testsupport::run(signalled);
    EXPECT_TRUE(r.signaled) << sig;
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(r.out, ref.out);
    EXPECT_TRUE(testsupport::filesleft(r, ref.files)) << sig;
  }
}

}  // namespace

namespace {

// Another user (nobody, through setpriv, also in group 100) replaces
// daemon's listing.  What
// the file is afterwards ("uid:gid mode", and whether it is the same file)
// is written by the shell after the run; the streams are nibpak's alone.
TEST(NibpakFaults, AnotherUsersListingKeepsItsGroupOrIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "making files of other users needs root";
  KIT_REQUIRE_PROGRAM("setpriv", "util-linux");
  const std::string input = alternating(48);
  const auto ref = testsupport::run("nibpak", {"in.dat", "o.asm"}, "", {{"in.dat", input}});
  ASSERT_EQ(ref.status, 0);
  const struct {
    const char* what;
    const char* folder;  // mode and group of the run directory
    const char* file;    // owner, group and mode of o.asm before the run
    const char* after;   // owner:group mode, and "same" or "new" file
  } cases[] = {
      {"a group-shared file", "775 100", "1:100 660", "65534:100 660 new"},
      {"a file of a group nobody is not in", "777 0", "1:1 666", "1:1 666 same"},
      {"another user's file in a sticky folder", "1777 0", "1:65534 666", "1:65534 666 same"},
  };
  for (const auto& c : cases) {
    testsupport::progjob job;
    job.program = "/bin/sh";
    job.args = {"-c",
                "set -- $1 $2 $3 $4 \"$0\"; chmod $1 .; chgrp $2 .; chown $3 o.asm; chmod $4 o.asm; "
                "before=$(stat -c %i o.asm); "
                "setpriv --reuid=65534 --regid=65534 --groups=65534,100 \"$5\" in.dat o.asm; s=$?; "
                "[ \"$(stat -c %i o.asm)\" = \"$before\" ] && same=same || same=new; "
                "echo \"$(stat -c '%u:%g %a' o.asm) $same\" > meta; chmod 755 .; exit $s",
                testsupport::program("nibpak"), std::string(c.folder) + " " + c.file};
    job.files = {{"in.dat", input}, {"o.asm", "old"}};
    const auto r = testsupport::run(job);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, ref.out) << c.what;
    EXPECT_EQ(r.err, ref.err) << c.what;
    EXPECT_TRUE(testsupport::filesleft(r, {{"in.dat", input},
                                           {"o.asm", ref.files.at("o.asm")},
                                           {"meta", std::string(c.after) + "\n"}}))
        << c.what;
  }
}

}  // namespace
