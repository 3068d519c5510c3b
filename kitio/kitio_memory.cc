// memorydisk: files and folders in memory, for runs in-process that touch
// no real file.  Plain portable code: no system call is made here.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kitio.h"
#include "kitio_internal.h"

namespace kitio {

using internal::separator;

namespace {

// A file's bytes and mode; shared by its name and its open descriptors,
// so that a descriptor keeps its file through a rename, as on a real disk.
struct memfile {
  std::string bytes;
  unsigned mode = 0644;
  // Identifies the file within its disk. It comes from the same counter as folder indexes, so a
  // file that put() replaces gets a new one, while a renamed file keeps its own.
  unsigned long long index = 0;
};

// A node is either a folder, with file null and its own mode and index, or a file, whose mode and
// index live in the memfile. Code that has found folder false dereferences file without a check,
// so a file's node must never be left without one.
struct entry {
  bool folder = false;
  unsigned mode = 0755;                // a folder's
  unsigned long long index = 0;        // a folder's
  std::shared_ptr<memfile> file;       // a file's
};

// What an open descriptor refers to (shared by its duplicates, with the
// position, as dup(2) does).
struct openfile {
  std::shared_ptr<memfile> file;  // null for a folder
  // The index and mode are copied when a folder is opened, so statfd reports them as they were
  // then; for a file it reads the shared memfile and sees later changes.
  unsigned long long folderindex = 0;
  unsigned foldermode = 0;
  // May lie past the end of the file after a seek or after another descriptor truncates it. Reads
  // there give 0 bytes, and a write fills the gap with zeros.
  long long pos = 0;
  bool read = false;
  bool write = false;
  bool append = false;
};

// The name relative to the root: parts joined by '/', "" for the root.
std::string normal(const std::string& name) {
  // Splits at separators, drops empty parts and ".", and lets ".." remove the part before it, so
  // "/a//b/./../c/" becomes "a/c". A ".." at the root is ignored: "../x" becomes "x". This works
  // on text alone and does not ask whether the folders exist.
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t end = pos;
    while (end < name.size() && !separator(name[end])) ++end;
    const std::string part = name.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string r;
  for (const std::string& p : parts) {
    if (!r.empty()) r += '/';
    r += p;
  }
  return r;
}

// Expects a normal name, where '/' is the only separator. "a/b/c" gives "a/b", and "a" gives "",
// which stands for the root.
std::string parentof(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The folder part of a name as given, with its separator ("" for none).
std::string dirpart(const std::string& path) {
  std::size_t i = path.size();
  while (i > 0 && !separator(path[i - 1])) --i;
  return path.substr(0, i);
}

// Memory descriptors count up from 1048576, well clear of 0, 1 and 2, which the standard streams
// use.
constexpr int firstfd = 1 << 20;

// 0, or ENAMETOOLONG for a name the system would not take either: longer
// than the path limit, or with a part longer than 255 bytes.
int toolong(const std::string& name) {
  if (name.size() > pathlimit()) return ENAMETOOLONG;
  std::size_t part = 0;
  for (char c : name) {
    part = separator(c) ? 0 : part + 1;
    if (part > 255) return ENAMETOOLONG;
  }
  return 0;
}

}  // namespace

struct memorydisk::state {
  std::map<std::string, entry> nodes;  // by normal name; the root is not in it
  std::map<int, std::shared_ptr<openfile>> fds;
  int nextfd = firstfd;
  // Starts at 1 because 0 is the index reported for the root, which has no node.
  unsigned long long nextindex = 1;
  unsigned long long volume = 0;
  unsigned long long suffixes = 0;
  // One counter for each kind of call and one for any, the total. The size relies on call::any
  // having the highest value in the enumeration.
  long long counts[static_cast<int>(call::any) + 1] = {};
  struct fault {
    call c;
    long long nth;
    int error;
  };
  std::vector<fault> faults;

  // Counts a call of kind c; false, with errno set, when it is to fail.
  bool allow(call c) {
    // Both counters go up before the faults are searched, so a failed call counts too. With
    // failon(call::write, 2, ENOSPC), the first write passes, the second fails with ENOSPC and the
    // third passes again, because its count has moved on. When several faults match, the one added
    // first gives the error.
    const long long n = ++counts[static_cast<int>(c)];
    const long long all = ++counts[static_cast<int>(call::any)];
    for (const fault& f : faults) {
      if ((f.c == c && f.nth == n) || (f.c == call::any && f.nth == all)) {
        errno = f.error;
        return false;
      }
    }
    return true;
  }

