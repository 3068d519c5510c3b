// Building and installing the kit: cmake --install and make install
// PREFIX=... put the programs in bin, their manual pages in
// share/man/man1, the Z80 decompressors with their guide in share/calckit/z80
// and the documents with the worked example in share/doc/calckit, and nothing
// else of the build (no test programs); the road runs from an installed copy
// of the example.  A machine without GoogleTest or Google Benchmark builds
// and installs all of that; `make demo` builds nothing but the programs; the
// programs start without loading the shared C++ runtime and say the
// kit's version; a tool folder copied and added to the list of tools
// builds, installs and demos with no other edit.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "toolchain.h"

using testsupport::readfile;
using testsupport::run;

namespace {

std::set<std::string> listdir(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
  }
  return names;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool executable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

bool endswith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The files that go to share/calckit/z80: every routine and the guide.
std::set<std::string> z80files() {
  std::set<std::string> files{"README.md"};
  for (const auto& name : listdir(toolchain::sourcedir() + "/nibpak/z80")) {
    if (endswith(name, ".z80")) files.insert(name);
  }
  return files;
}

// The documents that go to share/doc/calckit.
std::set<std::string> docfiles() {
  std::set<std::string> files{"README.md"};
  if (exists(toolchain::sourcedir() + "/HACKING.md")) files.insert("HACKING.md");
  return files;
}

// The worked example's files that go to share/doc/calckit/example: all but
// its build description, its test and the Windows stage's stand-in for
// spasm-ng.
std::set<std::string> examplefiles() {
  std::set<std::string> files;
  for (const auto& name : listdir(toolchain::sourcedir() + "/example")) {
    if (name != "CMakeLists.txt" && name != "spasmstandin.cc" && !endswith(name, "_test.cc"))
      files.insert(name);
  }
  return files;
}

// Exactly these files in dir, each a copy of the one in srcdir.
void expectcopies(const std::string& dir, const std::string& srcdir,
                  const std::set<std::string>& files) {
  EXPECT_EQ(listdir(dir), files) << dir;
  for (const auto& name : files) {
    EXPECT_EQ(readfile(dir + "/" + name), readfile(srcdir + "/" + name)) << dir << "/" << name;
  }
}

// Everything the kit installs under prefix, and nothing else.
void checkprefix(const std::string& prefix) {
  const std::string src = toolchain::sourcedir();
  const std::vector<std::string> tools = toolchain::kittools();
  std::set<std::string> pages;
  for (const auto& tool : tools) pages.insert(tool + ".1");
  EXPECT_EQ(listdir(prefix), (std::set<std::string>{"bin", "share"}));
  EXPECT_EQ(listdir(prefix + "/share"), (std::set<std::string>{"calckit", "doc", "man"}));
  EXPECT_EQ(listdir(prefix + "/share/man"), std::set<std::string>{"man1"});
  EXPECT_EQ(listdir(prefix + "/share/man/man1"), pages);
  EXPECT_EQ(listdir(prefix + "/bin"), std::set<std::string>(tools.begin(), tools.end()));
  for (const auto& tool : tools) {
    SCOPED_TRACE(tool);
    EXPECT_TRUE(executable(prefix + "/bin/" + tool));
    const std::string page = prefix + "/share/man/man1/" + tool + ".1";
    EXPECT_EQ(readfile(page), readfile(src + "/" + tool + "/" + tool + ".1"));
  }
  EXPECT_EQ(listdir(prefix + "/share/calckit"), std::set<std::string>{"z80"});
  expectcopies(prefix + "/share/calckit/z80", src + "/nibpak/z80", z80files());
  EXPECT_EQ(listdir(prefix + "/share/doc"), std::set<std::string>{"calckit"});
  std::set<std::string> docs = docfiles();
  docs.insert("example");
  EXPECT_EQ(listdir(prefix + "/share/doc/calckit"), docs);
  docs.erase("example");
  for (const auto& name : docs) {
    EXPECT_EQ(readfile(prefix + "/share/doc/calckit/" + name), readfile(src + "/" + name)) << name;
  }
  const std::set<std::string> example = examplefiles();
  for (const char* name : {"road.z80", "ship.pbm", "level.dat", "build.sh"}) {
    EXPECT_EQ(example.count(name), 1u) << name;
  }
  expectcopies(prefix + "/share/doc/calckit/example", src + "/example", example);

  // The installed programs run from there.
  auto usage = run(prefix + "/bin/rawprog", {});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out.rfind("Usage: rawprog <input-file> <output-file> <calc-file>\r\n", 0), 0u)
      << testsupport::show(usage.out);
  auto help = run(prefix + "/bin/picstrip", {"?"});
  EXPECT_EQ(help.status, 0);
  // man finds each page by name under the prefix.
  if (!toolchain::findprogram("man").empty()) {
    for (const auto& tool : tools) {
      auto w = toolchain::runwith({"MANPATH=" + prefix + "/share/man"},
                                  toolchain::findprogram("man"), {"-w", "1", tool});
      EXPECT_EQ(w.out, prefix + "/share/man/man1/" + tool + ".1\n") << w.err;
    }
  }
}

