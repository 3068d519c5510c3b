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

namespace kitio {

namespace {

// The temporary files of the outputs now open, for the signal handler: the
// one piece of state the kit keeps outside a run's objects, because a
// handler can reach nothing else.  A slot holds the name's characters
// (owned by the outputfile) or null.
constexpr int tempslots = 16;
std::atomic<const char*> temps[tempslots];

constexpr int fatalsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

void onsignal(int sig) {
  for (auto& slot : temps) {
    if (const char* name = slot.load()) ::unlink(name);
  }
  // The handler was installed to run once (SA_RESETHAND) and not to block
  // its own signal (SA_NODEFER): raising it again ends the process with it.
  ::raise(sig);
}

int takeslot(const char* name) {
  for (int i = 0; i < tempslots; ++i) {
    const char* none = nullptr;
    if (temps[i].compare_exchange_strong(none, name)) return i;
  }
  return -1;
}

void freeslot(int& slot) {
  if (slot >= 0) temps[slot].store(nullptr);
  slot = -1;
}

// A fresh file name part: six letters and digits, different on every call.
std::string randomsuffix() {
  static unsigned long long state = 0;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  state ^= (static_cast<unsigned long long>(tv.tv_sec) << 20) ^
           static_cast<unsigned long long>(tv.tv_usec) ^
           (static_cast<unsigned long long>(getpid()) << 40) ^ 0x9E3779B97F4A7C15ULL;
  static const char chars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s;
  for (int i = 0; i < 6; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    s += chars[state % (sizeof chars - 1)];
  }
  return s;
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

bool memoryforrun() {
  // The runtime sets aside room for its exceptions while the program
  // loads; where that failed, so does an allocation of this size now
  // (plain malloc, so that nothing here needs an exception).
  void* room = std::malloc(std::size_t{1} << 18);
  if (room == nullptr) return false;
  std::free(room);
  return true;
}

void complain(std::ostream& err, const char* tool, const std::string& text) {
  err << tool << ": " << text << "\r\n";
  err.flush();
}

const char* version() { return KIT_VERSION; }

bool answerstandard(const std::vector<std::string>& args, const char* tool,
                    std::string_view help, std::ostream& out, int* status) {
  if (args.size() != 1 || (args[0] != "--help" && args[0] != "--version")) return false;
  if (args[0] == "--help") {
    out << crlf(help);
  } else {
    out << tool << " (calckit) " << version() << "\r\n";
  }
  out.flush();
  *status = out ? 0 : 1;
  return true;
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

bool closefd(int& fd) {
  if (fd < 0) return true;
  const int r = ::close(fd);
  fd = -1;
  return r == 0 || errno == EINTR;  // after EINTR the descriptor is gone on Linux
}

bool samefile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string reason(int error) { return std::strerror(error); }

std::string crlf(std::string_view text) {
  std::string r;
  r.reserve(text.size() + text.size() / 16 + 2);
  for (char c : text) {
    if (c == '\n') r += '\r';
    r += c;
  }
  return r;
}

bool readline(std::istream& in, std::string& line, std::size_t limit, bool& toolong) {
  line.clear();
  toolong = false;
  std::istream::sentry ok(in, true);
  if (!ok) return false;
  std::streambuf* sb = in.rdbuf();
  bool any = false;
  try {
    for (int c; (c = sb->sbumpc()) != std::char_traits<char>::eof();) {
      any = true;
      if (c == '\n') break;
      // One byte more than the limit is kept for a "\r" that the end drops.
      if (line.size() > limit) toolong = true;
      if (!toolong) line += static_cast<char>(c);
    }
  } catch (const std::ios_base::failure&) {
    // A file buffer reports a failed read by throwing; the stream's own
    // readers turn that into badbit, and so does this one.
    line.clear();
    in.setstate(std::ios::badbit | std::ios::failbit);
    return false;
  }
  if (!any) {
    in.setstate(std::ios::eofbit | std::ios::failbit);
    return false;
  }
  if (!toolong && !line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > limit) toolong = true;
  if (toolong) std::string().swap(line);
  return true;
}

std::size_t pathlimit() { return PATH_MAX - 1; }  // PATH_MAX counts the NUL

// ---------------------------------------------------------------- outputs

outputfile::~outputfile() { discard(); }

bool outputfile::refuse(int error, const std::string& what, std::string* err) {
  discard();
  if (err != nullptr) *err = what + " '" + name_ + "': " + reason(error);
  errno = error;
  return false;
}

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
    slot_ = takeslot(temp_.c_str());
    if (slot_ < 0) return refuse(EMFILE, "too many outputs at once for", err);
    fd_ = openfd(temp_, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd_ >= 0) break;
    const int e = errno;
    freeslot(slot_);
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

bool outputfile::write(const void* data, std::size_t n) {
  if (fd_ < 0) {
    fail(EBADF);
    return false;
  }
  if (error_ != 0) return false;
  if (!writeall(fd_, data, n)) {
    fail(errno);
    return false;
  }
  return true;
}

bool outputfile::commit(std::string* err) {
  if (fd_ < 0) return refuse(error_ != 0 ? error_ : EBADF, "cannot write", err);
  if (error_ != 0) return refuse(error_, "cannot write", err);
  if (direct_) {
    if (!closefd(fd_)) return refuse(errno, "cannot write", err);
    return true;
  }
  if (::fsync(fd_) != 0) return refuse(errno, "cannot write", err);
  if (!closefd(fd_)) return refuse(errno, "cannot write", err);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return refuse(errno, "cannot replace", err);
  freeslot(slot_);
  temp_.clear();
  return true;
}

void outputfile::discard() {
  const int saved = errno;
  closefd(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
  freeslot(slot_);
  temp_.clear();
  errno = saved;
}

}  // namespace kitio