  // The node of a normal name (null for the root and for nothing there).
  entry* find(const std::string& path) {
    auto it = nodes.find(path);
    return it == nodes.end() ? nullptr : &it->second;
  }

  // 0 when the folder a normal name is in is there (the root always is),
  // else the error a lookup through it gives.
  int folderthere(const std::string& path) {
    // For "a/b/c" this checks "a" and then "a/b", but not the last part itself. A missing folder
    // gives ENOENT and a file in a folder's place gives ENOTDIR, which lets callers tell the two
    // apart.
    std::string dir = parentof(path);
    if (dir.empty()) return 0;
    // Every folder above must be a folder.
    std::string at;
    std::size_t pos = 0;
    while (pos <= dir.size()) {
      std::size_t end = dir.find('/', pos);
      if (end == std::string::npos) end = dir.size();
      at = dir.substr(0, end);
      const entry* e = find(at);
      if (e == nullptr) return ENOENT;
      if (!e->folder) return ENOTDIR;
      pos = end + 1;
    }
    return 0;
  }

  // Creates each level of a normal path that is not yet a folder. The mode applies only to the
  // levels made here; folders already there keep theirs. An empty path, the root, makes nothing.
  void makefolders(const std::string& path, unsigned mode) {
    std::size_t pos = 0;
    while (pos <= path.size() && !path.empty()) {
      std::size_t end = path.find('/', pos);
      if (end == std::string::npos) end = path.size();
      const std::string at = path.substr(0, end);
      // The lookup inserts an empty node when there is none, which the next test then turns into a
      // folder. A file in the way is also turned into one; descriptors open on it still hold its
      // memfile.
      entry& e = nodes[at];
      if (!e.folder) {
        e = entry{};
        e.folder = true;
        e.mode = mode;
        e.index = nextindex++;
      }
      pos = end + 1;
    }
  }

  // Removes the node and everything below it.
  void erase(const std::string& path) {
    nodes.erase(path);
    const std::string prefix = path + "/";
    // The map is sorted, so the names below a folder stand together from the prefix on. The search
    // starts at "a/" and not at "a" because a name such as "a-b" sorts between "a" and "a/x" and
    // must survive.
    auto it = nodes.lower_bound(prefix);
    while (it != nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0)
      it = nodes.erase(it);
  }

  // Returns a shared pointer, not a reference into fds, so the open file stays alive for the
  // caller even if the descriptor is closed meanwhile. On null, errno is already EBADF and callers
  // just return their failure value.
  std::shared_ptr<openfile> descriptor(int fd) {
    auto it = fds.find(fd);
    if (it == fds.end()) {
      errno = EBADF;
      return nullptr;
    }
    return it->second;
  }

  // Numbers are not reused after a close, so a stale descriptor fails with EBADF instead of
  // reaching a newer file. Only clear() starts the numbering again.
  int give(std::shared_ptr<openfile> f) {
    const int fd = nextfd++;
    fds[fd] = std::move(f);
    return fd;
  }

  // Starts from an empty filestat so nothing from an earlier call remains. The volume and index
  // together are what identify a file.
  void fill(filestat& st, bool folder, unsigned mode, long long size, unsigned long long index) {
    st = filestat{};
    st.st_mode = static_cast<decltype(st.st_mode)>((folder ? S_IFDIR : S_IFREG) | (mode & 07777));
    st.st_nlink = 1;
    st.st_size = static_cast<decltype(st.st_size)>(size);
    st.identified = true;
    st.volume = volume;
    st.index = index;
  }

