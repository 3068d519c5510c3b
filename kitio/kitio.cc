// The Linux (POSIX) half of kitio.
#include "kitio.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kitio_internal.h"

namespace kitio {

namespace {

// Every signal whose default action ends the process, but SIGKILL (which
// cannot be caught), and the real-time signals from SIGRTMIN to SIGRTMAX.
constexpr int fatalsignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,   SIGXCPU, SIGXFSZ,
    SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// The signals startrun() took over, for signalhold.
sigset_t handled;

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
  sigemptyset(&handled);
  const int named = static_cast<int>(sizeof fatalsignals / sizeof fatalsignals[0]);
#ifdef SIGRTMIN
  const int count = named + SIGRTMAX - SIGRTMIN + 1;
#else
  const int count = named;
#endif
  for (int i = 0; i < count; ++i) {
#ifdef SIGRTMIN
    const int sig = i < named ? fatalsignals[i] : SIGRTMIN + (i - named);
#else
    const int sig = fatalsignals[i];
#endif
    // An ignored signal stays ignored, and one that something else already
    // handles (a sanitizer's report of a crash) stays with it.
    struct sigaction old;
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onsignal;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(sig, &sa, nullptr) == 0) sigaddset(&handled, sig);
  }
}

// signalhold keeps the mask it replaces in 128 bytes.
static_assert(sizeof(sigset_t) <= 128, "a signal set does not fit signalhold");

signalhold::signalhold() {
  sigset_t old;
  sigemptyset(&old);
  ::sigprocmask(SIG_BLOCK, &handled, &old);
  std::memcpy(saved_, &old, sizeof old);
}

