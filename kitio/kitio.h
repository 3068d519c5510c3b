// kitio: the kit's one way to read inputs and write outputs.
//
// Every tool calls startrun() first.  Every file a tool writes goes through
// an outputfile: a regular file (or a name that does not exist yet) is
// written to a new temporary file beside its final target and renamed over
// the target only once every byte is written, checked and flushed to disk,
// so a target is either the complete new file or exactly what it was before
// the run.  Devices, FIFOs and terminals are written in place, and so is a
// name for a descriptor the run already has open (/dev/stdout, /dev/fd/N):
// through that descriptor, as a shell redirection would.
//
// Errors come back as false plus a reason in `std::string* err` (which may
// be null); the reason names the file and the system's error text.
//
// The same interface serves Linux (kitio.cc) and Windows (kitio_windows.cc);
// what does not differ, outputfile::open's decisions among it, is written
// once (kitio_common.cc).
// On Windows file names are UTF-8, descriptors are the C runtime's, every
// descriptor and standard stream is in binary mode (the kit writes its own
// CR LF), and an output replaces its target with MoveFileExW.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

// KIT_WORD_...: the words of the texts people read that differ between
// Linux and Windows (systemwords.txt), as string literals for this system.
#include "kitwords.h"

namespace kitio {

// Start of every run, before any file is opened:
// - descriptors 0, 1 and 2 are made to exist (a closed one is opened on
//   /dev/null the wrong way round, so that using it fails as it would have,
//   but no file opened later can take its number);
// - every signal whose default action ends the process (all but SIGKILL,
//   SIGSTOP, the stop signals and those ignored by default), unless it is
//   ignored or already handled, removes the temporary files of every
//   outputfile still open and ends the process with that signal (status
//   128+N).
// On Windows a missing standard stream gets NUL the same way; Ctrl+C,
// Ctrl+Break and a closed console window remove the temporaries (Ctrl+C
// and Ctrl+Break then end the process with STATUS_CONTROL_C_EXIT); standard
// input, output and error are put in binary mode, and a console shows
// UTF-8 for as long as the run lasts.
void startrun();

// A line the kit adds for people, on standard error: "<tool>: <text>" and
// CR LF, flushed at once.
void complain(std::ostream& err, const char* tool, const std::string& text);

// False when the process starts with so little memory left that the C++
// runtime may have no room for the exception that reports the lack of it
// (it then ends the process with an abort instead).
bool memoryforrun();

// Says, in a line each, which temporary files of this run's outputs could
// not be removed (and why), and forgets them; true when there was one.
bool tellleftovers(std::ostream& err, const char* tool);

// Runs a tool's whole run; running out of memory ends it with a message
// and status 1 (the run's outputs discard themselves while unwinding).
// A temporary file that could not be removed is named in a line of its own
// at the end, and a run that had succeeded then ends with status 1.
template <typename F>
int guarded(std::ostream& err, const char* tool, F&& body) {
  if (!memoryforrun()) {
    complain(err, tool, "out of memory");
    return 1;
  }
  int status;
  try {
    status = body();
  } catch (const std::bad_alloc&) {
    complain(err, tool, "out of memory");
    status = 1;
  }
  if (tellleftovers(err, tool) && status == 0) status = 1;
  return status;
}

// The streams of one run: standard input, output and error, the descriptor
// under standard output (-1 when out is no descriptor's, as in a test), and
// whether standard input is a terminal a person types at.  program is the
// program's name as it was invoked (argv[0]; "" when there is none).
struct streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  int outfd = -1;
  bool interactive = false;
  std::string program;
};

// Streams for a run in-process (unit tests, fuzz targets): the caller's own
// streams, standard input empty when none is given, no descriptor.  Passed
// where a run takes its streams:
//   tool::run(args, kitio::localstreams(in, out, err))
class localstreams {
 public:
  localstreams(std::ostream& out, std::ostream& err) : localstreams(none_, out, err) {}
  localstreams(std::istream& in, std::ostream& out, std::ostream& err, bool interactive = false)
      : s_{in, out, err, -1, interactive, std::string()} {}
  localstreams(const localstreams&) = delete;
  localstreams& operator=(const localstreams&) = delete;
  operator const streams&() const { return s_; }
  const streams& value() const { return s_; }