  // statname's lookup, uncounted.
  bool lookup(const std::string& name, filestat& st) {
    // These checks come before normal(), which would turn an empty name into the root and so
    // report a folder that was not asked for.
    if (name.empty() || name.find('\0') != std::string::npos) {
      errno = name.empty() ? ENOENT : EINVAL;
      return false;
    }
    if (const int e = toolong(name)) {
      errno = e;
      return false;
    }
    const std::string path = normal(name);
    if (path.empty()) {
      fill(st, true, 0755, 0, 0);
      return true;
    }
    if (const int e = folderthere(path)) {
      errno = e;
      return false;
    }
    const entry* n = find(path);
    if (n == nullptr) {
      errno = ENOENT;
      return false;
    }
    if (n->folder)
      fill(st, true, n->mode, 0, n->index);
    else
      fill(st, false, n->file->mode, static_cast<long long>(n->file->bytes.size()), n->file->index);
    return true;
  }
};

memorydisk::memorydisk() : s_(new state) {
  // One volume number per memory disk, so that files of two never match.
  static unsigned long long volumes = 0;
  s_->volume = 0x6d656d0000000000ULL + ++volumes;
}

memorydisk::~memorydisk() = default;

void memorydisk::put(const std::string& name, std::string bytes, unsigned mode) {
  const std::string path = normal(name);
  if (path.empty()) return;  // the root is a folder
  s_->makefolders(parentof(path), 0755);
  // Removes whatever had the name, including a folder with its contents. The new memfile below is
  // a separate object, so descriptors open on the old file go on seeing the old bytes.
  s_->erase(path);
  entry& e = s_->nodes[path];
  e.file = std::make_shared<memfile>();
  e.file->bytes = std::move(bytes);
  e.file->mode = mode & 07777;
  e.file->index = s_->nextindex++;
}

// False for a folder, the root or a missing name. A null bytes only asks whether the file is
// there. Like put(), it is not counted and no fault can make it fail.
bool memorydisk::get(const std::string& name, std::string* bytes) const {
  const entry* e = s_->find(normal(name));
  if (e == nullptr || e->folder) return false;
  if (bytes != nullptr) *bytes = e->file->bytes;
  return true;
}

bool memorydisk::exists(const std::string& name) const {
  const std::string path = normal(name);
  return path.empty() || s_->find(path) != nullptr;
}

void memorydisk::makefolder(const std::string& name, unsigned mode) {
  const std::string path = normal(name);
  if (path.empty()) return;
  entry* e = s_->find(path);
  if (e != nullptr && !e->folder) s_->erase(path);
  // Parents that are missing get 0755; the requested mode goes to the last folder only. A folder
  // that exists keeps its contents and index and just changes its mode.
  s_->makefolders(path, 0755);
  s_->nodes[path].mode = mode & 07777;
}

std::vector<std::string> memorydisk::names() const {
  std::vector<std::string> r;
  for (const auto& n : s_->nodes) r.push_back(n.first);
  return r;
}

void memorydisk::clear() {
  // Only the volume number survives. Nodes, descriptors, faults and call counts all go, so the
  // counting for failon() starts again from the first call.
  const unsigned long long volume = s_->volume;
  s_.reset(new state);
  s_->volume = volume;
}

// The nth call is counted from the disk's creation or last clear(), not from this line. A fault
// for a count already passed does not fire.
void memorydisk::failon(call c, long long nth, int error) { s_->faults.push_back({c, nth, error}); }

long long memorydisk::calls(call c) const { return s_->counts[static_cast<int>(c)]; }

// ------------------------------------------------------------ descriptors

int memorydisk::openfd(const std::string& name, int flags, mode_t mode) {
  if (name.empty() || name.find('\0') != std::string::npos) {
    errno = name.empty() ? ENOENT : EINVAL;
    return -1;
  }
  // Empty names and names with a null character have returned by now and are not counted as open
  // calls. Every later failure is.
  if (!s_->allow(call::open)) return -1;
  if (const int e = toolong(name)) {
    errno = e;
    return -1;
  }
  // O_RDONLY is 0 on the usual systems and cannot be tested as a bit, so the access mode is masked
  // out and compared as a whole.
  const int access = flags & (O_RDONLY | O_WRONLY | O_RDWR);
  const bool reading = access == O_RDONLY || access == O_RDWR;
  const bool writing = access == O_WRONLY || access == O_RDWR;
  auto f = std::make_shared<openfile>();
  f->read = reading;
  f->write = writing;
  f->append = (flags & O_APPEND) != 0;
  const std::string path = normal(name);
  if (const int e = s_->folderthere(path)) {
    errno = e;
    return -1;
  }
  entry* e = path.empty() ? nullptr : s_->find(path);
  const bool folder = path.empty() || (e != nullptr && e->folder);
  // True when the name is taken, by a folder or by a file. openreplacement depends on the EEXIST
  // given here to notice a collision and try another temporary name.
  if (folder || e != nullptr) {
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
      errno = EEXIST;
      return -1;
    }
  }
  if (folder) {
    if (writing) {
      errno = EISDIR;
      return -1;
    }
    // A null e here means the root, which has index 0 and mode 0755, as in lookup(). The
    // descriptor's file stays null, which later marks it as a folder: reads give EISDIR and writes
    // EBADF.
    f->folderindex = e != nullptr ? e->index : 0;
    f->foldermode = e != nullptr ? e->mode : 0755;
    return s_->give(std::move(f));
  }
#ifdef O_DIRECTORY
  if ((flags & O_DIRECTORY) != 0) {
    errno = e == nullptr ? ENOENT : ENOTDIR;
    return -1;
  }
#endif
  if (e == nullptr) {
    if ((flags & O_CREAT) == 0) {
      errno = ENOENT;
      return -1;
    }
    // Making a file needs the owner's write bit on its folder. The root has no node, so dir is
    // null there and creation is allowed.
    const entry* dir = s_->find(parentof(path));
    if (dir != nullptr && (dir->mode & 0200) == 0) {
      errno = EACCES;
      return -1;
    }
    entry& made = s_->nodes[path];
    made.file = std::make_shared<memfile>();
    // Works like a umask of 022: a requested 0666 becomes 0644, while the 0600 of a temporary
    // stays as it is.
    made.file->mode = static_cast<unsigned>(mode) & 0777 & ~022u;
    made.file->index = s_->nextindex++;
    e = &made;
  } else {
    // Only the owner's bits are looked at, and only for a file that already existed. A new file
    // can be written through the descriptor that made it even if its mode has no write bit.
    if ((writing && (e->file->mode & 0200) == 0) || (reading && (e->file->mode & 0400) == 0)) {
      errno = EACCES;
      return -1;
    }
    if ((flags & O_TRUNC) != 0 && writing) e->file->bytes.clear();
  }
  f->file = e->file;
  return s_->give(std::move(f));
}

bool memorydisk::writeall(int fd, const void* data, std::size_t n) {
  if (!s_->allow(call::write)) return false;
  const std::shared_ptr<openfile> f = s_->descriptor(fd);
  if (f == nullptr) return false;
  if (!f->write || f->file == nullptr) {
    errno = EBADF;
    return false;
  }
  std::string& bytes = f->file->bytes;
  // An appending descriptor moves to the current end before each write, so text added through
  // another descriptor in the meantime is not overwritten.
  if (f->append) f->pos = static_cast<long long>(bytes.size());
  const std::size_t at = static_cast<std::size_t>(f->pos);
  // Grows the file to fit and fills any gap with zeros. With 3 bytes in the file and the position
  // at 5, writing 2 bytes gives 7, of which bytes 3 and 4 are zero.
  if (bytes.size() < at + n) bytes.resize(at + n, '\0');
  if (n > 0) std::memcpy(&bytes[at], data, n);
  f->pos += static_cast<long long>(n);
  return true;
}

namespace {

// Reads from the file of f at `at`; -1 (errno set) for what cannot be read.
long long readfrom(const openfile& f, void* data, std::size_t n, long long at) {
  if (f.file == nullptr) {
    errno = EISDIR;
    return -1;
  }
  if (!f.read) {
    errno = EBADF;
    return -1;
  }
  const std::string& bytes = f.file->bytes;
  // Must come before the subtraction below, which is unsigned and would wrap for a position past
  // the end. With 10 bytes, a read of 8 at position 7 gives 3.
  if (at >= static_cast<long long>(bytes.size())) return 0;
  const std::size_t from = static_cast<std::size_t>(at);
  const std::size_t got = std::min(n, bytes.size() - from);
  if (got > 0) std::memcpy(data, bytes.data() + from, got);
  return static_cast<long long>(got);
}

}  // namespace

// A memory read comes up short only at the end of the file, so one readsome already reads in full.
// It counts as one read call.
long long memorydisk::readfull(int fd, void* data, std::size_t n) { return readsome(fd, data, n); }

long long memorydisk::readsome(int fd, void* data, std::size_t n) {
  if (!s_->allow(call::read)) return -1;
  const std::shared_ptr<openfile> f = s_->descriptor(fd);
  if (f == nullptr) return -1;
  const long long got = readfrom(*f, data, n, f->pos);
  if (got > 0) f->pos += got;
  return got;
}

long long memorydisk::readat(int fd, void* data, std::size_t n, long long offset) {
  if (!s_->allow(call::read)) return -1;
  const std::shared_ptr<openfile> f = s_->descriptor(fd);
  if (f == nullptr) return -1;
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  // Reads at the given offset and leaves the descriptor's position alone, unlike readsome.
  return readfrom(*f, data, n, offset);
}

long long memorydisk::seekfd(int fd, long long offset, int whence) {
  if (!s_->allow(call::seek)) return -1;
  const std::shared_ptr<openfile> f = s_->descriptor(fd);
  if (f == nullptr) return -1;
  const long long size = f->file != nullptr ? static_cast<long long>(f->file->bytes.size()) : 0;
  long long to;
  switch (whence) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = f->pos + offset; break;
    case SEEK_END: to = size + offset; break;
    default: errno = EINVAL; return -1;
  }
  if (to < 0) {
    errno = EINVAL;
    return -1;
  }
  // A position past the end is allowed and does not grow the file; only a write does. A refused
  // seek leaves the old position.
  f->pos = to;
  return to;
}

