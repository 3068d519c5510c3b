// The part of the kit's test support that needs no GoogleTest, for the
// tests, the fuzz targets and the Z80 harness alike: where the kit's
// programs are, programs on PATH, temporary directories, whole files, and
// stream buffers that fail.
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

namespace testsupport {

// Where the kit's programs were built (<build>/bin; the environment
// variable KIT_BIN_DIR overrides it).
std::string bindir();
// Full path of one of the kit's programs (a name holding "/" is kept):
// <bindir>/<name>$KIT_EXE_SUFFIX (".exe" for the Windows programs).  With a
// launcher, the path of a small script that runs it through the launcher,
// so that tests and their shell commands start it as any program.
std::string program(const std::string& name);
// The words run in front of every program of the kit, from $KIT_LAUNCHER
// split at spaces ("/usr/lib/wine/wine64" for the Windows programs under
// Wine); empty when they run by themselves.
std::vector<std::string> launcher();
// True when the kit's programs run through a launcher.
bool launched();

// Full path of a program found on PATH, or "" when there is none.
std::string findprogram(const std::string& name);
// True when a program can be found on PATH.
bool haveprogram(const std::string& name);

// Fresh temporary directory (under parent, or TMPDIR, or /tmp), removed
// with everything in it by the destructor.
class tempdir {
 public:
  explicit tempdir(const std::string& parent = "");
  ~tempdir();
  tempdir(const tempdir&) = delete;
  tempdir& operator=(const tempdir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& rel) const { return path_ + "/" + rel; }
 private:
  std::string path_;
};

// A fresh temporary directory made the current directory for as long as
// the object lives (for cores that take relative names); the old one is
// current again afterwards.
class indir {
 public:
  indir();
  ~indir();
  indir(const indir&) = delete;
  indir& operator=(const indir&) = delete;
  // False when the directory could not be entered.
  bool entered() const { return entered_; }
  const tempdir& dir() const { return dir_; }
 private:
  tempdir dir_;
  std::string old_;
  bool entered_ = false;
};

// The whole file's bytes ("" when it cannot be read).
std::string readfile(const std::string& path);
// Writes the bytes as the whole file; throws std::runtime_error on failure.
void writefile(const std::string& path, const std::string& bytes);

// The bytes listed by the "  .db  $XX,$XX,..." lines of a listing, in
// order (every other line is passed over).
std::vector<std::uint8_t> listedbytes(const std::string& listing);

// A stream buffer that fails as a file does: written to, it refuses every
// byte (a full disk, a closed console); read from, it hands out `first`
// and then fails the read with errno set to EIO, throwing as a file
// buffer does (the stream then says bad()).
class failingbuf : public std::streambuf {
 public:
  explicit failingbuf(std::string first = "");

 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  int_type underflow() override;

 private:
  std::string first_;
};

}  // namespace testsupport