 private:
  std::istringstream none_;
  streams s_;
};

// What a tool needs done to the process's standard streams before its run
// (each tool says it beside its run, as `<tool>::setup`).
struct streamsetup {
  // std::ios::sync_with_stdio(false): the standard streams read and write
  // through buffers of their own, so that a failed read of standard input
  // is seen (and reported) rather than taken for its end.
  bool ownbuffers = false;
  // std::cerr untied from std::cout: standard output is written only when
  // the run hands its text on (a run that orders the two itself).
  bool untiederr = false;
};

// The whole of a tool's main: startrun(), the stream set-up, then the run
// over the arguments after the program name and the process's standard
// streams, inside guarded(); returns the exit status.
int runmain(int argc, char** argv, const char* tool,
            int (*entry)(const std::vector<std::string>& args, const streams& s), streamsetup setup);

// A step that failed, as the run reports it: the tool's own line for it on
// its console ("" when it has none), the kit's reason for people (what the
// system said; "" when the tool's line says it all), a hint after the
// reason ("" for none), the run's exit status, and the tool's own text
// after its line, as it is, before the reason (picstrip's usage text; ""
// for none).
struct failure {
  std::string line;
  std::string reason;
  std::string hint;
  int status = 1;
  std::string text{};
};

// For a step's `return kitio::fail(f, line, reason);`: sets the failure's
// line, reason and status (its hint is left as it is) and gives false.
bool fail(failure* f, std::string line, std::string reason = std::string(), int status = 1);

// A console that takes each text at once, unbuffered (sndpack's): write
// gives false, with errno set, when the text could not be written in full.
class consolesink {
 public:
  virtual ~consolesink() = default;
  virtual bool write(std::string_view text) = 0;
};

// The one voice of a run: the tool's own lines on its console stream (CR
// LF ended), the kit's own lines on standard error, each as
// "<tool>: <text>" (complain).  A console write that fails is remembered,
// with the system's error number, for finish().  Over a consolesink, each
// text goes out at once and a console that fails is said at once, where it
// happened ("cannot write to standard output: <reason>"), and nothing more
// is written to it.
class reporter {
 public:
  reporter(const char* tool, std::ostream& console, std::ostream& err)
      : tool_(tool), console_(&console), err_(err) {}
  reporter(const char* tool, consolesink& console, std::ostream& err)
      : tool_(tool), sink_(&console), err_(err) {}
  reporter(const reporter&) = delete;
  reporter& operator=(const reporter&) = delete;

  // The tool's own line, and CR LF.
  void say(std::string_view line);
  // The tool's own text as it is (its line ends in it).
  void put(std::string_view text);
  // "<tool>: <text>" and CR LF on standard error, flushed at once.
  void complain(const std::string& text) const;
  // The failure: its line and its text on the console when it has them
  // (flushed, so that they come before the rest), then its reason and its
  // hint on standard error; gives its status.
  int report(const failure& f);
  // The console flushed now; false when any of it could not be written,
  // consoleerror() then giving the system's error number.
  bool flush();
  int consoleerror() const { return consoleerror_ != 0 ? consoleerror_ : EIO; }
  // The end of the run: the console flushed; a console that failed on the
  // way is said ("cannot write to standard output: <reason>", unless it was
  // said already) and a status of 0 becomes `lost` (picstrip's is its own).
  // Gives the status.
  int finish(int status, int lost = 1);

 private:
  void write(std::string_view a, std::string_view b);

  bool consolegood() const { return sink_ != nullptr ? consoleerror_ == 0 : static_cast<bool>(*console_); }

  const char* tool_;
  std::ostream* console_ = nullptr;
  consolesink* sink_ = nullptr;  // in place of console_
  std::ostream& err_;
  int consoleerror_ = 0;  // error number of the first failed console write
};

// The kit's version, "1.0.0".
const char* version();

// "--help" or "--version" as a tool's only argument (args without the
// program name): prints the help text, or "<tool> (calckit) <version>", to
// out with CR LF line ends and gives true; the run then ends with status 0,
// or 1 when out could not be written ("<tool>: cannot write to standard
// output: <reason>" then goes to err).
bool answerstandard(const std::vector<std::string>& args, const char* tool,
                    std::string_view help, std::ostream& out, std::ostream& err, int* status);

