// The Linux (POSIX) half of kitio.
#include "kitio.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kitio_internal.h"

namespace kitio {

namespace {

constexpr int fatalsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

void onsignal(int sig) {
  for (auto& slot : internal::temps) {
    if (const char* name = slot.load()) ::unlink(name);
  }
  // The handler was installed to run once (SA_RESETHAND) and not to block
  // its own signal (SA_NODEFER): raising it again ends the process with it.
  ::raise(sig);
}

// A fresh file name part: six letters and digits, different on every call.
std::string randomsuffix() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return internal::randomsuffix((static_cast<unsigned long long>(tv.tv_sec) << 20) ^
                                static_cast<unsigned long long>(tv.tv_usec) ^
                                (static_cast<unsigned long long>(getpid()) << 40));
}

std::string dirpart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);  // keeps the slash ("/" for the root)
}

// Where `name` leads when its symbolic links are followed to a file that
// does not exist yet.  False (errno set) when the chain loops or breaks.
bool followdangling(const std::string& name, std::string& target) {
  std::string cur = name;
  for (int hops = 0; hops < 40; ++hops) {
    std::vector<char> buf(pathlimit() + 1);
    const ssize_t n = ::readlink(cur.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) >= buf.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::string next(buf.data(), static_cast<std::size_t>(n));
    if (next.empty() || next[0] != '/') next = dirpart(cur) + next;
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      target = next;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      errno = ELOOP;  // stat found nothing, yet the chain ends in a file
      return false;
    }
    cur = next;
  }
  errno = ELOOP;
  return false;
}

}  // namespace

