#include "toolchain.h"

#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>

namespace toolchain {

std::string sourcedir() { return KIT_SOURCE_DIR; }
std::string builddir() { return KIT_BINARY_DIR; }
std::string tifcheckpath() { return TIFCHECK_PATH; }
std::string tifwritepath() { return TIFWRITE_PATH; }

bool havekitprogram(const std::string& name) {
  return access(testsupport::program(name).c_str(), X_OK) == 0;
}

std::string rewritebinary(const std::string& listing) {
  static const std::regex literal("([01]{8})b");
  return std::regex_replace(listing, literal, "0b$1");
}

AsmResult assemble(const std::string& listing) { return assembleraw(rewritebinary(listing)); }

AsmResult assembleraw(const std::string& source) {
  AsmResult r;
  std::string as = findprogram("z80-unknown-coff-as");
  std::string objcopy = findprogram("z80-unknown-coff-objcopy");
  std::string nm = findprogram("z80-unknown-coff-nm");
  if (as.empty() || objcopy.empty() || nm.empty()) {
    r.messages = "binutils-z80 is not installed";
    return r;
  }
  testsupport::RunJob job;
  job.program = "/bin/sh";
  job.args = {"-c",
               "\"$0\" -o listing.o listing.s && \"$1\" -O binary listing.o listing.bin &&"
               " \"$2\" listing.o > listing.sym",
               as, objcopy, nm};
  job.files["listing.s"] = source;
  testsupport::RunResult run = testsupport::run(job);
  r.messages = run.out + run.err;
  auto bin = run.files.find("listing.bin");
  r.ok = run.status == 0 && bin != run.files.end();
  if (bin != run.files.end()) r.bytes = bin->second;
  // nm lines: "00000001 t NAME"; the section symbols start with a dot.
  std::istringstream sym(run.files["listing.sym"]);
  std::string addr, kind, name;
  while (sym >> addr >> kind >> name) {
    if (name[0] != '.') r.labels[name] = static_cast<unsigned>(std::stoul(addr, nullptr, 16));
  }
  return r;
}

TifInfo tifcheck(const std::string& filename, const std::string& bytes) {
  TifInfo info;
  testsupport::RunJob job;
  job.program = tifcheckpath();
  job.args = {filename};
  job.files[filename] = bytes;
  testsupport::RunResult run = testsupport::run(job);
  info.status = run.status;
  info.err = run.err;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    auto blank = line.find(' ');
    if (blank == std::string::npos) {
      info.fields[line] = "";
    } else {
      info.fields[line.substr(0, blank)] = line.substr(blank + 1);
    }
  }
  return info;
}

testsupport::RunResult runwith(const std::vector<std::string>& env, const std::string& prog,
                               const std::vector<std::string>& args) {
  testsupport::RunJob job;
  job.program = prog;
  job.args = args;
  job.env = env;
  job.closed_input = true;
  return testsupport::run(job);
}

testsupport::RunResult shell(const std::string& command,
                             const std::map<std::string, std::string>& files) {
  testsupport::RunJob job;
  job.program = "/bin/sh";
  job.args = {"-c", command};
  job.files = files;
  job.closed_input = true;
  return testsupport::run(job);
}

std::string tifwrite(const std::string& model, int type, const std::string& name, int version,
                     const std::string& data, const std::string& filename) {
  auto hex2 = [](int v) {
    char buf[3];
    snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return std::string(buf);
  };
  std::string namehex;
  for (unsigned char c : name) namehex += hex2(c);
  testsupport::RunJob job;
  job.program = tifwritepath();
  job.args = {model, hex2(type), namehex, hex2(version), filename};
  job.input = data;
  job.closed_input = data.empty();
  auto r = testsupport::run(job);
  if (r.status != 0) return {};
  return r.files[filename];
}

std::string hexpairs(const std::string& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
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
  return bytes({static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF)});
}

}  // namespace toolchain