// ---- small helpers over file descriptors --------------------------------

// open(2), retried when a signal interrupts it.  A name holding a NUL byte
// names no file (EINVAL).  O_CLOEXEC is always added (on Windows: the
// descriptor is not inherited, and is in binary mode).
int openfd(const std::string& name, int flags, mode_t mode = 0666);
// Opens a file for reading; a directory is refused (EISDIR).
int openinput(const std::string& name);
// Writes all n bytes, retrying after signals; false when any is refused.
bool writeall(int fd, const void* data, std::size_t n);
// Reads until n bytes are in or the input ends.  Returns the bytes read,
// or -1 after a read error.
long long readfull(int fd, void* data, std::size_t n);
// Reads up to n bytes from the offset on, leaving the descriptor's position
// where it was (pread(2)).  Returns the bytes read, or -1 (a pipe: ESPIPE).
long long readat(int fd, void* data, std::size_t n, long long offset);
// A second descriptor for the same open file, with O_CLOEXEC; -1 on failure.
int dupfd(int fd);
// Closes fd (if open) and sets it to -1; false when close reported an error.
bool closefd(int& fd);
// One read of at most n bytes, retried after signals: what the input has at
// hand (a pipe's or terminal's bytes so far), 0 at its end, -1 after a read
// error.  readfull, in contrast, waits until all n bytes are in.
long long readsome(int fd, void* data, std::size_t n);
// lseek(2): the new offset from the start, or -1 (a pipe: ESPIPE).
long long seekfd(int fd, long long offset, int whence);
// A C stream over fd (fdopen(3), mode as for fopen), which then owns fd;
// null (errno set) when none can be made, and fd is then still the caller's.
std::FILE* streamfd(int fd, const char* mode);

// A named file read as a std::istream, through a descriptor of its own
// (openfd: a directory opens, and its first read fails with EISDIR, as a
// file stream's does).  A failed read makes the stream bad, with errno the
// read's error.
class inputfile : public std::istream {
 public:
  inputfile() : std::istream(nullptr) { rdbuf(&buf_); }
  ~inputfile() override;
  inputfile(const inputfile&) = delete;
  inputfile& operator=(const inputfile&) = delete;

  // False (errno set) when the file cannot be opened; the stream is then
  // failed.  A file already open is closed first.
  bool open(const std::string& name);
  bool isopen() const { return buf_.fd >= 0; }
  void close();

 private:
  struct buffer : public std::streambuf {
    int fd = -1;
    std::vector<char> bytes;
    int_type underflow() override;
    void release();  // closes fd and forgets what was read
  };
  buffer buf_;
};

// What stat(2) says about a file, plus its identity: device and inode on
// Linux; on Windows, where st_dev and st_ino cannot tell two files apart,
// the volume serial number and the file index.
struct filestat : public stat {
  bool identified = false;          // false for what has no identity (a pipe, a console)
  unsigned long long volume = 0;
  unsigned long long index = 0;
};
// fstat(2) of an open descriptor; false (errno set) when it fails.
bool statfd(int fd, filestat& st);
// stat(2) of a name, symbolic links followed; false (errno set) when it fails.
bool statname(const std::string& name, filestat& st);
// Both describe the same file (false when either has no identity).
bool samefile(const filestat& a, const filestat& b);
#ifdef _WIN32
// stat results alone cannot tell files apart on Windows: use filestat.
bool samefile(const struct stat& a, const struct stat& b) = delete;
#else
// Both stat results describe the same file.
bool samefile(const struct stat& a, const struct stat& b);
#endif

// The two names lead to one file: the same existing file, or the same
// place where a new file would be made (symbolic links followed; on
// Windows, names that differ only in case are one place).
bool sameplace(const std::string& a, const std::string& b);
// Something, even a dangling symbolic link, is there under the name.
bool nameexists(const std::string& name);

