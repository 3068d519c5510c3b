/* kitfault: a fault-injection library for the kit's tests, preloaded into a
 * program with LD_PRELOAD.
 *
 *   KITFAULT=<call>:<n>:<errno>   the n-th call (1-based) of <call> fails
 *                                 with that error number, nothing done
 *   KITFAULT_COUNTS=<file>        at exit, "<call> <count>" lines for every
 *                                 call, so a test knows how many there are
 *   KITFAULT_RAISE=rename:<n>:<signal>
 *                                 the process sends itself the signal as
 *                                 soon as the n-th rename has been done
 *
 * <call> is one of: write (write, writev), read, openat (open, openat and
 * their 64-bit and fortified forms), close, fsync (fsync, fdatasync),
 * rename (rename, renameat, renameat2), ftruncate, unlink (unlink, unlinkat). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { callwrite, callread, callopenat, callclose, callfsync, callrename, callftruncate, callunlink, callkinds };
static const char* const callnames[callkinds] = {"write", "read",      "openat", "close",
                                               "fsync", "rename",    "ftruncate",
                                               "unlink"};
static unsigned long counts[callkinds];
static int failcall = -1;
static unsigned long failat;
static int failerrno;
static unsigned long raiseat;
static int raisesignal;

__attribute__((constructor)) static void kitfaultinit(void) {
  const char* after = getenv("KITFAULT_RAISE");
  if (after != NULL && sscanf(after, "rename:%lu:%d", &raiseat, &raisesignal) != 2) raiseat = 0;
  const char* fault = getenv("KITFAULT");
  if (fault == NULL) return;
  char name[32];
  unsigned long n;
  int e;
  if (sscanf(fault, "%31[a-z]:%lu:%d", name, &n, &e) != 3) return;
  for (int i = 0; i < callkinds; ++i) {
    if (strcmp(name, callnames[i]) == 0) {
      failcall = i;
      failat = n;
      failerrno = e;
    }
  }
}

__attribute__((destructor)) static void kitfaultreport(void) {
  const char* path = getenv("KITFAULT_COUNTS");
  if (path == NULL) return;
  char text[512];
  int len = 0;
  for (int i = 0; i < callkinds; ++i)
    len += snprintf(text + len, sizeof text - (size_t)len, "%s %lu\n", callnames[i], counts[i]);
  /* Raw system calls: the report itself is not counted. */
  long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  syscall(SYS_write, fd, text, (size_t)len);
  syscall(SYS_close, fd);
}

/* Counts a call; true when this one must fail (errno is then set). */
static int injected(int call) {
  ++counts[call];
  if (call == failcall && counts[call] == failat) {
    errno = failerrno;
    return 1;
  }
  return 0;
}

#define REAL(ret, name, params) \
  static ret(*real##name) params; \
  if (real##name == NULL) real##name = (ret(*) params)dlsym(RTLD_NEXT, #name)

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(ssize_t, write, (int, const void*, size_t));
  if (injected(callwrite)) return -1;
  return realwrite(fd, buf, n);
}

ssize_t writev(int fd, const struct iovec* iov, int cnt) {
  REAL(ssize_t, writev, (int, const struct iovec*, int));
  if (injected(callwrite)) return -1;
  return realwritev(fd, iov, cnt);
}

ssize_t read(int fd, void* buf, size_t n) {
  REAL(ssize_t, read, (int, void*, size_t));
  if (injected(callread)) return -1;
  return realread(fd, buf, n);
}

ssize_t __read_chk(int fd, void* buf, size_t n, size_t buflen) {
  (void)buflen;
  return read(fd, buf, n);
}

static mode_t modearg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

#define OPENLIKE(name, realname)                                      \
  int name(const char* path, int flags, ...) {                        \
    va_list ap;                                                       \
    va_start(ap, flags);                                              \
    mode_t mode = modearg(flags, ap);                                 \
    va_end(ap);                                                       \
    REAL(int, realname, (const char*, int, ...));                     \
    if (injected(callopenat)) return -1;                                \
    return real##realname(path, flags, mode);                        \
  }
OPENLIKE(open, open)
OPENLIKE(open64, open64)

#define OPENATLIKE(name, realname)                                    \
  int name(int dirfd, const char* path, int flags, ...) {             \
    va_list ap;                                                       \
    va_start(ap, flags);                                              \
    mode_t mode = modearg(flags, ap);                                 \
    va_end(ap);                                                       \
    REAL(int, realname, (int, const char*, int, ...));                \
    if (injected(callopenat)) return -1;                                \
    return real##realname(dirfd, path, flags, mode);                 \
  }
OPENATLIKE(openat, openat)
OPENATLIKE(openat64, openat64)

int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }

int close(int fd) {
  REAL(int, close, (int));
  /* As on Linux, the descriptor is gone even when close reports an error. */
  int failed = injected(callclose);
  int r = realclose(fd);
  if (failed) {
    errno = failerrno;
    return -1;
  }
  return r;
}

int fsync(int fd) {
  REAL(int, fsync, (int));
  if (injected(callfsync)) return -1;
  return realfsync(fd);
}

int fdatasync(int fd) {
  REAL(int, fdatasync, (int));
  if (injected(callfsync)) return -1;
  return realfdatasync(fd);
}

/* The signal of KITFAULT_RAISE, once its rename is done. */
static int renamed(int r) {
  if (raiseat != 0 && counts[callrename] == raiseat) kill(getpid(), raisesignal);
  return r;
}

int rename(const char* from, const char* to) {
  REAL(int, rename, (const char*, const char*));
  if (injected(callrename)) return -1;
  return renamed(realrename(from, to));
}

int renameat(int fd1, const char* from, int fd2, const char* to) {
  REAL(int, renameat, (int, const char*, int, const char*));
  if (injected(callrename)) return -1;
  return renamed(realrenameat(fd1, from, fd2, to));
}

int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned flags) {
  REAL(int, renameat2, (int, const char*, int, const char*, unsigned));
  if (injected(callrename)) return -1;
  return renamed(realrenameat2(fd1, from, fd2, to, flags));
}

int ftruncate(int fd, off_t len) {
  REAL(int, ftruncate, (int, off_t));
  if (injected(callftruncate)) return -1;
  return realftruncate(fd, len);
}

int ftruncate64(int fd, off64_t len) {
  REAL(int, ftruncate64, (int, off64_t));
  if (injected(callftruncate)) return -1;
  return realftruncate64(fd, len);
}

int unlink(const char* path) {
  REAL(int, unlink, (const char*));
  if (injected(callunlink)) return -1;
  return realunlink(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  REAL(int, unlinkat, (int, const char*, int));
  if (injected(callunlink)) return -1;
  return realunlinkat(dirfd, path, flags);
}
