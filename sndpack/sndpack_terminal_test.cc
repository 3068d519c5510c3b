// sndpack in a real pseudo-terminal: the bytes the program sends are played
// on a small model of an 80x24 terminal, and the screen left at the end is
// compared cell by cell.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "runprog.h"
#include "sndpack_test_reference.h"

namespace {

using testsupport::show;

// The part of a VT100 the tool relies on: printable UTF-8 characters, CR,
// LF, ESC [ row ; col H, ESC [ 2 J, and ESC 7 / ESC 8 (save and restore the
// cursor).  Anything else fails the test.
class screen {
 public:
  static constexpr int rows = 24, cols = 80;
  screen() : cells_(rows, std::vector<std::string>(cols, " ")) {}

  void play(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1b && i + 1 < bytes.size() && (bytes[i + 1] == '7' || bytes[i + 1] == '8')) {
        if (bytes[i + 1] == '7') {
          savedrow_ = row_;
          savedcol_ = col_;
        } else {
          row_ = savedrow_;
          col_ = savedcol_;
        }
        i += 2;
      } else if (c == 0x1b) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[') << "at " << i;
        size_t j = i + 2;
        while (j < bytes.size() && (isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';')) ++j;
        ASSERT_LT(j, bytes.size());
        std::string params = bytes.substr(i + 2, j - i - 2);
        char final = bytes[j];
        if (final == 'H') {
          int r = 1, k = 1;
          if (!params.empty()) {
            ASSERT_EQ(sscanf(params.c_str(), "%d;%d", &r, &k), 2) << params;
          }
          row_ = r - 1;
          col_ = k - 1;
        } else if (final == 'J') {
          ASSERT_EQ(params, "2");
          for (auto& line : cells_) line.assign(cols, " ");
        } else {
          FAIL() << "unexpected control sequence " << show(bytes.substr(i, j - i + 1));
        }
        i = j + 1;
      } else if (c == '\r') {
        col_ = 0;
        ++i;
      } else if (c == '\n') {
        ASSERT_LT(row_ + 1, rows) << "scrolled";
        ++row_;
        ++i;
      } else {
        ASSERT_GE(c, 0x20) << "control byte " << int(c) << " at " << i;
        size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        ASSERT_LE(i + len, bytes.size());
        ASSERT_LT(col_, cols) << "line too long on row " << row_ + 1;
        cells_[row_][col_++] = bytes.substr(i, len);
        i += len;
      }
    }
  }

  // A row's text without its trailing blanks.
  int row() const { return row_; }
  int col() const { return col_; }

  std::string line(int r) const {
    std::string s;
    for (const auto& cell : cells_[r]) s += cell;
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

 private:
  std::vector<std::vector<std::string>> cells_;
  int row_ = 0, col_ = 0;
  int savedrow_ = 0, savedcol_ = 0;
};

// Reads what the terminal sends until `until` turns up (or, with an empty
// `until`, until the program has closed its side).  Waits at most a minute
// so that a hung program fails the test instead of blocking it.
bool readpty(int fd, std::string& got, const std::string& until) {
  for (;;) {
    if (!until.empty() && got.find(until) != std::string::npos) return true;
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, 60000);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char buf[65536];
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return until.empty();  // EIO: every writer of the terminal is gone
    got.append(buf, static_cast<size_t>(r));
  }
}

TEST(SndpackTerminal, ScreenShowsTitleRulePromptAndLastProgress) {
  const uint32_t packcount = 400000;
  const std::string wav = sndtest::wavfile(60 + 8 * size_t{packcount} + 3, 11);
  testsupport::tempdir dir;
  testsupport::writefile(dir.file("boom.WAV"), wav);
  const std::string prog = testsupport::program("sndpack");

  winsize ws{};
  ws.ws_row = screen::rows;
  ws.ws_col = screen::cols;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0) << "forkpty failed";
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string got;
  bool prompted = readpty(master, got, "converted:");
  if (prompted) {
    // Typed only once the prompt shows, so the echo lands after it.
    const std::string typed = "boom\r";
    EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  }
  bool ended = prompted && readpty(master, got, "");
  if (!ended) kill(pid, SIGKILL);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  close(master);
  ASSERT_TRUE(prompted) << show(got.substr(0, 400));
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);

  // The screen is cleared before anything else shows.
  EXPECT_EQ(got.rfind("\x1b[2J", 0), 0u) << show(got.substr(0, 80));
  // The progress text is repainted, but far less often than once a byte.
  size_t paints = 0;
  for (size_t at = got.find("\x1b[1;1H"); at != std::string::npos;
       at = got.find("\x1b[1;1H", at + 1))
    ++paints;
  EXPECT_GE(paints, 1u);
  EXPECT_LT(paints, 1000u);

  screen s;
  s.play(got);
  if (HasFatalFailure()) return;
  std::string rule;
  for (int i = 0; i < 41; ++i) rule += "\xE2\x95\x90";
  EXPECT_EQ(s.line(0), "399999 Bytes of 400000 finished...");
  EXPECT_EQ(s.line(1), "SNDPACK V1.0 BY THE CALCKIT DEVELOPERS");
  EXPECT_EQ(s.line(2), rule);
  EXPECT_EQ(s.line(3), "Enter .WAV File to be converted:boom");  // with the terminal's echo
  for (int r = 4; r < screen::rows; ++r) EXPECT_EQ(s.line(r), "") << "row " << r + 1;
  // The cursor is back where the typed line left it, so the shell goes on
  // at row 5.
  EXPECT_EQ(s.row(), 4);
  EXPECT_EQ(s.col(), 0);

  EXPECT_EQ(testsupport::readfile(dir.file("boom.ASM")), sndtest::modellisting("boom.WAV", wav));
}

}  // namespace