int memorydisk::dupfd(int fd) {
  // Counted as an open, so a fault on the nth open can fall on a duplicate. Both numbers then
  // share one openfile, and reading through one moves the other.
  if (!s_->allow(call::open)) return -1;
  const std::shared_ptr<openfile> f = s_->descriptor(fd);
  if (f == nullptr) return -1;
  return s_->give(f);
}

bool memorydisk::closefd(int fd) {
  auto it = s_->fds.find(fd);
  const bool allowed = s_->allow(call::close);
  if (it == s_->fds.end()) {
    errno = EBADF;
    return false;
  }
  s_->fds.erase(it);  // gone, as on Linux, even when the close fails
  return allowed;
}

#if defined(__GLIBC__)
namespace {

// Ties a C stream to a descriptor of its disk. It holds a plain pointer, so the memorydisk must
// outlive the stream; cookieclose frees the cookie.
struct cookie {
  memorydisk* d;
  int fd;
};

ssize_t cookieread(void* c, char* buf, size_t n) {
  const auto* k = static_cast<cookie*>(c);
  return static_cast<ssize_t>(k->d->readsome(k->fd, buf, n));
}

ssize_t cookiewrite(void* c, const char* buf, size_t n) {
  const auto* k = static_cast<cookie*>(c);
  return k->d->writeall(k->fd, buf, n) ? static_cast<ssize_t>(n) : -1;
}

int cookieseek(void* c, off64_t* offset, int whence) {
  const auto* k = static_cast<cookie*>(c);
  // On entry *offset is relative to whence; on success it must hold the resulting position from
  // the start of the file, as fopencookie requires.
  const long long to = k->d->seekfd(k->fd, *offset, whence);
  if (to < 0) return -1;
  *offset = to;
  return 0;
}

int cookieclose(void* c) {
  auto* k = static_cast<cookie*>(c);
  const bool ok = k->d->closefd(k->fd);
  // Freed whether or not the close succeeded, since fclose does not call this a second time for
  // the same stream.
  delete k;
  return ok ? 0 : -1;
}

}  // namespace
#endif