// For a name that leads to nothing: the name of a file that is there and
// differs from it only in the case of letters a to z (in any of its
// folders too; the first in byte order where several match), or "" when
// there is none or the name itself exists.  For the hint after a failed
// open, since many users come from systems that fold case.
std::string casevariant(const std::string& path);

// The hint after a failed open of `path` with `error`: "there is 'X', whose
// name differs only in case" when the file is missing (ENOENT) and such an
// X is there, else "".
std::string casehint(const std::string& path, int error);

// The descriptor is a terminal (a Windows console, with its handling of the
// cursor sequences turned on), not a file, pipe or device.
bool isterminal(int fd);

// The system's text for an error number (on Windows in Linux's words, so
// that a message reads the same on both).
std::string reason(int error);

// Every "\n" of the text as "\r\n": the kit's console and text-file line end.
std::string crlf(std::string_view text);

// Reads one line (up to "\n", which is not kept; a "\r" before it is
// dropped too).  A line longer than `limit` bytes is not stored: the rest of
// it is read and thrown away, `line` is left empty and `toolong` set.  False
// only at the end of the input with nothing read.
bool readline(std::istream& in, std::string& line, std::size_t limit, bool& toolong);

// The longest file name the system can open; longer names are refused
// rather than stored.  Windows, whose wide calls take longer names than
// its MAX_PATH, keeps Linux's limit, so a list of names reads the same.
std::size_t pathlimit();

// ---- outputs --------------------------------------------------------------

// For as long as it lives, the signals that startrun() handles wait: one
// that comes meanwhile is taken when it ends.  Around a group of commits
// that must happen together (nibpak's listing and nibpak.bin), so that a
// signal leaves all of them done or none.  On Windows it changes nothing.
class signalhold {
 public:
  signalhold();
  ~signalhold();
  signalhold(const signalhold&) = delete;
  signalhold& operator=(const signalhold&) = delete;

 private:
  unsigned char saved_[128];  // the signal mask it replaced
};

class disk;
class memorydisk;
namespace internal {
class sysdisk;
}

class outputfile {
 public:
  outputfile() = default;
  ~outputfile();  // an output not committed is discarded
  outputfile(const outputfile&) = delete;
  outputfile& operator=(const outputfile&) = delete;

  struct options {
    // The opened input of the run: a target that is that same file is
    // refused (err says so and sameasinput() is true).
    const filestat* input = nullptr;
    // Refuse a target that exists and is not a regular file, before it is
    // opened (a FIFO would block, a device cannot be read back).
    bool regularonly = false;
  };

  // Prepares the output for `name`.  A symbolic link is followed to its
  // final target, which is what gets replaced (the link stays a link).  An
  // existing target that cannot be written, or a directory, is refused; on
  // Windows so is a name with a ':' other than a drive's (a stream).
  // A replaced file keeps its mode, owner, group, ACL and extended
  // attributes (the owner where the system lets this user give it; a
  // set-user-ID bit goes with it); where the system does not let this user
  // give a new file the group or an attribute, or a sticky folder forbids
  // the rename, the complete new contents are written into the file itself
  // at commit, after the space is reserved.  A folder that takes no new
  // file is refused ("cannot write in 'dir/': ...").
  bool open(const std::string& name, std::string* err) { return open(name, options{}, err); }
  bool open(const std::string& name, const options& opts, std::string* err);

  bool isopen() const { return fd_ >= 0; }
  // Descriptor to write (and, for a regular target, read back) through.
  int fd() const { return fd_; }
  // True when the target is a device, FIFO, terminal or open descriptor
  // written in place as the run goes.
  bool direct() const { return direct_; }
  // True when the complete file will be written into the target at commit
  // instead of replacing it (see open).
  bool inplace() const { return inplace_; }
  // The last open refused the run's own input as target.
  bool sameasinput() const { return sameasinput_; }
  const std::string& name() const { return name_; }

  // Writes all bytes; a failure is remembered and fails commit().
  bool write(const void* data, std::size_t n);
  bool write(std::string_view text) { return write(text.data(), text.size()); }
  // Marks the output as failed (for a failure the caller saw itself).
  void fail(int error) {
    if (error_ == 0) error_ = error;
  }

