// The Windows half of kitio.  File names are UTF-8 and go to the wide
// calls; descriptors are the C runtime's, always in binary mode; an output
// replaces its target with MoveFileExW.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kitio.h"
#include "kitio_internal.h"

namespace kitio {

namespace {

// UTF-8 to UTF-16 for the wide calls; false (EINVAL) for bytes that are
// not UTF-8, which name no file.
bool widen(const std::string& s, std::wstring& w) {
  w.clear();
  if (s.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(),
                                    static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) {
    errno = EINVAL;
    return false;
  }
  w.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                      &w[0], n);
  return true;
}

// UTF-16 from the system to UTF-8; false for what is not valid UTF-16.
bool narrow(const std::wstring& w, std::string& s) {
  s.clear();
  if (w.empty()) return true;
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), static_cast<int>(w.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  s.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), static_cast<int>(w.size()), &s[0], n,
                      nullptr, nullptr);
  return true;
}

// A name the wide calls can take: not empty, no NUL byte, not longer than
// the kit's limit, valid UTF-8.
bool widename(const std::string& name, std::wstring& w) {
  if (name.empty() || name.find('\0') != std::string::npos) {
    errno = name.empty() ? ENOENT : EINVAL;
    return false;
  }
  if (name.size() > pathlimit()) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (!widen(name, w)) return false;
  // No part of a name may be longer than a file system keeps (255).
  std::size_t part = 0;
  for (wchar_t c : w) {
    part = (c == L'/' || c == L'\\') ? 0 : part + 1;
    if (part > 255) {
      errno = ENAMETOOLONG;
      return false;
    }
  }
  return true;
}

// The error number for what GetLastError() says.
int errnofor(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}

int lasterrno() { return errnofor(GetLastError()); }