// A C stream over a memory descriptor, where the C library can make one
// over functions of the caller's (glibc's fopencookie), which then owns fd.
// Elsewhere none (ENOTSUP), and fd stays the caller's.
std::FILE* memorydisk::streamfd(int fd, const char* mode) {
#if defined(__GLIBC__)
  if (s_->descriptor(fd) == nullptr) return nullptr;
  auto* k = new cookie{this, fd};
  std::FILE* f = fopencookie(k, mode, cookie_io_functions_t{cookieread, cookiewrite, cookieseek, cookieclose});
  if (f == nullptr) {
    // No stream took over, so only the cookie is freed and fd stays open for the caller.
    delete k;
    return nullptr;
  }
  return f;
#else
  static_cast<void>(fd);
  static_cast<void>(mode);
  errno = ENOTSUP;
  return nullptr;
#endif
}

bool memorydisk::statfd(int fd, filestat& st) {
  if (!s_->allow(call::stat)) return false;
  const std::shared_ptr<openfile> f = s_->descriptor(fd);
  if (f == nullptr) return false;
  if (f->file == nullptr)
    s_->fill(st, true, f->foldermode, 0, f->folderindex);
  else
    s_->fill(st, false, f->file->mode, static_cast<long long>(f->file->bytes.size()), f->file->index);
  return true;
}

