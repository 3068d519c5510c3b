// The one entry of every tool's program (start-up, stream set-up, guard)
// and the one way a run reports.
#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "kitio.h"

namespace kitio {

int runmain(int argc, char** argv, const char* tool,
            int (*entry)(const std::vector<std::string>& args, const streams& s), streamsetup setup) {
  // Before anything else: a closed standard stream is held by /dev/null, so
  // no file can take its place (and writing to it fails, as it would have).
  startrun();
  if (setup.untiederr) std::cerr.tie(nullptr);
  // Everything that can allocate runs inside guarded: the streams' own
  // buffers and the argument words too.
  return guarded(std::cerr, tool, [&] {
    if (setup.ownbuffers) std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const streams s{std::cin, std::cout, std::cerr, 1, isterminal(0),
                    argc > 0 && argv[0] != nullptr ? std::string(argv[0]) : std::string()};
    return entry(args, s);
  });
}

bool fail(failure* f, std::string line, std::string reason, int status) {
  f->line = std::move(line);
  f->reason = std::move(reason);
  f->status = status;
  return false;
}

namespace {

// errno as a console write that succeeds leaves it: what the write set (a
// stream tied to it may have failed on the way, and its caller asks errno
// why), else what it was before.
struct keeperrno {
  keeperrno() : before(errno) { errno = 0; }
  void restore() const {
    if (errno == 0) errno = before;
  }
  int before;
};

}  // namespace

void reporter::write(std::string_view a, std::string_view b) {
  if (sink_ != nullptr) {
    if (consoleerror_ != 0) return;
    std::string text(a);
    text += b;
    const keeperrno keep;
    if (!sink_->write(text)) {
      consoleerror_ = errno != 0 ? errno : EIO;
      complain("cannot write to standard output: " + reason(consoleerror_));
    } else {
      keep.restore();
    }
    return;
  }
  const bool wasgood = static_cast<bool>(*console_);
  const keeperrno keep;
  *console_ << a << b;
  if (wasgood && !*console_) {
    consoleerror_ = errno != 0 ? errno : EIO;
  } else {
    keep.restore();
  }
}

void reporter::say(std::string_view line) { write(line, "\r\n"); }

void reporter::put(std::string_view text) { write(text, ""); }

void reporter::complain(const std::string& text) const { kitio::complain(err_, tool_, text); }

int reporter::report(const failure& f) {
  if (!f.line.empty()) say(f.line);
  if (!f.text.empty()) put(f.text);
  if (!f.line.empty() || !f.text.empty()) flush();
  if (!f.reason.empty()) complain(f.reason);
  if (!f.hint.empty()) complain(f.hint);
  return f.status;
}

bool reporter::flush() {
  if (sink_ == nullptr && *console_) {
    const keeperrno keep;
    console_->flush();
    if (!*console_) {
      consoleerror_ = errno != 0 ? errno : EIO;
    } else {
      keep.restore();
    }
  }
  return consolegood();
}

int reporter::finish(int status, int lost) {
  if (flush()) return status;
  // Never a success on a console that lost text; the files already
  // written stay.  A sink's loss was said where it happened.
  if (sink_ == nullptr) complain("cannot write to standard output: " + reason(consoleerror()));
  return status == 0 ? lost : status;
}

}  // namespace kitio
