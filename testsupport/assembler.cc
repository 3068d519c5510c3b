/*
 * Turns Z80 assembler source into raw bytes and a table of label addresses by running the binutils
 * programs through the shell in a temporary directory. One program list serves both the check for
 * installed tools and the run itself. The steps hand their results on as files there, which are
 * read back once the whole command has ended.
 */
#include "assembler.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "support.h"

namespace testsupport {

namespace {

// Single-quotes a word for /bin/sh.
std::string quote(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the word is closed, an escaped quote added
      // and the word reopened: it's becomes 'it'\''s'.
      r += "'\\''";
    } else {
      r += c;
    }
  }
  return r + "'";
}

}  // namespace

const std::vector<std::string>& assemblerprograms() {
  // assemble() picks its paths by position, so this order must stay.
  static const std::vector<std::string> progs = {"z80-unknown-coff-as", "z80-unknown-coff-ld",
                                                 "z80-unknown-coff-objcopy", "z80-unknown-coff-nm"};
  return progs;
}

bool haveassembler() {
  for (const std::string& p : assemblerprograms())
    if (!haveprogram(p)) return false;
  return true;
}

// Just eight digits standing alone match: 11000000b becomes 0b11000000, while 101b stays as it is.
const char* const binaryliteral = "\\b([01]{8})b\\b";

std::string rewritebinary(const std::string& listing) {
  static const std::regex literal(binaryliteral);
  return std::regex_replace(listing, literal, "0b$1");
}

assembled assemble(const std::string& source, long origin) {
  assembled r;
  std::vector<std::string> path;
  for (const std::string& p : assemblerprograms()) path.push_back(findprogram(p));
  for (const std::string& p : path) {
    if (p.empty()) {
      r.messages = "binutils-z80 is not installed";
      return r;
    }
  }
  const std::string &as = path[0], &ld = path[1], &objcopy = path[2], &nm = path[3];
  tempdir dir;
  writefile(dir.file("listing.s"), source);
  std::string linked = "listing.o";
  std::string cmd = "cd " + quote(dir.path()) + " && " + quote(as) +
                    " -o listing.o listing.s >>msg.out 2>>msg.err";
  // A negative origin skips the linker, and bytes and labels then come from the unlinked object; 0
  // still links.
  if (origin >= 0) {
    char org[24];
    snprintf(org, sizeof org, "0x%04lX", origin);
    cmd += " && " + quote(ld) + " -Ttext=" + org + " -o listing.out listing.o >>msg.out 2>>msg.err";
    linked = "listing.out";
  }
  cmd += " && " + quote(objcopy) + " -O binary " + linked + " listing.bin >>msg.out 2>>msg.err" +
         " && " + quote(nm) + " " + linked + " >listing.sym 2>>msg.err";
  // The parentheses make the empty input apply to the whole chain.
  cmd = "(" + cmd + ") </dev/null";
  const int status = std::system(cmd.c_str());
  r.ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.messages = readfile(dir.file("msg.out")) + readfile(dir.file("msg.err"));
  r.bytes = readfile(dir.file("listing.bin"));
  // nm lines: "00000001 t NAME"; the section symbols start with a dot.
  std::istringstream sym(readfile(dir.file("listing.sym")));
  std::string addr, kind, name;
  while (sym >> addr >> kind >> name) {
    if (name[0] != '.') r.labels[name] = static_cast<unsigned>(std::stoul(addr, nullptr, 16));
  }
  return r;
}

}  // namespace testsupport
