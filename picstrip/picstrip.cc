#include "picstrip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace picstrip {

namespace {

constexpr const char* crlf = "\r\n";
constexpr size_t chunk = 65536;

// Opens a file, retrying when a signal interrupts the call.
int openfile(const std::string& path, int flags) {
  if (path.find('\0') != std::string::npos) return -1;  // names no file
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all n bytes; false when the system refuses any of them.
bool writeall(int fd, const unsigned char* data, size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool closefile(int& fd) {
  if (fd < 0) return true;
  int r = ::close(fd);
  fd = -1;
  return r == 0 || errno == EINTR;  // after EINTR the descriptor is gone on Linux
}

// The end of a run: the status, made a failure when the messages
// themselves could not be written.
int finish(std::ostream& err, int status) {
  err.flush();
  if (!err && status == statusdone) return statusio;
  return status;
}

}  // namespace

void WriteTitle(std::ostream& err) {
  err << "PICSTRIP - TI-82 picture file stripper" << crlf
      << "part of calckit, the TI-82/83/83 Plus developer's kit" << crlf << crlf;
}

void WriteUsage(std::ostream& err) {
  err << "Usage : " << crlf << crlf << "PICSTRIP Infile.82I Outfile.DAT" << crlf
      << "   INFILE.82I  - ti-82 picture file, 830 bytes" << crlf
      << "   OUTFILE.DAT - output file, 756 bytes" << crlf;
}

int main(const std::vector<std::string>& args, std::ostream& err) {
  globals g;

  WriteTitle(err);
  if (args.size() == 1 && args[0] == "?") {
    WriteUsage(err);
    return finish(err, statusdone);
  }
  if (args.size() != 2) {
    err << "ERROR - Wrong parameters" << crlf << crlf;
    WriteUsage(err);
    return finish(err, statusparameters);
  }

  // The output is opened without emptying it, so that it can first be
  // compared with the input: a name that leads to the input itself (the
  // same name, a link) is refused, and the input stays untouched.  It is
  // emptied only once the whole input has been read, so an input that
  // fails to read leaves an existing output as it was.
  bool opened = false;
  struct stat outstat;
  const bool outexisted = stat(args[1].c_str(), &outstat) == 0;
  g.infile = openfile(args[0], O_RDONLY);
  struct stat instat;
  if (g.infile >= 0 && fstat(g.infile, &instat) == 0) {
    g.outfile = openfile(args[1], O_WRONLY | O_CREAT);
    if (g.outfile >= 0 && fstat(g.outfile, &outstat) == 0 &&
        !(outstat.st_dev == instat.st_dev && outstat.st_ino == instat.st_ino)) {
      opened = true;
    }
  }
  if (!opened) {
    closefile(g.outfile);
    closefile(g.infile);
    err << "ERROR - Error opening file" << crlf << crlf;
    WriteUsage(err);
    return finish(err, statusopen);
  }

  err << "Stripping " << args[0] << " to " << args[1] << "...  please wait" << crlf;

  std::vector<unsigned char> inbuf(chunk);
  std::vector<unsigned char> outbuf;
  outbuf.reserve(lastkept - firstkept + 1);
  bool readfailed = false, writefailed = false;
  for (;;) {
    ssize_t got = ::read(g.infile, inbuf.data(), inbuf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      readfailed = true;
      break;
    }
    if (got == 0) break;  // the end of the input
    for (ssize_t k = 0; k < got; ++k) {
      g.currentdata = inbuf[static_cast<size_t>(k)];
      ++g.InputCount;
      if (g.InputCount >= firstkept && g.InputCount <= lastkept) {
        outbuf.push_back(g.currentdata);
        ++g.OutputCount;
      }
    }
  }

  if (!closefile(g.infile)) readfailed = true;
  if (readfailed) {
    // Nothing is written: an existing output keeps its content, and one
    // that this run created is taken away again.
    closefile(g.outfile);
    if (!outexisted && S_ISREG(outstat.st_mode)) ::unlink(args[1].c_str());
  } else {
    if (S_ISREG(outstat.st_mode) && ftruncate(g.outfile, 0) != 0) writefailed = true;
    if (!writefailed && !writeall(g.outfile, outbuf.data(), outbuf.size())) writefailed = true;
    if (!closefile(g.outfile)) writefailed = true;
  }
  if (readfailed || writefailed) {
    err << (readfailed ? "ERROR - Error reading file" : "ERROR - Error writing file") << crlf;
    return finish(err, statusio);
  }

  err << "Done !" << crlf << "Bytes Read    = " << g.InputCount << crlf
      << "Bytes Written = " << g.OutputCount << crlf;
  return finish(err, statusdone);
}

}  // namespace picstrip
