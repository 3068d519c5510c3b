/*
 * Turns a program name into a path that a test can execute, and makes, reads and clears the files
 * and directories that tests work in. program() joins bindir(), the name and the suffix, and when
 * launcher() gives any words it swaps that path for a script from launchscripts. The environment
 * is read again at each call, but a script once made for a name stays as it was. Directories come
 * from mkdtemp, and the destructors of their owners remove them.
 */
#include "support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <ios>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#ifndef KIT_BIN_DIR
#error "KIT_BIN_DIR must name the build's bin directory"
#endif

namespace testsupport {

std::string bindir() {
  const char* over = getenv("KIT_BIN_DIR");
  return over != nullptr ? over : KIT_BIN_DIR;
}

std::vector<std::string> launcher() {
  std::vector<std::string> words;
  const char* prefix = getenv("KIT_LAUNCHER");
  std::istringstream in(prefix != nullptr ? prefix : "");
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool launched() { return !launcher().empty(); }

namespace {

// Nothing is special to the shell inside single quotes except the quote itself, which is closed,
// escaped and reopened: it's becomes 'it'\''s'.
std::string shellquote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// With a launcher, each program of the kit is started by a small script,
// so that a test (or a shell command of one) runs it like any program.
// The scripts live in one directory for the life of the test process.
class launchscripts {
 public:
  // The scripts go first, since rmdir takes only an empty directory.
  ~launchscripts() {
    for (const auto& [name, path] : made_) unlink(path.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  // Writes the script at the first call for a name; later calls return the same path, whatever exe
  // they pass.
  std::string get(const std::string& name, const std::string& exe) {
    auto it = made_.find(name);
    if (it != made_.end()) return it->second;
    if (dir_.empty()) {
      const char* base = getenv("TMPDIR");
      std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/kitlaunch.XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      dir_ = buf.data();
    }
    // exec puts the launcher in the shell's place, so its exit status and signals reach the test
    // directly; "$@" hands on each argument unsplit.
    std::string script = "#!/bin/sh\nexec";
    for (const auto& w : launcher()) script += " " + shellquote(w);
    script += " " + shellquote(exe) + " \"$@\"\n";
    const std::string path = dir_ + "/" + name;
    writefile(path, script);
    // writefile makes a plain file, which could not be executed without this.
    chmod(path.c_str(), 0755);
    return made_[name] = path;
  }
 private:
  std::string dir_;
  std::map<std::string, std::string> made_;
};

}  // namespace

std::string program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* suffix = getenv("KIT_EXE_SUFFIX");
  const std::string exe = bindir() + "/" + name + (suffix != nullptr ? suffix : "");
  if (!launched()) return exe;
  // Built at the first launched call and destroyed at normal process exit, which removes the
  // scripts.
  static launchscripts scripts;
  return scripts.get(name, exe);
}

std::string findprogram(const std::string& name) {
  const char* path = getenv("PATH");
  if (path == nullptr) return {};
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string full = dir + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

bool haveprogram(const std::string& name) { return !findprogram(name).empty(); }

namespace {

// Uses lstat, so a symbolic link to a directory is unlinked itself and its target is left alone.
void removetree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A test may have taken away its own access to the directory; without it the entries could not
    // be listed or removed.
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        removetree(path + "/" + n);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

tempdir::tempdir(const std::string& parent) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = (!parent.empty() ? parent : std::string(base != nullptr ? base : "/tmp")) +
                     "/kitrun.XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable copy ending in a zero
  // byte.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

tempdir::~tempdir() { removetree(path_); }

indir::indir() {
  char buf[4096];
  if (getcwd(buf, sizeof buf) == nullptr) return;
  old_ = buf;
  entered_ = chdir(dir_.path().c_str()) == 0;
}

// This body runs before dir_ is destroyed, so the old directory is current again when the tree is
// removed.
indir::~indir() {
  if (entered_ && chdir(old_.c_str()) != 0) abort();  // every later test would run elsewhere
}

std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writefile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the check below.
  out.close();
  if (!out) throw std::runtime_error("cannot write fixture " + path);
}

std::vector<std::uint8_t> listedbytes(const std::string& listing) {
  std::vector<std::uint8_t> r;
  std::istringstream ss(listing);
  std::string line;
  while (std::getline(ss, line)) {
    if (line.rfind("  .db  $", 0) != 0) continue;
    // Takes the two characters after each $: "$01,$FF" gives 1 and 255, and a trailing carriage
    // return is never looked at.
    for (size_t p = line.find('$'); p != std::string::npos; p = line.find('$', p + 1))
      r.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(p + 1, 2), nullptr, 16)));
  }
  return r;
}

// The read area is first_'s own storage, so underflow is reached only once those bytes are used
// up.
failingbuf::failingbuf(std::string first) : first_(std::move(first)) {
  setg(first_.data(), first_.data(), first_.data() + first_.size());
}

failingbuf::int_type failingbuf::underflow() {
  errno = EIO;
  throw std::ios_base::failure("read failed");
}

}  // namespace testsupport