bool memorydisk::statname(const std::string& name, filestat& st) {
  if (!s_->allow(call::stat)) return false;
  return s_->lookup(name, st);
}

bool memorydisk::sameplace(const std::string& a, const std::string& b) {
  if (!s_->allow(call::stat)) return false;
  if (a.find('\0') != std::string::npos || b.find('\0') != std::string::npos) return false;
  // There are no links on this disk, so two names are the same place exactly when their normal
  // forms match. Neither needs to exist: "a/./b" and "a/b" match on an empty disk.
  return normal(a) == normal(b);
}

bool memorydisk::nameexists(const std::string& name) {
  if (!s_->allow(call::stat)) return false;
  filestat st;
  return s_->lookup(name, st);
}

bool memorydisk::listfolder(const std::string& folder, std::vector<std::string>& names) {
  // Emptied first, so a failed call leaves no names from an earlier one.
  names.clear();
  if (!s_->allow(call::list)) return false;
  const std::string path = normal(folder);
  if (!path.empty()) {
    if (const int e = s_->folderthere(path)) {
      errno = e;
      return false;
    }
    const entry* e = s_->find(path);
    if (e == nullptr || !e->folder) {
      errno = e == nullptr ? ENOENT : ENOTDIR;
      return false;
    }
  }
  const std::string prefix = path.empty() ? std::string() : path + "/";
  for (auto it = s_->nodes.lower_bound(prefix);
       it != s_->nodes.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    const std::string rest = it->first.substr(prefix.size());
    // The walk passes everything below the folder, and a remaining '/' marks a deeper level.
    // Listing "a" with nodes "a/b" and "a/b/c" sees "b" and "b/c" and keeps only "b".
    if (!rest.empty() && rest.find('/') == std::string::npos) names.push_back(rest);
  }
  return true;
}

bool memorydisk::isterminal(int) { return false; }

// ---------------------------------------------------------------- outputs

bool memorydisk::checkname(outputfile& o, std::string* err) {
  if (o.name_.empty() || o.name_.find('\0') != std::string::npos)
    return o.refuse(o.name_.empty() ? ENOENT : EINVAL, "cannot create", err);
  return true;
}

// No name stands for a descriptor here.
bool memorydisk::openbydescriptor(outputfile&, const outputfile::options&, bool* handled,
                                  std::string*) {
  *handled = false;
  return false;
}

bool memorydisk::inspect(outputfile& o, filestat& st, bool& exists, std::string* err) {
  exists = statname(o.name_, st);
  if (!exists) {
    // Only ENOENT means that the target is new. Any other error, an injected one included, refuses
    // the output here.
    if (errno != ENOENT) return o.refuse(errno, "cannot create", err);
    st = filestat{};
  }
  return true;
}

bool memorydisk::probetarget(outputfile& o, const filestat&, int& probe, std::string* err) {
  // Opens without O_CREAT or O_TRUNC, so it tests whether the target may be written and leaves its
  // bytes alone. A file without the owner's write bit is refused with EACCES although a rename
  // could replace it.
  probe = openfd(o.target_, O_WRONLY, 0666);
  if (probe < 0) return o.refuse(errno, "cannot write", err);
  return true;
}

