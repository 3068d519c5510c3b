// Small helpers shared by the kit's fuzz targets: a private scratch
// directory for targets that run a tool's core on real files, and a check
// that turns a broken property into a crash the fuzzer records.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fuzzsupport {

// A broken property: abort, so libFuzzer keeps the input as a crash.
inline void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "property broken: %s\n", what);
    abort();
  }
}

// The scratch directory, made once per process and made the current
// directory, so that relative names written by a core stay inside it.
inline const std::string& scratchdir() {
  // Kept on the heap for the whole process: the exit handler below still
  // needs it after static objects are gone.
  static const std::string* dir = [] {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/kitfuzz.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr || chdir(buf.data()) != 0) abort();
    auto* made = new std::string(buf.data());
    // Removed at exit, with whatever the last input left behind.
    atexit([] {
      DIR* d = opendir(".");
      if (d != nullptr) {
        while (dirent* e = readdir(d)) {
          std::string n = e->d_name;
          if (n != "." && n != "..") unlink(n.c_str());
        }
        closedir(d);
      }
      if (chdir("/") == 0) rmdir(dir->c_str());
    });
    return made;
  }();
  return *dir;
}

// Names left in the scratch directory.
inline std::vector<std::string> scratchfiles() {
  std::vector<std::string> names;
  DIR* d = opendir(".");
  if (d == nullptr) abort();
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

// Removes every plain entry of the scratch directory (the current one).
inline void clearscratch() {
  scratchdir();
  for (const auto& n : scratchfiles()) unlink(n.c_str());
}

inline void writefile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) abort();
}

inline bool exists(const std::string& name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

inline std::string readfile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fuzzed name made usable as one file name in the scratch directory: no
// "/", no NUL, not empty, not "." or "..", cut to maxlen bytes.  Every other
// byte (0x80 to 0xFF, control characters, blanks) stays.
inline std::string filename(std::string name, std::size_t maxlen) {
  std::string r;
  for (char c : name)
    if (c != '/' && c != '\0') r += c;
  if (r.size() > maxlen) r.resize(maxlen);
  if (r.empty() || r == "." || r == "..") r = "f" + r;
  return r;
}

}  // namespace fuzzsupport
