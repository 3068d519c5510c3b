// The build's date.  nibpak's and spritegen's banners print when they were
// compiled; every build of one tree must say the same, whatever the
// environment and whatever was built before in the build folder: the date of
// SOURCE_DATE_EPOCH when it is set, else the last commit's.  A build that
// began with one date and goes on with another compiles the banners again.
#include <time.h>

#include <gtest/gtest.h>

#include "toolchain.h"

using testsupport::progjob;
using testsupport::progresult;

namespace {

// A command run with SOURCE_DATE_EPOCH as given ("" = unset), nothing else
// of the test's environment changed.
progresult withdate(const std::string& epoch, const std::string& program,
                   const std::vector<std::string>& args) {
  progjob job;
  job.program = "/usr/bin/env";
  if (epoch.empty()) {
    job.args = {"-u", "SOURCE_DATE_EPOCH"};
  } else {
    job.args = {"SOURCE_DATE_EPOCH=" + epoch};
  }
  job.args.push_back(program);
  job.args.insert(job.args.end(), args.begin(), args.end());
  job.closedinput = true;
  job.timeoutseconds = 500;
  return testsupport::run(job);
}

// "Dec 21 2026 14:18:35", the way the compilers write __DATE__ " " __TIME__
// (the day padded with a space), in UTC.
std::string compilerdate(long long epoch) {
  const time_t t = static_cast<time_t>(epoch);
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%b %e %Y %H:%M:%S", &tm);
  return buf;
}

// The date each banner gives, "" when it is not found.
std::string after(const std::string& text, const std::string& mark) {
  const auto at = text.find(mark);
  if (at == std::string::npos) return "";
  const auto end = text.find_first_of("\r\n", at + mark.size());
  return text.substr(at + mark.size(), end - at - mark.size());
}
std::string nibpakdate(const std::string& bin) {
  return after(testsupport::run(bin + "/nibpak", {}).err, "\nVersion 0.0 ");
}
std::string spritegendate(const std::string& bin) {
  return after(testsupport::run(bin + "/spritegen", {}).err, "\nLast compiled: ");
}

}  // namespace

TEST(BuildDate, EveryBuildOfTheTreeSaysTheLastCommitsDate) {
  KIT_REQUIRE_PROGRAM("cmake", "cmake");
  KIT_REQUIRE_PROGRAM("git", "git");
  const std::string src = toolchain::sourcedir();
  auto log = testsupport::run(toolchain::findprogram("git"),
                              {"-C", src, "log", "-1", "--format=%ct"});
  KIT_REQUIRE(log.status == 0, "the source tree is not a git checkout");
  const long long commit = std::stoll(log.out);
  const std::string committed = compilerdate(commit);
  // Another date, a year and an hour and a bit later.
  const long long other = commit + 366LL * 86400 + 3723;

  testsupport::tempdir build;
  const std::string cmake = toolchain::findprogram("cmake");
  auto conf = withdate("", cmake,
                       {"-S", src, "-B", build.path(), "-DKIT_TESTS=OFF", "-DKIT_BENCHMARKS=OFF"});
  ASSERT_EQ(conf.status, 0) << conf.out << conf.err;

  // One build folder, built in turn with these SOURCE_DATE_EPOCH.
  struct buildstep {
    std::string epoch;  // "" = unset
    std::string date;   // what both banners must say after it
  };
  const buildstep steps[] = {
      {"", committed},
      {std::to_string(commit), committed},
      {std::to_string(other), compilerdate(other)},
      {"", committed},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE("SOURCE_DATE_EPOCH=" + (step.epoch.empty() ? "(unset)" : step.epoch));
    auto made = withdate(step.epoch, cmake,
                         {"--build", build.path(), "-j", "4", "--target", "nibpak", "spritegen"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_EQ(nibpakdate(build.file("bin")), step.date);
    EXPECT_EQ(spritegendate(build.file("bin")), step.date);
  }

  // A date that is no number is refused when the build begins, in words.
  auto bad = withdate("yesterday", cmake, {"--build", build.path(), "--target", "nibpak"});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE((bad.out + bad.err).find("SOURCE_DATE_EPOCH is \"yesterday\""), std::string::npos)
      << bad.out << bad.err;
}
