/*
 * Runs outside programs for the tests and turns their files and output into values a test can
 * compare. The runners fill in a testsupport job, hand it to testsupport::run and pass back the
 * result whole or in part. Paths are constants fixed at compile time, while the tool list and the
 * version are read from the build directory at each call. The byte helpers at the end build
 * expected data and its printed form.
 */
#include "toolchain.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace toolchain {

std::string sourcedir() { return KIT_SOURCE_DIR; }
std::string builddir() { return KIT_BINARY_DIR; }
std::string tifcheckpath() { return TIFCHECK_PATH; }
std::string tifwritepath() { return TIFWRITE_PATH; }

namespace {

// The lines of a file the build wrote, each without its line end; a test
// failure when there are none.
std::vector<std::string> buildlist(const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(testsupport::readfile(builddir() + "/" + name));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  // ADD_FAILURE records the failure but does not return, so callers still get the empty list and
  // must cope with it.
  if (lines.empty()) ADD_FAILURE() << builddir() << "/" << name << " is missing or empty";
  return lines;
}

}  // namespace

std::vector<std::string> kittools() { return buildlist("kit-tools.txt"); }

std::string kitversion() {
  const std::vector<std::string> lines = buildlist("kit-version.txt");
  if (lines.size() != 1) ADD_FAILURE() << "kit-version.txt holds " << lines.size() << " lines";
  return lines.empty() ? "" : lines[0];
}

bool havekitprogram(const std::string& name) {
  return access(testsupport::program(name).c_str(), X_OK) == 0;
}

tifinfo tifcheck(const std::string& filename, const std::string& bytes) {
  tifinfo info;
  testsupport::progjob job;
  job.program = tifcheckpath();
  job.args = {filename};
  job.files[filename] = bytes;
  testsupport::progresult run = testsupport::run(job);
  info.status = run.status;
  info.err = run.err;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Only the first blank splits, so "data 01 00 C9" becomes "data" -> "01 00 C9". A label that
    // comes twice, as with two variables in a file, keeps its last value.
    auto blank = line.find(' ');
    if (blank == std::string::npos) {
      info.fields[line] = "";
    } else {
      info.fields[line.substr(0, blank)] = line.substr(blank + 1);
    }
  }
  return info;
}

testsupport::progresult runwith(const std::vector<std::string>& env, const std::string& prog,
                               const std::vector<std::string>& args) {
  testsupport::progjob job;
  job.program = prog;
  job.args = args;
  job.env = env;
  job.closedinput = true;
  return testsupport::run(job);
}

testsupport::progresult shell(const std::string& command,
                             const std::map<std::string, std::string>& files) {
  testsupport::progjob job;
  job.program = "/bin/sh";
  job.args = {"-c", command};
  job.files = files;
  job.closedinput = true;
  return testsupport::run(job);
}

std::string tifwrite(const std::string& model, int type, const std::string& name, int version,
                     const std::string& data, const std::string& filename) {
  // The mask keeps the value to two digits, which with the end mark fill buf: 6 gives "06".
  auto hex2 = [](int v) {
    char buf[3];
    snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return std::string(buf);
  };
  std::string namehex;
  for (unsigned char c : name) namehex += hex2(c);
  testsupport::progjob job;
  job.program = tifwritepath();
  job.args = {model, hex2(type), namehex, hex2(version), filename};
  job.input = data;
  job.closedinput = data.empty();
  auto r = testsupport::run(job);
  if (r.status != 0) return {};
  return r.files[filename];
}

std::string hexpairs(const std::string& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes from 0x80 up, where a signed char
  // could give a negative index.
  for (unsigned char c : data) {
    if (!s.empty()) s += ' ';
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

std::string le16(unsigned value) {
  // Bits above the low 16 are dropped: 0x0122 gives 22 01, and 0x10001 gives 01 00.
  return bytes({static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF)});
}

}  // namespace toolchain