bool memorydisk::openreplacement(outputfile& o, const filestat& st, bool exists, int,
                                 std::string* err) {
  const std::string dir = dirpart(o.target_);
  std::string base = o.target_.substr(dir.size());
  // The two dots, six suffix characters and ".tmp" add 12 characters. A base cut to 200 therefore
  // gives a last part of at most 212, under the limit of 255 in toolong().
  const std::size_t added = std::string(".." "123456" ".tmp").size();
  std::size_t keep = std::min<std::size_t>(base.size(), 200);
  // Checked before the subtraction on the next line, which is unsigned and would wrap if the
  // folder alone left no room.
  if (dir.size() + added > pathlimit()) return o.refuse(ENAMETOOLONG, "cannot create", err);
  keep = std::min(keep, pathlimit() - dir.size() - added);
  base.resize(keep);
  for (int tries = 0; tries < 100; ++tries) {
    // The signal handler's list is for real files only: a memory
    // temporary takes no slot there.
    o.temp_ = dir + "." + base + "." + internal::randomsuffix(++s_->suffixes) + ".tmp";
    o.fd_ = openfd(o.temp_, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (o.fd_ >= 0) break;
    const int e = errno;
    // Cleared because this name was not created by this output. On EEXIST it belongs to another
    // file, which discard() would otherwise remove.
    o.temp_.clear();
    if (e == EACCES || e == EPERM || e == EROFS)
      return o.refusefolder(e, dir.empty() ? "./" : dir, err);
    if (e != EEXIST) return o.refuse(e, "cannot create a temporary file for", err);
  }
  if (o.fd_ < 0) return o.refuse(EEXIST, "cannot create a temporary file for", err);
  // The temporary itself stays 0600 for now; flushtodisk is what sets the mode on the file. A
  // replaced target passes on its mode with the set-id and sticky bits, and a new one gets 0644.
  o.mode_ = exists ? static_cast<unsigned>(st.st_mode) & 07777 : 0644;
  return true;
}

// Never chosen here: every file can be replaced.
bool memorydisk::commitinplace(outputfile& o, std::string* err) {
  return o.refuse(EINVAL, "cannot write", err);
}

int memorydisk::flushtodisk(int fd, unsigned mode) {
  // Nothing needs flushing in memory; the count lets a test make this step fail. The fault's error
  // is returned as it is, so it must not be 0, which would read as success.
  if (!s_->allow(call::sync)) return errno;
  const std::shared_ptr<openfile> f = s_->descriptor(fd);
  if (f == nullptr || f->file == nullptr) return EBADF;
  f->file->mode = mode & 07777;
  return 0;
}

int memorydisk::replacefile(const std::string& temp, const std::string& target) {
  if (!s_->allow(call::rename)) return errno;
  if (const int e = toolong(temp) != 0 ? ENAMETOOLONG : toolong(target)) return e;
  const std::string from = normal(temp), to = normal(target);
  if (const int e = s_->folderthere(from)) return e;
  entry* source = s_->find(from);
  if (source == nullptr) return ENOENT;
  if (to.empty()) return EISDIR;
  if (const int e = s_->folderthere(to)) return e;
  const entry* there = s_->find(to);
  if (there != nullptr && there->folder) return source->folder ? ENOTEMPTY : EISDIR;
  // Must come before the erase below, which would otherwise come from treating one name as two.
  if (from == to) return 0;
  // Copied because erasing the node leaves source dangling. The copy shares the memfile, so
  // descriptors open on the temporary still refer to the file under its new name, and those open
  // on the old target keep the old bytes.
  const entry moved = *source;
  s_->nodes.erase(from);
  s_->nodes[to] = moved;
  return 0;
}

int memorydisk::flushfolder(const std::string&) {
  return s_->allow(call::sync) ? 0 : errno;
}

void memorydisk::discard(outputfile& o) {
  // Discarding may follow a failure whose errno the caller still needs, and the close and the
  // removal can both change it.
  const int saved = errno;
  if (o.fd_ >= 0) closefd(o.fd_);
  o.fd_ = -1;
  if (!o.temp_.empty()) {
    const std::string path = normal(o.temp_);
    // An injected removal failure leaves the node on the disk and records its name, as for a real
    // temporary that could not be removed.
    if (!s_->allow(call::remove))
      internal::noteleft(o.temp_, errno);
    else
      s_->nodes.erase(path);
  }
  internal::freeslot(o.slot_);
  o.temp_.clear();
  o.inplace_ = false;
  errno = saved;
}

}  // namespace kitio