// Runs make in the source tree as from a shell: not as a sub-make of the
// make check that may be running these tests, whose flags and variables
// (CMAKE_FLAGS among them) would come along.
testsupport::progresult runmake(const std::vector<std::string>& args) {
  testsupport::progjob job;
  job.program = "/usr/bin/env";
  job.args = {"-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL", "-u", "CMAKE_FLAGS",
              toolchain::findprogram("make"), "-s", "-C", toolchain::sourcedir()};
  job.args.insert(job.args.end(), args.begin(), args.end());
  job.closedinput = true;
  job.timeoutseconds = 500;
  return run(job);
}

testsupport::progresult runcmake(const std::vector<std::string>& args) {
  testsupport::progjob job;
  job.program = toolchain::findprogram("cmake");
  job.args = args;
  job.closedinput = true;
  job.timeoutseconds = 500;
  return run(job);
}

// The CMAKE_FLAGS the build directory was configured with by make (none
// when it was configured by hand), so that make takes it as it is.
std::string buildflags() {
  std::string flags = readfile(toolchain::builddir() + "/make-cmake-flags");
  while (!flags.empty() && flags.back() == '\n') flags.pop_back();
  return flags;
}

// One entry of a CMake cache, "" when it is not there.
std::string cacheentry(const std::string& build, const std::string& name) {
  std::istringstream cache(readfile(build + "/CMakeCache.txt"));
  std::string line;
  while (std::getline(cache, line)) {
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find('=') + 1);
  }
  return "";
}

}  // namespace

#define REQUIRE_ALL_TOOLS()                                                  \
  do {                                                                       \
    for (const auto& tool : toolchain::kittools()) REQUIRE_KIT_PROGRAM(tool); \
  } while (0)