  // Flushes the file to disk, closes it and renames it over the target.
  // False, with the target as it was, when anything failed on the way.
  bool commit(std::string* err);
  // Closes and removes the temporary file; the target stays as it was.
  void discard();

 private:
  // The disk that runs this output's steps (the one in use at open).
  friend class disk;
  friend class memorydisk;
  friend class internal::sysdisk;

  bool refuse(int error, const std::string& what, std::string* err);
  // "cannot write in '<folder>': ..." for a folder that takes no new file.
  bool refusefolder(int error, const std::string& folder, std::string* err);
  // The system's own steps (the system disk's, by way of its folder rules,
  // links and permissions); a disk of another kind has its own.
  // The steps of open that differ by system (each refuses, with err set,
  // when it fails): a name the system cannot take; a name for one of the
  // run's open descriptors (handled: it was one, and the result says how
  // it went); what the name leads to, with target_ set to the file to
  // replace; whether that file could be written (probe: a descriptor kept
  // for openreplacement, or -1); the temporary beside the target, with
  // what it keeps of the file it replaces.
  bool checkname(std::string* err);
  bool openbydescriptor(const options& opts, bool* handled, std::string* err);
  bool inspect(filestat& st, bool& exists, std::string* err);
  bool probetarget(const filestat& st, int& probe, std::string* err);
  bool openreplacement(const filestat& st, bool exists, int probe, std::string* err);
#ifndef _WIN32
  bool commitinplace(std::string* err);
#endif
  // Closes the descriptor and removes the temporary (the system's way).
  void dropsystem();

  disk* disk_ = nullptr;  // null until the first open
  int fd_ = -1;
  bool direct_ = false;
  bool sameasinput_ = false;
  bool inplace_ = false;
  unsigned mode_ = 0;    // the mode the new file gets once written
  int error_ = 0;        // first failed write, 0 while all went well
  int slot_ = -1;        // entry in the signal handler's list of temporaries
  std::string name_;     // as the user gave it
  std::string target_;   // the file to replace, links followed
  std::string temp_;     // the temporary file beside the target
};

// ---- the disk ------------------------------------------------------------

// Every file operation of kitio goes to a disk: the free functions above,
// inputfile, and each step of an outputfile, whose decisions are made once
// (kitio_common.cc) over what the disk answers.  The system's disk is the
// real one; memorydisk keeps its files in memory, for a run in-process that
// must not touch the real one (unit tests, fuzz targets) and that may fail
// any call on demand.
//
// Each call means what the free function of the same name says (closefd:
// closes fd, which is then gone whatever it returns; listfolder: the names
// in a folder, but "." and "..", in any order, false with errno set when it
// cannot be listed).  The output steps take the output they work on and
// refuse through it, as outputfile::open and commit describe.
class disk {
 public:
  virtual ~disk() = default;

  virtual int openfd(const std::string& name, int flags, mode_t mode) = 0;
  virtual bool writeall(int fd, const void* data, std::size_t n) = 0;
  virtual long long readfull(int fd, void* data, std::size_t n) = 0;
  virtual long long readat(int fd, void* data, std::size_t n, long long offset) = 0;
  virtual long long readsome(int fd, void* data, std::size_t n) = 0;
  virtual long long seekfd(int fd, long long offset, int whence) = 0;
  virtual int dupfd(int fd) = 0;
  virtual bool closefd(int fd) = 0;
  virtual std::FILE* streamfd(int fd, const char* mode) = 0;
  virtual bool statfd(int fd, filestat& st) = 0;
  virtual bool statname(const std::string& name, filestat& st) = 0;
  virtual bool sameplace(const std::string& a, const std::string& b) = 0;
  virtual bool nameexists(const std::string& name) = 0;
  virtual bool listfolder(const std::string& folder, std::vector<std::string>& names) = 0;
  virtual bool isterminal(int fd) = 0;

