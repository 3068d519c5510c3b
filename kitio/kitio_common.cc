// The parts of kitio that are the same on every system: console texts,
// line reading, the standard options and the bookkeeping of outputs.
#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ios>

#include "kitio.h"
#include "kitio_internal.h"

namespace kitio {

using internal::separator;

namespace internal {

std::atomic<const char*> temps[tempslots];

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

namespace {

// Plain C strings, so that noting one needs no exception in a destructor.
struct leftover {
  char* name = nullptr;
  int error = 0;
};
leftover leftovers[8];

}  // namespace

void noteleft(const std::string& name, int error) {
  for (leftover& l : leftovers) {
    if (l.name != nullptr) continue;
    l.name = static_cast<char*>(std::malloc(name.size() + 1));
    if (l.name == nullptr) return;
    std::memcpy(l.name, name.c_str(), name.size() + 1);
    l.error = error;
    return;
  }
}

std::string randomsuffix(unsigned long long seed) {
  static unsigned long long state = 0;
  state ^= seed ^ 0x9E3779B97F4A7C15ULL;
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

bool listsystemfolder(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return true;
}

}  // namespace internal

// ------------------------------------------------------------------ disks

namespace {

thread_local disk* inuse = nullptr;

// Closes fd on d (if open) and sets it to -1.
bool closeon(disk& d, int& fd) {
  if (fd < 0) return true;
  const bool ok = d.closefd(fd);
  fd = -1;
  return ok;
}

}  // namespace

disk& systemdisk() {
  // Never destroyed, so that it serves to the very end of the process.
  static disk* const d = new internal::sysdisk;
  return *d;
}

disk& currentdisk() { return inuse != nullptr ? *inuse : systemdisk(); }

usedisk::usedisk(disk& d) : before_(inuse) { inuse = &d; }

usedisk::~usedisk() { inuse = before_; }

int openfd(const std::string& name, int flags, mode_t mode) {
  return currentdisk().openfd(name, flags, mode);
}

int openinput(const std::string& name) {
  int fd = openfd(name, O_RDONLY);
  filestat st;
  if (fd >= 0 && statfd(fd, st) && S_ISDIR(st.st_mode)) {
    closefd(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

bool writeall(int fd, const void* data, std::size_t n) {
  return currentdisk().writeall(fd, data, n);
}

long long readfull(int fd, void* data, std::size_t n) {
  return currentdisk().readfull(fd, data, n);
}

long long readat(int fd, void* data, std::size_t n, long long offset) {
  return currentdisk().readat(fd, data, n, offset);
}

long long readsome(int fd, void* data, std::size_t n) {
  return currentdisk().readsome(fd, data, n);
}

long long seekfd(int fd, long long offset, int whence) {
  return currentdisk().seekfd(fd, offset, whence);
}

int dupfd(int fd) { return currentdisk().dupfd(fd); }

bool closefd(int& fd) { return closeon(currentdisk(), fd); }

std::FILE* streamfd(int fd, const char* mode) { return currentdisk().streamfd(fd, mode); }

bool statfd(int fd, filestat& st) { return currentdisk().statfd(fd, st); }

bool statname(const std::string& name, filestat& st) {
  return currentdisk().statname(name, st);
}

bool sameplace(const std::string& a, const std::string& b) {
  return currentdisk().sameplace(a, b);
}

bool nameexists(const std::string& name) { return currentdisk().nameexists(name); }

bool isterminal(int fd) { return currentdisk().isterminal(fd); }

bool memoryforrun() {
  // The runtime sets aside room for its exceptions while the program
  // loads; where that failed, so does an allocation of this size now
  // (plain malloc, so that nothing here needs an exception).
  void* room = std::malloc(std::size_t{1} << 18);
  if (room == nullptr) return false;
  std::free(room);
  return true;
}

bool tellleftovers(std::ostream& err, const char* tool) {
  bool any = false;
  for (internal::leftover& l : internal::leftovers) {
    if (l.name == nullptr) continue;
    any = true;
    complain(err, tool, std::string("cannot remove the temporary file '") + l.name +
                            "': " + reason(l.error));
    std::free(l.name);
    l.name = nullptr;
  }
  return any;
}

void complain(std::ostream& err, const char* tool, const std::string& text) {
  err << tool << ": " << text << "\r\n";
  err.flush();
}

const char* version() { return KIT_VERSION; }

bool answerstandard(const std::vector<std::string>& args, const char* tool,
                    std::string_view help, std::ostream& out, std::ostream& err, int* status) {
  if (args.size() != 1 || (args[0] != "--help" && args[0] != "--version")) return false;
  const std::string text =
      args[0] == "--help" ? crlf(help) : std::string(tool) + " (calckit) " + version() + "\r\n";
  // Once the stream has failed nothing more reaches the system, so the
  // error number is taken where the text is handed over, and at the flush.
  errno = 0;
  out << text;
  int error = out ? 0 : errno;
  if (out) {
    out.flush();
    if (!out) error = errno;
  }
  *status = out ? 0 : 1;
  if (*status != 0)
    complain(err, tool, "cannot write to standard output: " + reason(error != 0 ? error : EIO));
  return true;
}

bool samefile(const filestat& a, const filestat& b) {
  return a.identified && b.identified && a.volume == b.volume && a.index == b.index;
}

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

namespace {

// a to z and A to Z alike; every other byte only as itself.
char capital(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameletters(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (capital(a[i]) != capital(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string casevariant(const std::string& path) {
  if (path.find('\0') != std::string::npos) return "";
  std::string found;
  std::size_t pos = 0;
  while (pos < path.size() && separator(path[pos])) found += path[pos++];
  while (pos < path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !separator(path[end])) ++end;
    const std::string part = path.substr(pos, end - pos);
    if (!part.empty()) {
      if (nameexists(found + part)) {
        found += part;
      } else {
        // The first of the matching names in byte order, whatever order
        // the folder lists them in.
        std::vector<std::string> names;
        if (!currentdisk().listfolder(found.empty() ? "." : found, names)) return "";
        std::string best;
        for (const std::string& name : names) {
          if (sameletters(name, part) && (best.empty() || name < best)) best = name;
        }
        if (best.empty()) return "";
        found += best;
      }
    }
    while (end < path.size() && separator(path[end])) found += path[end++];
    pos = end;
  }
  return found == path ? "" : found;
}

std::string casehint(const std::string& path, int error) {
  const std::string there = error == ENOENT ? casevariant(path) : std::string();
  if (there.empty()) return "";
  return "there is '" + there + "', whose name differs only in case";
}

// ----------------------------------------------------------------- inputs

inputfile::~inputfile() { close(); }

bool inputfile::open(const std::string& name) {
  close();
  buf_.fd = openfd(name, O_RDONLY);
  if (buf_.fd < 0) {
    setstate(std::ios::failbit);
    return false;
  }
  clear();
  return true;
}

void inputfile::close() { buf_.release(); }

void inputfile::buffer::release() {
  closefd(fd);  // opened for reading only: nothing is lost
  setg(nullptr, nullptr, nullptr);
  std::vector<char>().swap(bytes);
}

inputfile::buffer::int_type inputfile::buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (fd < 0) return traits_type::eof();
  if (bytes.empty()) bytes.resize(std::size_t{1} << 16);
  const long long got = kitio::readsome(fd, bytes.data(), bytes.size());
  if (got < 0) {
    // As a file stream does: the reader that asked makes its stream bad,
    // and errno is still the read's.
    const int e = errno;
    std::ios_base::failure failure("cannot read");
    errno = e;
    throw failure;
  }
  if (got == 0) return traits_type::eof();
  setg(bytes.data(), bytes.data(), bytes.data() + got);
  return traits_type::to_int_type(*gptr());
}

// ---------------------------------------------------------------- outputs

outputfile::~outputfile() { discard(); }

bool outputfile::open(const std::string& name, const options& opts, std::string* err) {
  discard();
  disk_ = &currentdisk();
  disk& d = *disk_;
  name_ = name;
  target_ = name;
  direct_ = sameasinput_ = inplace_ = false;
  mode_ = 0;
  error_ = 0;
  if (!d.checkname(*this, err)) return false;
  bool named = false;
  const bool opened = d.openbydescriptor(*this, opts, &named, err);
  if (named) return opened;

  filestat st{};
  bool exists = false;
  if (!d.inspect(*this, st, exists, err)) return false;
  int probe = -1;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return refuse(EISDIR, "cannot create", err);
    if (opts.input != nullptr && samefile(st, *opts.input)) {
      sameasinput_ = true;
      return refuse(EEXIST, "will not overwrite the input with", err);
    }
    // A device, a FIFO or a terminal is written as the run goes.
    if (!S_ISREG(st.st_mode)) {
      if (opts.regularonly) return refuse(EINVAL, "not a regular file:", err);
      fd_ = d.openfd(name, O_WRONLY, 0666);
      if (fd_ < 0) return refuse(errno, "cannot open", err);
      direct_ = true;
      return true;
    }
    if (!d.probetarget(*this, st, probe, err)) return false;
  }
  const bool ok = d.openreplacement(*this, st, exists, probe, err);
  closeon(d, probe);
  return ok;
}

void outputfile::discard() {
  if (disk_ != nullptr) disk_->discard(*this);
}

bool outputfile::refusefolder(int error, const std::string& folder, std::string* err) {
  if (err != nullptr) *err = "cannot write in '" + folder + "': " + reason(error);
  discard();
  errno = error;
  return false;
}

bool outputfile::refuse(int error, const std::string& what, std::string* err) {
  discard();
  if (err != nullptr) *err = what + " '" + name_ + "': " + reason(error);
  errno = error;
  return false;
}

bool outputfile::commit(std::string* err) {
  if (fd_ < 0) return refuse(error_ != 0 ? error_ : EBADF, "cannot write", err);
  if (error_ != 0) return refuse(error_, "cannot write", err);
  disk& d = *disk_;
  if (direct_) {
    if (!closeon(d, fd_)) return refuse(errno, "cannot write", err);
    return true;
  }
  if (inplace_) return d.commitinplace(*this, err);
  if (const int e = d.flushtodisk(fd_, mode_)) return refuse(e, "cannot write", err);
  if (!closeon(d, fd_)) return refuse(errno, "cannot write", err);
  if (const int e = d.replacefile(temp_, target_)) return refuse(e, "cannot replace", err);
  internal::freeslot(slot_);
  temp_.clear();
  // The file is in place; only its name may not yet be on disk.
  if (const int e = d.flushfolder(target_)) {
    if (err != nullptr)
      *err = "'" + name_ + "' is written, but its folder cannot be flushed to disk: " + reason(e);
    errno = e;
    return false;
  }
  return true;
}

bool outputfile::write(const void* data, std::size_t n) {
  if (fd_ < 0) {
    fail(EBADF);
    return false;
  }
  if (error_ != 0) return false;
  if (!disk_->writeall(fd_, data, n)) {
    fail(errno);
    return false;
  }
  return true;
}

}  // namespace kitio