HANDLE handleof(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool isdirectory(const std::wstring& w) {
  const DWORD a = GetFileAttributesW(w.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// What the handle leads to: its kind, size and, for a file on a disk, its
// identity (volume serial number and file index).
bool statfromhandle(HANDLE h, filestat& st) {
  st = filestat{};
  st.st_nlink = 1;
  switch (GetFileType(h)) {
    case FILE_TYPE_CHAR:
      st.st_mode = _S_IFCHR | 0666;
      return true;
    case FILE_TYPE_PIPE:
      st.st_mode = _S_IFIFO | 0666;
      return true;
    case FILE_TYPE_DISK:
      break;
    default:
      errno = GetLastError() == NO_ERROR ? EINVAL : lasterrno();
      return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    errno = lasterrno();
    return false;
  }
  const bool dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool readonly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  st.st_mode = static_cast<unsigned short>((dir ? _S_IFDIR | 0755 : _S_IFREG | 0644) &
                                           ~(readonly ? 0222 : 0));
  st.st_nlink = static_cast<short>(info.nNumberOfLinks);
  st.st_size = static_cast<decltype(st.st_size)>(
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  st.st_dev = info.dwVolumeSerialNumber;
  st.identified = true;
  st.volume = info.dwVolumeSerialNumber;
  st.index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// The full name of the file an open handle leads to, symbolic links and
// junctions followed ("\\?\C:\..."), in UTF-8; false when the system
// cannot say.
bool finalname(HANDLE h, std::string& name) {
  std::wstring w(MAX_PATH, L'\0');
  for (int tries = 0; tries < 2; ++tries) {
    const DWORD n = GetFinalPathNameByHandleW(h, &w[0], static_cast<DWORD>(w.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return false;
    if (n < w.size()) {
      w.resize(n);
      return narrow(w, name);
    }
    w.assign(n, L'\0');  // n is the room needed, its terminating NUL included
  }
  return false;
}

// Opens the name only to look at it (any file, directory or device).
HANDLE openattributes(const std::wstring& w) {
  return CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

UINT savedinputcp = 0, savedoutputcp = 0;

void restorecodepages() {
  if (savedinputcp != 0) SetConsoleCP(savedinputcp);
  if (savedoutputcp != 0) SetConsoleOutputCP(savedoutputcp);
}

// The console control handler runs on a thread of its own while the run
// goes on, so the list of temporaries and the names it points to change
// only under this lock, which the handler takes and never gives back: once
// it has swept the list, the run can make no new temporary (it waits at
// its next one until the process ends).
SRWLOCK tempslock = SRWLOCK_INIT;

struct templock {
  templock() { AcquireSRWLockExclusive(&tempslock); }
  ~templock() { ReleaseSRWLockExclusive(&tempslock); }
  templock(const templock&) = delete;
  templock& operator=(const templock&) = delete;
};

// Ctrl+C, Ctrl+Break, a closed console window, a logoff or shutdown: the
// temporaries go (they are open with FILE_SHARE_DELETE, so they can be
// removed while the run still holds them) and the console gets its code
// pages back.  Ctrl+C and Ctrl+Break then end the process at once with
// the status Windows gives them (nothing of the run's may run on, and
// Wine's own ending would say 0); for the others the system ends it.
BOOL WINAPI onconsolecontrol(DWORD type) {
  AcquireSRWLockExclusive(&tempslock);  // kept: see tempslock
  for (auto& slot : internal::temps) {
    if (const char* name = slot.load()) {
      std::wstring w;
      if (widen(name, w)) DeleteFileW(w.c_str());
    }
  }
  restorecodepages();
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT)
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return FALSE;
}

bool isconsole(int fd) {
  DWORD mode;
  return GetConsoleMode(handleof(fd), &mode) != 0;
}

// A fresh file name part: six letters and digits, different on every call.
std::string randomsuffix() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return internal::randomsuffix(static_cast<unsigned long long>(now.QuadPart) ^
                                (static_cast<unsigned long long>(GetCurrentProcessId()) << 40) ^
                                (GetTickCount64() << 20));
}

// The directory part of a name, with its separator ("" when there is none;
// "C:" for a name relative to a drive's current directory).
std::string dirpart(const std::string& path) {
  const std::size_t sep = path.find_last_of("/\\");
  if (sep != std::string::npos) return path.substr(0, sep + 1);
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return "";
}

// The name holds a ':' that is not a drive's ("C:", also after "\\?\" or
// "\\.\"): what follows names a stream of the file before it, not a file.
bool hasstream(const std::string& name) {
  std::size_t from = 0;
  if (name.size() >= 4 && (name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/') &&
      (name[2] == '?' || name[2] == '.') && (name[3] == '\\' || name[3] == '/'))
    from = 4;
  const std::size_t colon = name.find(':', from);
  if (colon == std::string::npos) return false;
  const unsigned char drive = static_cast<unsigned char>(name[from]);
  const bool isdrive = colon == from + 1 && ((drive | 0x20) >= 'a' && (drive | 0x20) <= 'z');
  return !isdrive || name.find(':', colon + 1) != std::string::npos;
}

// At most `limit` bytes of a UTF-8 name, cut where a character begins.
std::string cututf8(const std::string& s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

void startrun() {
  // A standard stream without a handle gets NUL the wrong way round, so
  // that using it fails as it would have, but no file opened later can
  // take its number.
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2) continue;
    const int got = _open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
    if (got < 0 || (got != fd && _dup2(got, fd) != 0)) std::_Exit(1);
    if (got != fd) _close(got);
  }
  // The kit writes its own CR LF: nothing may add a CR or stop at a ^Z.
  for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
  // Names and texts are UTF-8; a console shows them as such.
  if (isconsole(0)) {
    savedinputcp = GetConsoleCP();
    SetConsoleCP(CP_UTF8);
  }
  if (isconsole(1) || isconsole(2)) {
    savedoutputcp = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
  }
  if (savedinputcp != 0 || savedoutputcp != 0) std::atexit(restorecodepages);
  SetConsoleCtrlHandler(onconsolecontrol, TRUE);
}

int internal::sysdisk::openfd(const std::string& name, int flags, mode_t mode) {
  std::wstring w;
  if (!widename(name, w)) return -1;
  const int fd = _wopen(w.c_str(), flags | _O_BINARY | _O_NOINHERIT,
                        _S_IREAD | ((mode & 0222) != 0 ? _S_IWRITE : 0));
  if (fd >= 0 || errno != EACCES || !isdirectory(w)) return fd;
  // Windows opens no directory as a file.  As on Linux, a directory opened
  // for reading opens and fails to read (EISDIR); for writing it fails.
  if ((flags & (_O_WRONLY | _O_RDWR)) != 0) {
    errno = EISDIR;
    return -1;
  }
  const HANDLE h = CreateFileW(w.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EISDIR;
    return -1;
  }
  const int dfd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (dfd < 0) CloseHandle(h);
  return dfd;
}

// Straight to WriteFile and ReadFile: the descriptors are all binary, so
// the C runtime would add nothing but its own idea of the error numbers.
bool internal::sysdisk::writeall(int fd, const void* data, std::size_t n) {
  const HANDLE h = handleof(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD put = 0;
    if (!WriteFile(h, p, chunk, &put, nullptr)) {
      errno = lasterrno();
      return false;
    }
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    p += put;
    n -= put;
  }
  return true;
}

long long internal::sysdisk::readfull(int fd, void* data, std::size_t n) {
  const HANDLE h = handleof(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  char* p = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < n) {
    const std::size_t left = n - got;
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD r = 0;
    if (!ReadFile(h, p + got, chunk, &r, nullptr)) {
      const DWORD e = GetLastError();
      if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) break;  // the end of the input
      filestat st;
      errno = statfd(fd, st) && (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : errnofor(e);
      return -1;
    }
    if (r == 0) break;
    got += r;
  }
  return static_cast<long long>(got);
}

long long internal::sysdisk::readat(int fd, void* data, std::size_t n, long long offset) {
  if (GetFileType(handleof(fd)) != FILE_TYPE_DISK) {
    errno = ESPIPE;
    return -1;
  }
  const long long at = _lseeki64(fd, 0, SEEK_CUR);
  if (at < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  const long long got = readfull(fd, data, n);
  const int e = errno;
  if (_lseeki64(fd, at, SEEK_SET) < 0) return -1;
  errno = e;
  return got;
}

long long internal::sysdisk::readsome(int fd, void* data, std::size_t n) {
  const HANDLE h = handleof(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  DWORD r = 0;
  if (!ReadFile(h, data, chunk, &r, nullptr)) {
    const DWORD e = GetLastError();
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return 0;  // the end of the input
    filestat st;
    errno = statfd(fd, st) && (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : errnofor(e);
    return -1;
  }
  return static_cast<long long>(r);
}

long long internal::sysdisk::seekfd(int fd, long long offset, int whence) { return _lseeki64(fd, offset, whence); }

std::FILE* internal::sysdisk::streamfd(int fd, const char* mode) { return _fdopen(fd, mode); }

int internal::sysdisk::dupfd(int fd) { return _dup(fd); }

bool internal::sysdisk::closefd(int fd) { return _close(fd) == 0; }

bool internal::sysdisk::statfd(int fd, filestat& st) {
  const HANDLE h = handleof(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  return statfromhandle(h, st);
}

bool internal::sysdisk::statname(const std::string& name, filestat& st) {
  std::wstring w;
  if (!widename(name, w)) return false;
  const HANDLE h = openattributes(w);
  if (h == INVALID_HANDLE_VALUE) {
    errno = lasterrno();
    return false;
  }
  const bool ok = statfromhandle(h, st);
  const int saved = errno;
  CloseHandle(h);
  errno = saved;
  return ok;
}

bool internal::sysdisk::sameplace(const std::string& a, const std::string& b) {
  filestat sa, sb;
  if (statname(a, sa) && statname(b, sb)) return samefile(sa, sb);
  // Not there yet: the same full name, letters in any case, is one place.
  std::wstring wa, wb;
  if (!widename(a, wa) || !widename(b, wb)) return false;
  auto full = [](const std::wstring& w) {
    std::wstring path(GetFullPathNameW(w.c_str(), 0, nullptr, nullptr), L'\0');
    if (path.empty()) return path;
    path.resize(GetFullPathNameW(w.c_str(), static_cast<DWORD>(path.size()), &path[0], nullptr));
    return path;
  };
  const std::wstring fa = full(wa), fb = full(wb);
  return !fa.empty() && CompareStringOrdinal(fa.data(), static_cast<int>(fa.size()), fb.data(),
                                             static_cast<int>(fb.size()), TRUE) == CSTR_EQUAL;
}

bool internal::sysdisk::nameexists(const std::string& name) {
  std::wstring w;
  return widename(name, w) && GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool internal::sysdisk::isterminal(int fd) {
  const HANDLE h = handleof(fd);
  DWORD mode;
  if (!GetConsoleMode(h, &mode)) return false;
  // A console screen draws the cursor sequences itself only when asked to.
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (GetConsoleScreenBufferInfo(h, &screen))
    SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return true;
}

std::string reason(int error) {
  // Linux's words, so that a message reads the same on both systems.
  switch (error) {
    case ENOENT: return "No such file or directory";
    case EACCES: return "Permission denied";
    case EROFS: return "Read-only file system";
    case EBUSY: return "The file is in use by another program";
    case EEXIST: return "File exists";
    case EISDIR: return "Is a directory";
    case ENOTDIR: return "Not a directory";
    case ENOSPC: return "No space left on device";
    case EMFILE: return "Too many open files";
    case ENOMEM: return "Cannot allocate memory";
    case EINVAL: return "Invalid argument";
    case EIO: return "Input/output error";
    case EBADF: return "Bad file descriptor";
    case EPIPE: return "Broken pipe";
    case ENAMETOOLONG: return "File name too long";
    case EXDEV: return "Invalid cross-device link";
    default: return std::strerror(error);
  }
}

std::size_t pathlimit() { return 4095; }

// ---------------------------------------------------------------- outputs

bool outputfile::checkname(std::string* err) {
  std::wstring w;
  if (!widename(name_, w)) return refuse(errno, "cannot create", err);
  if (hasstream(name_)) {
    // The temporary would be a stream of that file too, and replacing or
    // discarding it would leave the file: refused before anything is made.
    refuse(EINVAL, "cannot create", nullptr);
    if (err != nullptr)
      *err = "cannot create '" + name_ + "': a ':' other than a drive's names a stream of a file";
    return false;
  }
  return true;
}

// Windows gives a process's open descriptors no names.
bool outputfile::openbydescriptor(const options&, bool* handled, std::string*) {
  *handled = false;
  return false;
}

// What the name leads to: nothing yet, a regular file, something else.  A
// symbolic link is followed, as on Linux: the file it leads to is replaced,
// and the link stays.
bool outputfile::inspect(filestat& st, bool& exists, std::string* err) {
  exists = false;
  std::wstring w;
  if (!widename(name_, w)) return refuse(errno, "cannot create", err);
  const HANDLE h = openattributes(w);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND)
      return refuse(errnofor(e), "cannot create", err);
    return true;
  }
  exists = true;
  std::string final;
  const bool ok = statfromhandle(h, st);
  const int e = errno;
  if (ok && (st.st_mode & _S_IFMT) == _S_IFREG && !finalname(h, final)) final.clear();
  CloseHandle(h);
  if (!ok) return refuse(e, "cannot create", err);
  if (!final.empty()) target_ = final;
  return true;
}

// The file is replaced, not written, so ask the system whether it could be
// written and replaced now: a read-only file stays read-only, and a file
// another program holds open is left to it.  Nothing stays open.
bool outputfile::probetarget(const filestat& st, int& probe, std::string* err) {
  probe = -1;
  if ((st.st_mode & 0200) == 0) return refuse(EACCES, "cannot write", err);
  std::wstring w;
  if (!widename(name_, w)) return refuse(errno, "cannot write", err);
  const HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return refuse(lasterrno(), "cannot write", err);
  CloseHandle(h);
  return true;
}

// The new file, beside its target, so that the replacement stays on one
// volume.  The name is cut, between two characters, so that the suffix
// fits in a part of a name.  Its permissions come from its folder.
bool outputfile::openreplacement(const filestat&, bool, int, std::string* err) {
  const std::string dir = dirpart(target_);
  const std::string base = cututf8(target_.substr(dir.size()), 200);
  for (int tries = 0; tries < 100; ++tries) {
    std::wstring wtemp;
    {
      templock lock;
      temp_ = dir + "." + base + "." + randomsuffix() + ".tmp";
      if (widen(temp_, wtemp)) slot_ = internal::takeslot(temp_.c_str());
      if (wtemp.empty() || slot_ < 0) temp_.clear();
    }
    if (wtemp.empty()) return refuse(EINVAL, "cannot create a temporary file for", err);
    if (slot_ < 0) return refuse(EMFILE, "too many outputs at once for", err);
    // Shared for deleting: the console control handler may remove it.
    const HANDLE t = CreateFileW(wtemp.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (t != INVALID_HANDLE_VALUE) {
      fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(t), _O_RDWR | _O_BINARY);
      if (fd_ < 0) {
        const int e = errno;
        CloseHandle(t);
        return refuse(e, "cannot create a temporary file for", err);
      }
      break;
    }
    const DWORD e = GetLastError();
    {
      templock lock;
      internal::freeslot(slot_);
      temp_.clear();
    }
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS)
      return refuse(errnofor(e), "cannot create a temporary file for", err);
  }
  if (fd_ < 0) return refuse(EEXIST, "cannot create a temporary file for", err);
  return true;
}

// A new file's permissions come from its folder here: there is no mode to set.
int internal::flushtodisk(int fd, unsigned) { return _commit(fd) == 0 ? 0 : errno; }

// MoveFileExW with MOVEFILE_WRITE_THROUGH returns once the move is on disk.
int internal::flushfolder(const std::string&) { return 0; }

// Not held back here: the console control handler runs on a thread of its
// own, which this cannot make wait (kitio.h says so).
signalhold::signalhold() : saved_{} {}
signalhold::~signalhold() {}

int internal::replacefile(const std::string& temp, const std::string& target) {
  std::wstring wtemp, wtarget;
  if (!widen(temp, wtemp) || !widen(target, wtarget)) return EINVAL;
  if (MoveFileExW(wtemp.c_str(), wtarget.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  // A directory that took the target's place is refused as Linux says.
  const int e = lasterrno();
  return e == EACCES && isdirectory(wtarget) ? EISDIR : e;
}

void outputfile::dropsystem() {
  const int saved = errno;
  closefd(fd_);
  // Always under the lock, also after a commit (which empties the slot
  // without it): once it is taken, the handler is not reading the name.
  templock lock;
  std::wstring w;
  if (!temp_.empty() && widen(temp_, w)) DeleteFileW(w.c_str());
  internal::freeslot(slot_);
  std::string().swap(temp_);
  errno = saved;
}

}  // namespace kitio