void startrun() {
  // The lowest free number is the one taken, so each open lands on fd.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int got = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (got != fd) std::_Exit(1);  // no file could be kept off fd: stop
  }
  for (int sig : fatalsignals) {
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onsignal;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

int openfd(const std::string& name, int flags, mode_t mode) {
  if (name.find('\0') != std::string::npos || name.empty()) {
    errno = name.empty() ? ENOENT : EINVAL;
    return -1;
  }
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int openinput(const std::string& name) {
  int fd = openfd(name, O_RDONLY);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    closefd(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

bool writeall(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

long long readfull(int fd, void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<long long>(got);
}

long long readat(int fd, void* data, std::size_t n, long long offset) {
  ssize_t r;
  do {
    r = ::pread(fd, data, n, static_cast<off_t>(offset));
  } while (r < 0 && errno == EINTR);
  return r;
}

int dupfd(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

bool closefd(int& fd) {
  if (fd < 0) return true;
  const int r = ::close(fd);
  fd = -1;
  return r == 0 || errno == EINTR;  // after EINTR the descriptor is gone on Linux
}

bool samefile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

bool identify(int r, filestat& st) {
  st.identified = r == 0;
  st.volume = r == 0 ? static_cast<unsigned long long>(st.st_dev) : 0;
  st.index = r == 0 ? static_cast<unsigned long long>(st.st_ino) : 0;
  return r == 0;
}

}  // namespace

bool statfd(int fd, filestat& st) { return identify(::fstat(fd, &st), st); }

bool statname(const std::string& name, filestat& st) {
  if (name.find('\0') != std::string::npos) {
    errno = EINVAL;
    return identify(-1, st);
  }
  return identify(::stat(name.c_str(), &st), st);
}

namespace {

// Where a name leads once its symbolic links are followed: the real path of
// the last directory and the last name, whether or not a file is there
// yet; "" when that cannot be told.
std::string finalpath(const std::string& name) {
  std::string cur = name;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::vector<char> buf(pathlimit() + 1);
    const ssize_t n = ::readlink(cur.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return "";
    std::string next(buf.data(), static_cast<size_t>(n));
    const size_t slash = cur.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next = cur.substr(0, slash + 1) + next;
    cur = next;
  }
  const size_t slash = cur.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : cur.substr(0, slash + 1);
  char* real = ::realpath(dir.c_str(), nullptr);
  if (real == nullptr) return "";
  std::string path = std::string(real) + "/" + cur.substr(slash == std::string::npos ? 0 : slash + 1);
  std::free(real);
  return path;
}

}  // namespace

bool sameplace(const std::string& a, const std::string& b) {
  filestat sa, sb;
  if (statname(a, sa) && statname(b, sb)) return samefile(sa, sb);
  const std::string pa = finalpath(a);
  return !pa.empty() && pa == finalpath(b);
}

bool nameexists(const std::string& name) {
  struct stat st;
  return name.find('\0') == std::string::npos && ::lstat(name.c_str(), &st) == 0;
}

bool isterminal(int fd) { return ::isatty(fd) == 1; }

std::string reason(int error) { return std::strerror(error); }

std::size_t pathlimit() { return PATH_MAX - 1; }  // PATH_MAX counts the NUL

// ---------------------------------------------------------------- outputs

bool outputfile::open(const std::string& name, const options& opts, std::string* err) {
  discard();
  name_ = name;
  direct_ = sameasinput_ = false;
  error_ = 0;
  if (name.empty() || name.find('\0') != std::string::npos)
    return refuse(name.empty() ? ENOENT : EINVAL, "cannot create", err);

  // What the name leads to: nothing yet, a regular file, something else.
  struct stat st;
  bool exists = true;
  target_ = name;
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno != ENOENT) return refuse(errno, "cannot create", err);
    exists = false;
  } else if (S_ISLNK(st.st_mode)) {
    if (::stat(name.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) {
        char* real = ::realpath(name.c_str(), nullptr);
        if (real == nullptr) return refuse(errno, "cannot create", err);
        target_ = real;
        std::free(real);
      }
    } else if (errno == ENOENT) {
      if (!followdangling(name, target_)) return refuse(errno, "cannot create", err);
      exists = false;
    } else {
      return refuse(errno, "cannot create", err);
    }
  }

  if (exists) {
    if (S_ISDIR(st.st_mode)) return refuse(EISDIR, "cannot create", err);
    if (opts.input != nullptr && samefile(st, *opts.input)) {
      sameasinput_ = true;
      return refuse(EEXIST, "will not overwrite the input with", err);
    }
    if (!S_ISREG(st.st_mode)) {
      if (opts.regularonly) return refuse(EINVAL, "not a regular file:", err);
      fd_ = openfd(name, O_WRONLY);
      if (fd_ < 0) return refuse(errno, "cannot open", err);
      direct_ = true;
      return true;
    }
    // The file is replaced, not written, so ask the system whether it could
    // be written: a read-only file stays read-only, as with any other tool.
    int probe = openfd(target_, O_WRONLY | O_NONBLOCK);
    if (probe < 0) return refuse(errno, "cannot write", err);
    closefd(probe);
  }

  // The new file, beside its target, so that the rename stays on one file
  // system and is atomic.  The name is cut so that the suffix fits.
  const std::string dir = dirpart(target_);
  std::string base = target_.substr(dir.size());
  if (base.size() > 200) base.resize(200);
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  for (int tries = 0; tries < 100; ++tries) {
    temp_ = dir + "." + base + "." + randomsuffix() + ".tmp";
    slot_ = internal::takeslot(temp_.c_str());
    if (slot_ < 0) return refuse(EMFILE, "too many outputs at once for", err);
    fd_ = openfd(temp_, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd_ >= 0) break;
    const int e = errno;
    internal::freeslot(slot_);
    temp_.clear();
    if (e != EEXIST) return refuse(e, "cannot create a temporary file for", err);
  }
  if (fd_ < 0) return refuse(EEXIST, "cannot create a temporary file for", err);
  // The owner too, where the system allows it (root, or a group of ours);
  // otherwise the new file is ours, as any new file would be.
  if (exists) static_cast<void>(::fchown(fd_, st.st_uid, st.st_gid));
  // After the owner: a change of owner may clear set-id bits.
  if (::fchmod(fd_, mode) != 0) return refuse(errno, "cannot set the mode of", err);
  return true;
}

int internal::flushtodisk(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int internal::replacefile(const std::string& temp, const std::string& target) {
  return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
}

void outputfile::discard() {
  const int saved = errno;
  closefd(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
  internal::freeslot(slot_);
  temp_.clear();
  errno = saved;
}

}  // namespace kitio