signalhold::~signalhold() {
  sigset_t old;
  std::memcpy(&old, saved_, sizeof old);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

int internal::sysdisk::openfd(const std::string& name, int flags, mode_t mode) {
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

bool internal::sysdisk::writeall(int fd, const void* data, std::size_t n) {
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

long long internal::sysdisk::readfull(int fd, void* data, std::size_t n) {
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

long long internal::sysdisk::readat(int fd, void* data, std::size_t n, long long offset) {
  ssize_t r;
  do {
    r = ::pread(fd, data, n, static_cast<off_t>(offset));
  } while (r < 0 && errno == EINTR);
  return r;
}

long long internal::sysdisk::readsome(int fd, void* data, std::size_t n) {
  ssize_t r;
  do {
    r = ::read(fd, data, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

long long internal::sysdisk::seekfd(int fd, long long offset, int whence) {
  return ::lseek(fd, static_cast<off_t>(offset), whence);
}

std::FILE* internal::sysdisk::streamfd(int fd, const char* mode) { return ::fdopen(fd, mode); }

int internal::sysdisk::dupfd(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

bool internal::sysdisk::closefd(int fd) {
  const int r = ::close(fd);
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

bool internal::sysdisk::statfd(int fd, filestat& st) { return identify(::fstat(fd, &st), st); }

bool internal::sysdisk::statname(const std::string& name, filestat& st) {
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

bool internal::sysdisk::sameplace(const std::string& a, const std::string& b) {
  filestat sa, sb;
  if (statname(a, sa) && statname(b, sb)) return samefile(sa, sb);
  const std::string pa = finalpath(a);
  return !pa.empty() && pa == finalpath(b);
}

bool internal::sysdisk::nameexists(const std::string& name) {
  struct stat st;
  return name.find('\0') == std::string::npos && ::lstat(name.c_str(), &st) == 0;
}

bool internal::sysdisk::isterminal(int fd) { return ::isatty(fd) == 1; }

std::string reason(int error) { return std::strerror(error); }

std::size_t pathlimit() { return PATH_MAX - 1; }  // PATH_MAX counts the NUL

// ---------------------------------------------------------------- outputs

namespace {

// The descriptor a name stands for when it is one of the names the system
// gives a process's open descriptors: /dev/stdin, /dev/stdout, /dev/stderr,
// /dev/fd/N, /proc/self/fd/N (and /proc/<this process>/fd/N); -1 otherwise.
int descriptorof(const std::string& path) {
  static const char* const streams[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
  for (int i = 0; i < 3; ++i)
    if (path == streams[i]) return i;
  const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                  "/proc/" + std::to_string(::getpid()) + "/fd/"};
  for (const std::string& prefix : prefixes) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return -1;
    return std::atoi(digits.c_str());
  }
  return -1;
}

// The descriptor that `name`, or a symbolic link on its way, stands for;
// -1 when it names a file like any other.
int nameddescriptor(const std::string& name) {
  std::string cur = name;
  for (int hops = 0; hops < 40; ++hops) {
    const int fd = descriptorof(cur);
    if (fd >= 0) return fd;
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
    std::vector<char> buf(pathlimit() + 1);
    const ssize_t n = ::readlink(cur.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return -1;
    std::string next(buf.data(), static_cast<std::size_t>(n));
    if (next[0] != '/') next = dirpart(cur) + next;
    cur = next;
  }
  return -1;
}

// The folder part of a name for messages: "./" for a bare name.
std::string folderof(const std::string& path) {
  const std::string dir = dirpart(path);
  return dir.empty() ? "./" : dir;
}

#ifdef __linux__
// The name of every extended attribute of fd (the access ACL is one,
// system.posix_acl_access); false (errno set) when they cannot be listed.
bool attributenames(int fd, std::vector<std::string>& names) {
  names.clear();
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // none where the system keeps none
    std::vector<char> buf(static_cast<std::size_t>(size) + 1);
    const ssize_t got = ::flistxattr(fd, buf.data(), buf.size());
    if (got < 0 && errno == ERANGE) continue;  // it grew meanwhile
    if (got < 0) return false;
    for (ssize_t at = 0; at < got;) {
      const std::string one(buf.data() + at);
      at += static_cast<ssize_t>(one.size()) + 1;
      if (!one.empty()) names.push_back(one);
    }
    return true;
  }
  errno = ERANGE;
  return false;
}

#endif

// Gives `to` every extended attribute of `from`, and takes from it an access
// ACL that `from` has not (one inherited from the folder's default ACL);
// false when any of it cannot be done.
bool copyattributes(int from, int to) {
#ifndef __linux__
  // Elsewhere (Emscripten's memory file system) files have none.
  static_cast<void>(from);
  static_cast<void>(to);
  return true;
#else
  std::vector<std::string> names;
  if (!attributenames(from, names)) return false;
  bool hasacl = false;
  for (const std::string& name : names) {
    hasacl = hasacl || name == "system.posix_acl_access";
    std::vector<char> value;
    ssize_t got = -1;
    for (int tries = 0; tries < 8; ++tries) {
      const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
      if (size < 0) return false;
      value.resize(static_cast<std::size_t>(size) + 1);
      got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
      if (got >= 0 || errno != ERANGE) break;
    }
    if (got < 0) return false;
    if (::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0)
      return false;
  }
  if (!hasacl && ::fremovexattr(to, "system.posix_acl_access") != 0 && errno != ENODATA &&
      errno != ENOTSUP)
    return false;
  return true;
#endif
}

// Removes the temporary file's name (one that cannot be removed is noted
// for tellleftovers) and takes it off the signal handler's list.
void droptemp(std::string& temp, int& slot) {
  if (!temp.empty() && ::unlink(temp.c_str()) != 0 && errno != ENOENT)
    internal::noteleft(temp, errno);
  internal::freeslot(slot);
  temp.clear();
}

}  // namespace

bool outputfile::checkname(std::string* err) {
  if (name_.empty() || name_.find('\0') != std::string::npos)
    return refuse(name_.empty() ? ENOENT : EINVAL, "cannot create", err);
  return true;
}

// A name for a descriptor the run already has open: written through that
// descriptor, at its position or appending as it appends, as a shell
// redirection would, and never replaced by a new file.
bool outputfile::openbydescriptor(const options& opts, bool* handled, std::string* err) {
  const int named = nameddescriptor(name_);
  *handled = named >= 0;
  if (named < 0) return false;
  const int flags = ::fcntl(named, F_GETFL);
  if (flags < 0) return refuse(errno, "cannot open", err);
  struct stat st;
  if (::fstat(named, &st) != 0) return refuse(errno, "cannot open", err);
  if (opts.input != nullptr && samefile(st, *opts.input)) {
    sameasinput_ = true;
    return refuse(EEXIST, "will not overwrite the input with", err);
  }
  if (opts.regularonly && !S_ISREG(st.st_mode)) return refuse(EINVAL, "not a regular file:", err);
  if ((flags & O_ACCMODE) == O_RDONLY) return refuse(EBADF, "cannot write", err);
  fd_ = dupfd(named);
  if (fd_ < 0) return refuse(errno, "cannot open", err);
  direct_ = true;
  return true;
}

// What the name leads to: nothing yet, a regular file (a symbolic link to
// one: the file, by its real path), something else; a dangling link, the
// name where its chain ends.
bool outputfile::inspect(filestat& st, bool& exists, std::string* err) {
  exists = true;
  if (::lstat(name_.c_str(), &st) != 0) {
    if (errno != ENOENT) return refuse(errno, "cannot create", err);
    exists = false;
  } else if (S_ISLNK(st.st_mode)) {
    if (::stat(name_.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) {
        char* real = ::realpath(name_.c_str(), nullptr);
        if (real == nullptr) return refuse(errno, "cannot create", err);
        target_ = real;
        std::free(real);
      }
    } else if (errno == ENOENT) {
      if (!followdangling(name_, target_)) return refuse(errno, "cannot create", err);
      exists = false;
    } else {
      return refuse(errno, "cannot create", err);
    }
  }
  identify(exists ? 0 : -1, st);
  return true;
}

// The file is replaced, not written, so ask the system whether it could be
// written: a read-only file stays read-only, as with any other tool.  The
// probe stays open for openreplacement, which copies its attributes.
bool outputfile::probetarget(const filestat&, int& probe, std::string* err) {
  probe = openfd(target_, O_WRONLY | O_NONBLOCK);
  if (probe < 0) return refuse(errno, "cannot write", err);
  return true;
}

// The temporary file beside the target, and what it takes from the file it
// replaces; or, where it cannot take that, the decision to write the target
// in place at commit.
bool outputfile::openreplacement(const filestat& st, bool exists, int probe,
                                 std::string* err) {
  // Beside its target, so that the rename stays on one file system and is
  // atomic.  The name is cut so that the suffix fits, both in a name's
  // part of the path and in the whole path.
  const std::string dir = dirpart(target_);
  std::string base = target_.substr(dir.size());
  const std::size_t added = std::string(".." "123456" ".tmp").size();
  std::size_t keep = std::min<std::size_t>(base.size(), 200);
  if (dir.size() + added > pathlimit()) return refuse(ENAMETOOLONG, "cannot create", err);
  keep = std::min(keep, pathlimit() - dir.size() - added);
  base.resize(keep);

  // A sticky folder lets only the owner of a file (or of the folder)
  // rename over it: another user's file there that this user may write is
  // written in place.
  bool inplace = false;
  if (exists && ::geteuid() != 0 && st.st_uid != ::geteuid()) {
    struct stat ds;
    if (::stat(dir.empty() ? "." : dir.c_str(), &ds) == 0 && (ds.st_mode & S_ISVTX) != 0 &&
        ds.st_uid != ::geteuid())
      inplace = true;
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
    if (e == EACCES || e == EPERM || e == EROFS) {
      // The folder is there but takes no new file (the file itself might
      // be writable): say which folder, and why.
      return refusefolder(e, folderof(target_), err);
    }
    if (e != EEXIST) return refuse(e, "cannot create a temporary file for", err);
  }
  if (fd_ < 0) return refuse(EEXIST, "cannot create a temporary file for", err);

  if (!exists) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode_ = 0666 & ~mask;
    return true;
  }
  mode_ = st.st_mode & 07777;
  // The owner and the group, where the system lets this user give them
  // (root; a group of this user's).  The group is what others share a file
  // by, so a file whose group cannot be kept is written in place; one whose
  // owner alone cannot be kept becomes this user's, with its group, and
  // without a set-user-ID bit that would now run it as someone else.
  struct stat ts;
  if (::fstat(fd_, &ts) != 0) return refuse(errno, "cannot create a temporary file for", err);
  bool ownerkept = ts.st_uid == st.st_uid, groupkept = ts.st_gid == st.st_gid;
  if (!ownerkept || !groupkept) {
    if (::fchown(fd_, st.st_uid, st.st_gid) == 0) {
      ownerkept = groupkept = true;
    } else if (!groupkept && ::fchown(fd_, static_cast<uid_t>(-1), st.st_gid) == 0) {
      groupkept = true;
    }
  }
  if (!ownerkept) mode_ &= ~static_cast<unsigned>(S_ISUID);
  // Every extended attribute, the access ACL among them: a file that
  // cannot have them all is written in place, never given more access.
  if (!inplace && (!groupkept || !copyattributes(probe, fd_))) inplace = true;
  if (inplace) {
    // The temporary only gathers the bytes now: it needs no name.
    droptemp(temp_, slot_);
    inplace_ = true;
  }
  return true;
}

// The complete contents written into the target itself: the space is
// reserved first, so that a full disk leaves the target as it was, and no
// handled signal can stop the copy halfway.
bool outputfile::commitinplace(std::string* err) {
  signalhold hold;
  struct stat ts;
  if (::fstat(fd_, &ts) != 0) return refuse(errno, "cannot write", err);
  int out = openfd(target_, O_WRONLY);
  if (out < 0) return refuse(errno, "cannot write", err);
  const off_t size = ts.st_size;
  int e = 0;
#ifdef __linux__
  if (size > 0 && ::fallocate(out, 0, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
    e = errno;
#endif
  std::vector<char> buf(std::size_t{1} << 16);
  for (off_t at = 0; e == 0 && at < size;) {
    const long long got = readat(fd_, buf.data(), buf.size(), at);
    if (got <= 0) {
      e = got < 0 ? errno : EIO;
      break;
    }
    if (!writeall(out, buf.data(), static_cast<std::size_t>(got))) e = errno;
    at += static_cast<off_t>(got);
  }
  if (e == 0 && ::ftruncate(out, size) != 0) e = errno;
  if (e == 0 && ::fsync(out) != 0) e = errno;
  if (!closefd(out) && e == 0) e = errno;
  if (e != 0) return refuse(e, "cannot write", err);
  closefd(fd_);
  return true;
}

int internal::flushtodisk(int fd, unsigned mode) {
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return errno;
  return ::fsync(fd) == 0 ? 0 : errno;
}

int internal::replacefile(const std::string& temp, const std::string& target) {
  return ::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
}

int internal::flushfolder(const std::string& target) {
  const std::string dir = dirpart(target);
  int fd = openfd(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
  // A folder this user may not read cannot be opened to be flushed.
  if (fd < 0) return errno == EACCES ? 0 : errno;
  int e = ::fsync(fd) == 0 ? 0 : errno;
  if (e == EINVAL || e == EROFS) e = 0;  // a file system that flushes no folder
  closefd(fd);
  return e;
}

void outputfile::dropsystem() {
  const int saved = errno;
  closefd(fd_);
  droptemp(temp_, slot_);
  inplace_ = false;
  errno = saved;
}

}  // namespace kitio
