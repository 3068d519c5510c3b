// kitio's own helpers, shared by its Linux and its Windows half.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "kitio.h"

namespace kitio::internal {

// The temporary files of the outputs now open, for the signal (or console
// control) handler: the one piece of state the kit keeps outside a run's
// objects, because a handler can reach nothing else.  A slot holds the
// name's characters (owned by the outputfile) or null.
constexpr int tempslots = 16;
extern std::atomic<const char*> temps[tempslots];

// A free slot now holding name, or -1 when all are taken.
int takeslot(const char* name);
// Empties the slot (if any) and sets it to -1.
void freeslot(int& slot);

// The steps of committing an output that differ by system: giving the
// complete file its mode (POSIX: only now, after the last write, which
// would clear the set-user-ID and set-group-ID bits) and flushing it to
// disk; putting the temporary file in the target's place; flushing the
// target's folder, so that the new name survives a power cut.  Each gives
// 0, or the error number of the failure.
int flushtodisk(int fd, unsigned mode);
int replacefile(const std::string& temp, const std::string& target);
int flushfolder(const std::string& target);

// A temporary file that could not be removed, kept for tellleftovers().
void noteleft(const std::string& name, int error);

// A fresh file name part: six letters and digits, different on every call;
// seed mixes in the time and the process.
std::string randomsuffix(unsigned long long seed);

// A character that ends a folder's name in a path: '/', and on Windows '\\' too.
inline bool separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// The names in a folder of the system's (opendir), but "." and "..".
bool listsystemfolder(const std::string& folder, std::vector<std::string>& names);

// The system's disk: the primitives in kitio.cc (POSIX) or
// kitio_windows.cc; the output steps are outputfile's own system steps.
class sysdisk final : public disk {
 public:
  int openfd(const std::string& name, int flags, mode_t mode) override;
  bool writeall(int fd, const void* data, std::size_t n) override;
  long long readfull(int fd, void* data, std::size_t n) override;
  long long readat(int fd, void* data, std::size_t n, long long offset) override;
  long long readsome(int fd, void* data, std::size_t n) override;
  long long seekfd(int fd, long long offset, int whence) override;
  int dupfd(int fd) override;
  bool closefd(int fd) override;
  std::FILE* streamfd(int fd, const char* mode) override;
  bool statfd(int fd, filestat& st) override;
  bool statname(const std::string& name, filestat& st) override;
  bool sameplace(const std::string& a, const std::string& b) override;
  bool nameexists(const std::string& name) override;
  bool listfolder(const std::string& folder, std::vector<std::string>& names) override {
    return listsystemfolder(folder, names);
  }
  bool isterminal(int fd) override;

  bool checkname(outputfile& o, std::string* err) override { return o.checkname(err); }
  bool openbydescriptor(outputfile& o, const outputfile::options& opts, bool* handled,
                        std::string* err) override {
    return o.openbydescriptor(opts, handled, err);
  }
  bool inspect(outputfile& o, filestat& st, bool& exists, std::string* err) override {
    return o.inspect(st, exists, err);
  }
  bool probetarget(outputfile& o, const filestat& st, int& probe, std::string* err) override {
    return o.probetarget(st, probe, err);
  }
  bool openreplacement(outputfile& o, const filestat& st, bool exists, int probe,
                       std::string* err) override {
    return o.openreplacement(st, exists, probe, err);
  }
  bool commitinplace(outputfile& o, std::string* err) override {
#ifdef _WIN32
    return o.refuse(EINVAL, "cannot write", err);  // never in place here
#else
    return o.commitinplace(err);
#endif
  }
  int flushtodisk(int fd, unsigned mode) override { return internal::flushtodisk(fd, mode); }
  int replacefile(const std::string& temp, const std::string& target) override {
    return internal::replacefile(temp, target);
  }
  int flushfolder(const std::string& target) override { return internal::flushfolder(target); }
  void discard(outputfile& o) override { o.dropsystem(); }
};

}  // namespace kitio::internal