TEST(Install, CmakeInstallPutsTheKitUnderThePrefix) {
  REQUIRE_ALL_TOOLS();
  KIT_REQUIRE_PROGRAM("cmake", "cmake");
  testsupport::tempdir prefix;
  auto r = runcmake({"--install", toolchain::builddir(), "--prefix", prefix.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  checkprefix(prefix.path());
}

TEST(Install, MakeInstallHonoursPrefix) {
  REQUIRE_ALL_TOOLS();
  KIT_REQUIRE_PROGRAM("make", "make");
  KIT_REQUIRE_PROGRAM("cmake", "cmake");
  testsupport::tempdir prefix;
  auto r = runmake({"install", "BUILD=" + toolchain::builddir(), "CMAKE_FLAGS=" + buildflags(),
                    "PREFIX=" + prefix.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  checkprefix(prefix.path());
}

// The road from an installed kit, as the README tells it: the example copied
// out of share/doc/calckit into a scratch folder, far from the source tree,
// and its script run with the installed programs (and so the installed Z80
// routines) makes the very program the source tree's road makes.
TEST(Install, RoadRunsFromAnInstalledCopyOfTheExample) {
  REQUIRE_ALL_TOOLS();
  KIT_REQUIRE_PROGRAM("cmake", "cmake");
  KIT_REQUIRE_ASSEMBLER();
  KIT_REQUIRE_PROGRAM("sox", "sox");
  testsupport::tempdir prefix;
  auto inst = runcmake({"--install", toolchain::builddir(), "--prefix", prefix.path()});
  ASSERT_EQ(inst.status, 0) << inst.out << inst.err;

  const std::string p = prefix.path();
  auto installed = toolchain::shell("cp -R '" + p + "/share/doc/calckit/example' road && sh road/build.sh '" +
                                    p + "/bin' road/out");
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  EXPECT_NE(installed.out.find("made "), std::string::npos) << installed.out;
  auto fromsource = toolchain::shell("sh '" + toolchain::sourcedir() + "/example/build.sh' '" +
                                     testsupport::bindir() + "' out");
  ASSERT_EQ(fromsource.status, 0) << fromsource.out << fromsource.err;

  for (const char* made : {"ROAD.bin", "ROAD.8xp", "ROAD.82P", "level.asm", "ship.asm"}) {
    SCOPED_TRACE(made);
    const std::string want = fromsource.files["out/" + std::string(made)];
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(installed.files["road/out/" + std::string(made)], want);
  }
  EXPECT_EQ(installed.files["road/out/ROAD.bin"].substr(0, 2), "\xBB\x6D");

  // Without the routines beside the programs, and no source tree beside the
  // script, the road stops at once and says why.
  auto lost = toolchain::shell("cp -R '" + p + "/share/doc/calckit/example' road && mkdir bin && "
                               "cp '" + p + "/bin/'* bin/ && sh road/build.sh bin out");
  EXPECT_EQ(lost.status, 1);
  EXPECT_NE(lost.err.find("build.sh: the kit's Z80 routines are neither in "), std::string::npos)
      << lost.err;
  EXPECT_EQ(lost.files.count("out/beep.wav"), 0u) << "the road began";
}

// A fresh build on a machine without GoogleTest and Google Benchmark (as
// CMake is told to find neither): one line says the tests are left out, and
// everything the kit installs is built and installed.
TEST(Install, WithoutGoogleTestEverythingBuildsAndInstalls) {
  KIT_REQUIRE_PROGRAM("cmake", "cmake");
  testsupport::tempdir build, prefix;
  auto conf = runcmake({"-S", toolchain::sourcedir(), "-B", build.path(),
                        "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                        "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"});
  ASSERT_EQ(conf.status, 0) << conf.out << conf.err;
  EXPECT_NE(conf.out.find("\n-- GoogleTest not found (Debian package libgtest-dev): "
                          "the tests are left out\n"),
            std::string::npos)
      << conf.out;
  auto made = runcmake({"--build", build.path(), "-j", "4"});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_EQ(listdir(build.file("tests")), std::set<std::string>{}) << "test programs were built";
  auto inst = runcmake({"--install", build.path(), "--prefix", prefix.path()});
  ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
  checkprefix(prefix.path());
}

// `make demo` in a fresh build directory builds the programs it runs and
// nothing else, though GoogleTest is there; then each change of CMAKE_FLAGS
// configures the directory afresh, and the same flags leave it alone.
TEST(Make, DemoBuildsOnlyTheProgramsAndNewFlagsReconfigure) {
  KIT_REQUIRE_PROGRAM("make", "make");
  KIT_REQUIRE_PROGRAM("cmake", "cmake");
  testsupport::tempdir dir;
  const std::string build = dir.file("build");
  auto demo = runmake({"demo", "BUILD=" + build, "CMAKE_FLAGS=", "JOBS=4"});
  ASSERT_EQ(demo.status, 0) << demo.out << demo.err;
  EXPECT_NE(demo.out.find("== demo output is in " + build + "/demo\n"), std::string::npos)
      << demo.out;
  const std::vector<std::string> tools = toolchain::kittools();
  EXPECT_EQ(listdir(build + "/bin"), std::set<std::string>(tools.begin(), tools.end()));
  EXPECT_EQ(listdir(build + "/tests"), std::set<std::string>{}) << "test programs were built";

  struct buildstep {
    std::string flags;
    bool afresh;             // make says it configures afresh
    std::string benchmarks;  // KIT_BENCHMARKS in the cache after it
  };
  const buildstep steps[] = {
      {"-DKIT_BENCHMARKS=OFF", true, "OFF"},
      {"-DKIT_BENCHMARKS=OFF", false, "OFF"},
      {"", true, "ON"},  // dropping a flag drops its setting
      {"", false, "ON"},
      {"-DKIT_TESTS=OFF -DKIT_BENCHMARKS=OFF", true, "OFF"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE("CMAKE_FLAGS=" + step.flags);
    auto r = runmake({"configure", "BUILD=" + build, "CMAKE_FLAGS=" + step.flags});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("CMAKE_FLAGS changed: configuring " + build + " afresh\n") == 0,
              step.afresh)
        << r.out;
    if (!step.afresh) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(cacheentry(build, "KIT_BENCHMARKS"), step.benchmarks);
  }
  EXPECT_EQ(cacheentry(build, "KIT_TESTS"), "OFF");
}

// The release programs do not load the shared C++ runtime at start-up:
// they need the C library only, as a C program does.
TEST(Programs, StartWithoutTheSharedCxxRuntime) {
  REQUIRE_ALL_TOOLS();
  const std::string link = KIT_PROGRAM_LINK;
  if (link == "shared") GTEST_SKIP() << "this build links the programs with the shared runtimes";
  KIT_REQUIRE_PROGRAM("readelf", "binutils");
  for (const auto& tool : toolchain::kittools()) {
    SCOPED_TRACE(tool);
    auto r = run(toolchain::findprogram("readelf"), {"-d", testsupport::program(tool)});
    ASSERT_EQ(r.status, 0) << r.err;
    // Lines like " 0x0000000000000001 (NEEDED)  Shared library: [libc.so.6]".
    std::set<std::string> needed;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      const auto tag = line.find("(NEEDED)");
      const auto from = line.find('[');
      const auto to = line.find(']');
      if (tag != std::string::npos && from != std::string::npos && to > from) {
        needed.insert(line.substr(from + 1, to - from - 1));
      }
    }
    EXPECT_EQ(needed.count("libc.so.6"), 1u) << r.out;
    for (const auto& lib : needed) {
      EXPECT_NE(lib.rfind("libstdc++", 0), 0u) << lib;
      EXPECT_NE(lib.rfind("libgcc_s", 0), 0u) << lib;
    }
  }
}

// Every listed program says the version the build lists, the one the
// Debian and Windows packages and the page are named and labelled with.
TEST(Programs, SayTheListedVersion) {
  REQUIRE_ALL_TOOLS();
  const std::string version = toolchain::kitversion();
  ASSERT_FALSE(version.empty());
  for (const auto& tool : toolchain::kittools()) {
    auto r = run(tool, {"--version"});
    EXPECT_EQ(r.status, 0) << tool;
    EXPECT_EQ(r.out, tool + " (calckit) " + version + "\r\n");
  }
}

// A new tool is a copy of a tool's folder, renamed through, and its name
// added to KIT_TOOLS, and nothing else: in a scratch copy of the tree made
// so (toolchain/newtool.sh), rawprog copied to rawcopy builds with `make
// demo`, whose demo runs it beside rawprog with the same files made (but
// for the program's name), installs with `make install` (program and manual
// page) and says the kit's version. A listed tool with no demo.sh then
// stops the demo, naming it, and leaves the last demo's output alone. (The
// Windows programs, their zip and the page of such a copy are built by the
// Wine and web stages of CI: the end of .ci/windows.sh, web/test/newtool.test.js.)
// The copy is outside git and SOURCE_DATE_EPOCH unset, as for a tree
// unpacked from an archive: the build is then undated.
TEST(NewTool, ACopiedFolderAndOneLineBuildInstallAndDemo) {
  KIT_REQUIRE_PROGRAM("make", "make");
  KIT_REQUIRE_PROGRAM("cmake", "cmake");
  testsupport::tempdir work;
  const std::string w = work.path();
  const std::string script = R"(set -eu
unset MAKEFLAGS MFLAGS MAKELEVEL CMAKE_FLAGS SOURCE_DATE_EPOCH
src=$1 work=$2
tree=$work/tree
sh "$src/toolchain/newtool.sh" "$src" "$tree" rawprog rawcopy
cd "$tree"
flags='-DKIT_TESTS=OFF -DKIT_BENCHMARKS=OFF'
make -s demo BUILD="$work/b" SETUP=no JOBS=4 CMAKE_FLAGS="$flags" > "$work/demo.txt"
make -s install BUILD="$work/b" SETUP=no JOBS=4 CMAKE_FLAGS="$flags" PREFIX="$work/p" > /dev/null
)";
  testsupport::progjob job;
  job.program = "/bin/sh";
  job.args = {"-c", script, "sh", toolchain::sourcedir(), w};
  job.closedinput = true;
  job.timeoutseconds = 540;
  auto made = run(job);
  ASSERT_EQ(made.status, 0) << made.out << made.err;

  const std::string demo = readfile(w + "/demo.txt");
  EXPECT_NE(demo.find("\n== rawcopy\n"), std::string::npos) << demo;
  EXPECT_NE(demo.find("== rawprog\n"), std::string::npos) << demo;
  const std::set<std::string> copyfiles = listdir(w + "/b/demo/rawcopy");
  EXPECT_EQ(copyfiles.count("answer.8xp"), 1u);
  EXPECT_EQ(copyfiles, listdir(w + "/b/demo/rawprog"));
  // The same files, but for the name of the program that made them.
  for (const auto& name : copyfiles) {
    std::string want = readfile(w + "/b/demo/rawprog/" + name);
    for (auto at = want.find("rawprog"); at != std::string::npos; at = want.find("rawprog", at))
      want.replace(at, 7, "rawcopy");
    EXPECT_EQ(readfile(w + "/b/demo/rawcopy/" + name), want) << name;
  }
  EXPECT_TRUE(executable(w + "/p/bin/rawcopy"));
  EXPECT_EQ(readfile(w + "/p/share/man/man1/rawcopy.1"),
            readfile(w + "/tree/rawcopy/rawcopy.1"));
  EXPECT_NE(readfile(w + "/p/share/man/man1/rawcopy.1").find(".SH NAME\nrawcopy \\- "),
            std::string::npos);
  auto version = run(w + "/b/bin/rawcopy", {"--version"});
  EXPECT_EQ(version.out, "rawcopy (calckit) " + toolchain::kitversion() + "\r\n");

  ASSERT_EQ(std::remove((w + "/tree/rawcopy/demo.sh").c_str()), 0);
  auto nodemo = toolchain::shell("sh '" + w + "/tree/samples/demo.sh' '" + w + "/b/bin'");
  EXPECT_EQ(nodemo.status, 1);
  EXPECT_EQ(nodemo.out, "");
  EXPECT_NE(nodemo.err.find("demo.sh: the tool rawcopy has no demo"), std::string::npos)
      << nodemo.err;
  EXPECT_EQ(listdir(w + "/b/demo/rawcopy"), copyfiles);
}