  // The steps of outputfile::open, commit and discard that depend on the
  // disk (see outputfile's private members of the same names).
  virtual bool checkname(outputfile& o, std::string* err) = 0;
  virtual bool openbydescriptor(outputfile& o, const outputfile::options& opts, bool* handled,
                                std::string* err) = 0;
  virtual bool inspect(outputfile& o, filestat& st, bool& exists, std::string* err) = 0;
  virtual bool probetarget(outputfile& o, const filestat& st, int& probe, std::string* err) = 0;
  virtual bool openreplacement(outputfile& o, const filestat& st, bool exists, int probe,
                               std::string* err) = 0;
  virtual bool commitinplace(outputfile& o, std::string* err) = 0;
  // 0 or the error number: the complete file given its mode and flushed;
  // the temporary put in the target's place; the target's folder flushed.
  virtual int flushtodisk(int fd, unsigned mode) = 0;
  virtual int replacefile(const std::string& temp, const std::string& target) = 0;
  virtual int flushfolder(const std::string& target) = 0;
  // Closes the output's descriptor and removes its temporary, if any.
  virtual void discard(outputfile& o) = 0;
};

// The real one (POSIX in kitio.cc, Windows in kitio_windows.cc).
disk& systemdisk();

// The disk kitio's calls on this thread go to now.
disk& currentdisk();

// For as long as it lives, kitio's file calls on this thread go to d (the
// run owning d installs it; default: systemdisk()).  They nest: the disk
// before comes back at its end.
class usedisk {
 public:
  explicit usedisk(disk& d);
  ~usedisk();
  usedisk(const usedisk&) = delete;
  usedisk& operator=(const usedisk&) = delete;

 private:
  disk* before_;
};

// filemap and folders in memory, for a run that touches no real file and
// makes no system call for one.  Names are relative to its root ("." is
// the root; "./a", "a", "dir/../a" and "/a" are one name); a folder is
// there once made or once a file was put below it.  Its descriptors are
// numbers of its own from 1 << 20 up, far above any real one; the names
// the system gives descriptors (/dev/stdout) are ordinary names here.  An
// output is written to a temporary beside its target and renamed over it
// at commit; a file without the write bit (0444) cannot be opened for
// writing (EACCES), nor can a new file be made in a folder without it.
// There are no links, no terminals and no owners.
class memorydisk : public disk {
 public:
  memorydisk();
  ~memorydisk() override;
  memorydisk(const memorydisk&) = delete;
  memorydisk& operator=(const memorydisk&) = delete;

  // A file with these bytes (folders above it made as needed); replaces one there.
  void put(const std::string& name, std::string bytes, unsigned mode = 0644);
  // The file's bytes; false when there is no file of that name.
  bool get(const std::string& name, std::string* bytes) const;
  bool exists(const std::string& name) const;  // file or folder
  void makefolder(const std::string& name, unsigned mode = 0755);
  std::vector<std::string> names() const;  // every file and folder, byte order
  void clear();                            // back to empty, faults and counts too

  // Faults on demand: the nth call (from 1) of that kind fails with `error`
  // (e.g. failon(call::write, 3, ENOSPC)); calls(c) counts the calls so far,
  // so a sweep can fail each one in turn.  call::any counts every call.
  // open counts openfd and dupfd; read readfull, readat and readsome; stat
  // statfd, statname, sameplace and nameexists; sync the flushes of a
  // commit; remove the temporary's removal; list listfolder.
  enum class call { open, read, write, seek, stat, close, sync, rename, remove, list, any };
  void failon(call c, long long nth, int error);
  long long calls(call c) const;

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
  bool listfolder(const std::string& folder, std::vector<std::string>& names) override;
  bool isterminal(int fd) override;

  bool checkname(outputfile& o, std::string* err) override;
  bool openbydescriptor(outputfile& o, const outputfile::options& opts, bool* handled,
                        std::string* err) override;
  bool inspect(outputfile& o, filestat& st, bool& exists, std::string* err) override;
  bool probetarget(outputfile& o, const filestat& st, int& probe, std::string* err) override;
  bool openreplacement(outputfile& o, const filestat& st, bool exists, int probe,
                       std::string* err) override;
  bool commitinplace(outputfile& o, std::string* err) override;
  int flushtodisk(int fd, unsigned mode) override;
  int replacefile(const std::string& temp, const std::string& target) override;
  int flushfolder(const std::string& target) override;
  void discard(outputfile& o) override;

 private:
  struct state;
  std::unique_ptr<state> s_;
};

}  // namespace kitio
