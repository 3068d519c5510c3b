// The set-up that make demo, make check and .ci/run do first (.ci/setup):
// the Debian packages of .ci/packages that the use needs and that are
// missing are installed through apt-get as root, or the one command that
// would install them is printed; nothing is said when nothing is missing.
// dpkg-query, apt-get, id, sudo and npm are stand-ins on PATH here, so that
// nothing is installed and every case can be made on any machine.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "toolchain.h"

using testsupport::readfile;
using testsupport::writefile;

namespace {

struct fakemachine {
  std::string missing;  // the packages dpkg has not installed
  bool root = false;
  bool sudo = true;     // sudo is there
  bool npm = false;     // an npm command is there
  int aptstatus = 0;    // what apt-get ends with
};

struct outcome {
  int status = -1;
  std::string err;
  std::string apt;  // every apt-get command line, one a line
};

void script(const std::string& path, const std::string& body) {
  writefile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
}

outcome setup(const std::string& use, const fakemachine& m) {
  testsupport::tempdir dir;
  const std::string bin = dir.file("bin");
  mkdir(bin.c_str(), 0755);
  // Only these commands: what the script uses, and the stand-ins.
  for (const char* tool : {"sed", "grep", "dirname", "cat"}) {
    const std::string real = toolchain::findprogram(tool);
    if (!real.empty()) symlink(real.c_str(), (bin + "/" + tool).c_str());
  }
  // dpkg-query -W -f=... pkg...: one line for each package it knows; a
  // missing one is known and "not-installed", or unknown (no line), in turn.
  script(bin + "/dpkg-query",
         "shift 2\nn=0\nfor p; do\n"
         "  case \" $MISSING \" in\n"
         "    *\" $p \"*) n=$((n+1)); [ $((n % 2)) = 1 ] && echo \"$p not-installed\" ;;\n"
         "    *) echo \"$p installed\" ;;\n"
         "  esac\ndone\n");
  script(bin + "/apt-get", "echo \"$*\" >> \"$APTLOG\"\nexit $APTSTATUS\n");
  script(bin + "/id", std::string("echo ") + (m.root ? "0" : "1000") + "\n");
  if (m.sudo) script(bin + "/sudo", "exit 1\n");
  if (m.npm) script(bin + "/npm", "exit 0\n");

  testsupport::progjob job;
  job.program = toolchain::findprogram("bash");
  job.args = {toolchain::sourcedir() + "/.ci/setup", use};
  job.env = {"PATH=" + bin, "MISSING=" + m.missing, "APTLOG=" + dir.file("apt.log"),
             "APTSTATUS=" + std::to_string(m.aptstatus)};
  job.closedinput = true;
  auto r = testsupport::run(job);
  EXPECT_EQ(r.out, "");
  return {r.status, r.err, readfile(dir.file("apt.log"))};
}

}  // namespace

TEST(Setup, InstallsOrNamesExactlyWhatTheUseNeeds) {
  KIT_REQUIRE_PROGRAM("bash", "bash");
  const std::string says = "calckit: missing Debian packages: ";
  struct testcase {
    std::string name, use;
    fakemachine machine;
    outcome want;
  };
  const testcase cases[] = {
      {"nothing missing", "ci", {"", true}, {0, "", ""}},
      {"demo: only the build's", "demo", {"g++ sox wine64", false},
       {0,
        says + "g++; install them with:\n"
               "  sudo sh -c 'apt-get update && apt-get install -y g++'\n",
        ""}},
      {"demo: nothing of the tests'", "demo", {"sox libgtest-dev wine64", true}, {0, "", ""}},
      {"check: the build's and the tests'", "check", {"cmake libgtest-dev sox wine64 lintian"},
       {0,
        says + "cmake libgtest-dev sox; install them with:\n"
               "  sudo sh -c 'apt-get update && apt-get install -y cmake libgtest-dev sox'\n",
        ""}},
      {"without sudo", "check", {"sox", false, false},
       {0,
        says + "sox; install them with:\n"
               "  su -c 'apt-get update && apt-get install -y sox'\n",
        ""}},
      {"as root", "check", {"g++ sox", true},
       {0, "calckit: installing the missing Debian packages: g++ sox\n",
        "-o DPkg::Lock::Timeout=600 update -qq\n"
        "-o DPkg::Lock::Timeout=600 install -y -qq g++ sox\n"}},
      {"ci: everything, npm as a package", "ci", {"make wine64 npm lintian", true},
       {0, "calckit: installing the missing Debian packages: make wine64 npm lintian\n",
        "-o DPkg::Lock::Timeout=600 update -qq\n"
        "-o DPkg::Lock::Timeout=600 install -y -qq make wine64 npm lintian\n"}},
      {"ci: npm is there already", "ci", {"npm", true, true, true}, {0, "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const outcome got = setup(c.use, c.machine);
    EXPECT_EQ(got.status, c.want.status) << got.err;
    EXPECT_EQ(got.err, c.want.err);
    EXPECT_EQ(got.apt, c.want.apt);
  }

  // A failed install fails the set-up, and so the make that ran it.
  fakemachine broken{"sox", true};
  broken.aptstatus = 100;
  const outcome failed = setup("check", broken);
  EXPECT_NE(failed.status, 0);
  EXPECT_EQ(failed.apt, "-o DPkg::Lock::Timeout=600 update -qq\n") << "installed after a failure";

  // A use that is none of the three is refused.
  const outcome unknown = setup("everything", fakemachine{});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "usage: bash .ci/setup demo|check|ci\n");
}
