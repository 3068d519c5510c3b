// Installing the kit: cmake --install and make install PREFIX=... put the
// kit's programs in bin and their manual pages in share/man/man1, and nothing
// else of the build (no test programs).
#include <dirent.h>
#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "toolchain.h"

using testsupport::readfile;
using testsupport::run;

namespace {

const std::vector<std::string> kTools = {"nibpak", "sndpack", "spritegen",
                                         "picstrip", "pkgobj", "rawprog", "pbmplain"};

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

bool executable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The kit's programs and pages under prefix, and nothing else in bin.
void checkprefix(const std::string& prefix) {
  std::set<std::string> want(kTools.begin(), kTools.end());
  std::set<std::string> pages;
  for (const auto& tool : kTools) pages.insert(tool + ".1");
  EXPECT_EQ(listdir(prefix), (std::set<std::string>{"bin", "share"}));
  EXPECT_EQ(listdir(prefix + "/share"), std::set<std::string>{"man"});
  EXPECT_EQ(listdir(prefix + "/share/man"), std::set<std::string>{"man1"});
  EXPECT_EQ(listdir(prefix + "/share/man/man1"), pages);
  EXPECT_EQ(listdir(prefix + "/bin"), want);
  for (const auto& tool : kTools) {
    SCOPED_TRACE(tool);
    EXPECT_TRUE(executable(prefix + "/bin/" + tool));
    const std::string page = prefix + "/share/man/man1/" + tool + ".1";
    EXPECT_EQ(readfile(page), readfile(toolchain::sourcedir() + "/" + tool + "/" + tool + ".1"));
  }
  // The installed programs run from there.
  auto usage = run(prefix + "/bin/rawprog", {});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out.rfind("Usage: rawprog <input-file> <output-file> <calc-file>\r\n", 0), 0u)
      << testsupport::show(usage.out);
  auto help = run(prefix + "/bin/picstrip", {"?"});
  EXPECT_EQ(help.status, 0);
  // man finds each page by name under the prefix.
  if (!toolchain::findprogram("man").empty()) {
    for (const auto& tool : kTools) {
      auto w = toolchain::runwith({"MANPATH=" + prefix + "/share/man"},
                                  toolchain::findprogram("man"), {"-w", "1", tool});
      EXPECT_EQ(w.out, prefix + "/share/man/man1/" + tool + ".1\n") << w.err;
    }
  }
}

}  // namespace

#define REQUIRE_ALL_TOOLS()                                   \
  do {                                                        \
    for (const auto& tool : kTools) REQUIRE_KIT_PROGRAM(tool); \
  } while (0)

TEST(Install, CmakeInstallPutsProgramsAndPagesUnderThePrefix) {
  REQUIRE_ALL_TOOLS();
  KIT_REQUIRE_PROGRAM("cmake", "cmake");
  testsupport::TempDir prefix;
  auto r = run(toolchain::findprogram("cmake"),
               {"--install", toolchain::builddir(), "--prefix", prefix.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  checkprefix(prefix.path());
}

TEST(Install, MakeInstallHonoursPrefix) {
  REQUIRE_ALL_TOOLS();
  KIT_REQUIRE_PROGRAM("make", "make");
  KIT_REQUIRE_PROGRAM("cmake", "cmake");
  testsupport::TempDir prefix;
  // Run as from a shell: not as a sub-make of the make check that may be
  // running these tests, whose flags and variables would come along.
  auto r = run("/usr/bin/env",
               {"-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL", toolchain::findprogram("make"),
                "-s", "-C", toolchain::sourcedir(), "install", "BUILD=" + toolchain::builddir(),
                "PREFIX=" + prefix.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  checkprefix(prefix.path());
}
