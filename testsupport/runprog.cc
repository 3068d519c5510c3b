/*
 * Runs a kit program on a progjob and gathers its status, output and remaining files in a
 * progresult. run() picks one of two routes: a registered function called in this process over a
 * memorydisk, or a forked child in a temporary directory, fed and drained through pipes.
 * whynotinmemory decides which jobs the first route can take, so registerrun must have filled its
 * table by then. The two sweeps build on these routes: a clean run counts the job's calls, then
 * the job is repeated with one call failing at a time.
 */
#include "runprog.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "kitio.h"

#ifndef KIT_FAULT_LIB
#error "KIT_FAULT_LIB must name the fault-injection library"
#endif

namespace testsupport {

namespace {

// Walks the tree below root and records files and links under paths relative to it. lstat does not
// follow a link, so a link to a directory cannot lead the walk elsewhere or round in a loop.
// Directories, even empty ones, and devices leave no entry.
void collect(const std::string& root, const std::string& rel, progresult& r) {
  std::string path = rel.empty() ? root : root + "/" + rel;
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string childrel = rel.empty() ? n : rel + "/" + n;
    std::string child = root + "/" + childrel;
    struct stat st;
    if (lstat(child.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      ssize_t len = readlink(child.c_str(), buf, sizeof buf);
      // readlink writes no terminating zero, so the length it returns bounds the text; a failed
      // read gives an empty target.
      r.links[childrel] = std::string(buf, len > 0 ? static_cast<size_t>(len) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      collect(root, childrel, r);
    } else if (S_ISREG(st.st_mode)) {
      r.files[childrel] = readfile(child);
    }
  }
  closedir(d);
}

// Makes each folder above rel, outermost first: for "a/b/c" it makes a, then a/b, and leaves c to
// the caller. A folder left by an earlier file just makes mkdir fail, which is harmless.
void mkparents(const std::string& root, const std::string& rel) {
  size_t pos = 0;
  while ((pos = rel.find('/', pos)) != std::string::npos) {
    mkdir((root + "/" + rel.substr(0, pos)).c_str(), 0755);
    ++pos;
  }
}

}  // namespace

smalldisk::smalldisk(std::size_t bytes) {
  // Mounting needs root, so for another user nothing is mounted and the destructor has nothing to
  // undo.
  if (geteuid() != 0) return;
  const std::string opts = "size=" + std::to_string(bytes) + ",mode=0777";
  mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, opts.c_str()) == 0;
}

smalldisk::~smalldisk() {
  // The destructor's body runs before dir_ is destroyed, so the mount is gone by then. MNT_DETACH
  // lets this succeed even while something still has a file open there.
  if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
}

std::string crlf(const std::string& text) {
  std::string r;
  r.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    // Each newline gets its own carriage return whatever precedes it, so text that already has
    // "\r\n" comes out as "\r\r\n".
    if (c == '\n') r += '\r';
    r += c;
  }
  return r;
}

std::string show(const std::string& bytes) {
  std::string r;
  char buf[8];
  // Taken as unsigned, a byte such as 0xE9 prints as \xE9 rather than as a sign-extended number.
  // Doubling the backslash keeps a literal \x0D in the text distinct from an escaped byte.
  for (unsigned char c : bytes) {
    if (c == '\\') {
      r += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      r += static_cast<char>(c);
    } else if (c == '\n') {
      r += "\\n\n";
    } else if (c == '\r') {
      r += "\\r";
    } else {
      snprintf(buf, sizeof buf, "\\x%02X", c);
      r += buf;
    }
  }
  return r;
}

::testing::AssertionResult filesleft(const progresult& r,
                                     const std::map<std::string, std::string>& expected) {
  // The first pass finds missing or changed files, the second finds extra ones. Symbolic links are
  // in r.links and play no part here.
  for (const auto& [name, content] : expected) {
    auto it = r.files.find(name);
    if (it == r.files.end()) return ::testing::AssertionFailure() << "missing " << show(name);
    if (it->second != content)
      return ::testing::AssertionFailure()
             << "wrong content in " << show(name) << " (" << it->second.size() << " bytes, "
             << content.size() << " expected):\n" << show(it->second.substr(0, 400));
  }
  for (const auto& [name, content] : r.files) {
    if (expected.count(name) == 0) return ::testing::AssertionFailure() << "extra file " << show(name);
  }
  return ::testing::AssertionSuccess();
}

namespace {

std::map<std::string, toolrun>& registeredruns() {
  // Built on first use, so registerrun may be called from static initializers in other files,
  // whatever their order.
  static std::map<std::string, toolrun> runs;
  return runs;
}

// A name a memorydisk would read otherwise than the system: from the root
// (a real file elsewhere, a device), or through "..", which the disk
// resolves without its folders.
bool outsiderun(const std::string& arg) {
  if (!arg.empty() && arg[0] == '/') return true;
  // Whole path parts are compared: "a/../b" is refused, "a..b" is not.
  std::istringstream parts(arg);
  for (std::string part; std::getline(parts, part, '/');)
    if (part == "..") return true;
  return false;
}

// The job's run on a fresh memorydisk holding its files; with nth > 0 the
// nth of the disk's calls fails with `error`.  *calls, when given, is the
// number of calls the run made.
progresult memoryrun(const progjob& job, long long nth, int error, long long* calls) {
  // at() throws for an unregistered program, so callers ask whynotinmemory first.
  const toolrun tool = registeredruns().at(job.program);
  kitio::memorydisk disk;
  for (const auto& [name, bytes] : job.files) disk.put(name, bytes);
  if (nth > 0) disk.failon(kitio::memorydisk::call::any, nth, error);
  std::istringstream in(job.input);
  std::ostringstream out, err;
  // argv[0] as the program gets it, for a tool that prints its own name.
  const kitio::streams s{in, out, err, -1, false, program(job.program)};
  progresult r;
  {
    kitio::usedisk use(disk);
    r.status = kitio::guarded(err, job.program.c_str(), [&] { return tool(job.args, s); });
  }
  r.out = out.str();
  r.err = err.str();
  for (const std::string& name : disk.names()) {
    std::string bytes;
    if (disk.get(name, &bytes)) r.files[name] = std::move(bytes);
  }
  if (calls != nullptr) *calls = disk.calls(kitio::memorydisk::call::any);
  return r;
}

}  // namespace

bool registerrun(const std::string& tool, toolrun run) {
  // A later registration under the same name replaces the earlier one. The constant result lets a
  // call serve as the initializer of a static variable.
  registeredruns()[tool] = run;
  return true;
}

// Any of the three variables forces real processes just by being set, even to an empty value;
// KIT_E2E does so only when it is exactly "programs".
bool programsonly() {
  for (const char* pointed : {"KIT_BIN_DIR", "KIT_LAUNCHER", "KIT_EXE_SUFFIX"})
    if (getenv(pointed) != nullptr) return true;
  const char* mode = getenv("KIT_E2E");
  return mode != nullptr && std::string(mode) == "programs";
}

// An empty answer means the job can run in memory; otherwise the text is the reason, worded to fit
// into the callers' messages.
std::string whynotinmemory(const progjob& job) {
  if (registeredruns().count(job.program) == 0) return "no run of " + job.program + " is registered";
  if (job.setup) return "a set-up in the run directory";
  if (job.signal != 0) return "a signal";
  if (!job.env.empty()) return "an environment of its own";
  if (!job.parent.empty()) return "a run directory in " + job.parent;
  if (job.closedinput) return "standard input from /dev/null";
  for (const std::string& arg : job.args)
    if (outsiderun(arg)) return "the name " + arg + " outside the run directory";
  // Names read from standard input, a line or a word of it.
  std::istringstream lines(job.input);
  // Both the line and its words are tested: "copy /tmp/x" does not start with a slash, but its
  // second word does. In run() a needless match costs only a separate process.
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    for (std::string word; words >> word;)
      if (outsiderun(line) || outsiderun(word)) return "the name " + line + " outside the run directory";
  }
  return {};
}

progresult runinmemory(const progjob& job) {
  if (std::string why = whynotinmemory(job); !why.empty())
    throw std::invalid_argument("this job cannot run in memory: " + why);
  return memoryrun(job, 0, 0, nullptr);
}

progresult run(const progjob& job) {
  // A result from memory has no run directory and no links: memoryrun leaves those fields at their
  // defaults.
  if (!programsonly() && whynotinmemory(job).empty()) return memoryrun(job, 0, 0, nullptr);
  progresult r;
  tempdir dir(job.parent);
  r.dir = dir.path();
  for (const auto& [name, bytes] : job.files) {
    mkparents(dir.path(), name);
    writefile(dir.file(name), bytes);
  }
  if (job.setup) job.setup(dir.path());

  int inpipe[2], outpipe[2], errpipe[2];
  if (pipe(inpipe) != 0 || pipe(outpipe) != 0 || pipe(errpipe) != 0)
    throw std::runtime_error("pipe failed");
  std::string prog = program(job.program);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // _exit ends the child without flushing buffers or running exit handlers copied from the
    // parent. Status 127 therefore also stands for a program that could not be started.
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    if (job.closedinput) {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
    } else {
      dup2(inpipe[0], 0);
    }
    dup2(outpipe[1], 1);
    dup2(errpipe[1], 2);
    // The child must drop its copy of the input pipe's write end, or its standard input would
    // never reach end of file.
    for (int fd : {inpipe[0], inpipe[1], outpipe[0], outpipe[1], errpipe[0], errpipe[1]})
      close(fd);
    // An ignored signal stays ignored across fork and execv, and this process ignores SIGPIPE
    // after its first child run.
    signal(SIGPIPE, SIG_DFL);
    for (const auto& e : job.env) putenv(strdup(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(prog.c_str()));
    for (const auto& a : job.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held these write ends, its reads would never see end of file and the loop
  // below would last until the deadline.
  close(inpipe[0]);
  close(outpipe[1]);
  close(errpipe[1]);
  if (job.closedinput || job.input.empty()) {
    close(inpipe[1]);
    inpipe[1] = -1;
  } else {
    // A blocking write of a large input could deadlock: the child stops on a full output pipe
    // while the parent stops on a full input pipe.
    fcntl(inpipe[1], F_SETFL, O_NONBLOCK);
  }
  // A child may exit without reading its input; the write must then fail with EPIPE instead of
  // killing the test process.
  signal(SIGPIPE, SIG_IGN);

  size_t written = 0;
  bool signalsent = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(job.timeoutseconds);
  int outfd = outpipe[0], errfd = errpipe[0];
  char buf[65536];
  // Ends when both outputs reach end of file, so a grandchild that keeps one open holds the loop
  // until the deadline.
  while (outfd >= 0 || errfd >= 0) {
    pollfd fds[3];
    int n = 0;
    int iin = -1, iout = -1, ierr = -1;
    if (inpipe[1] >= 0) { iin = n; fds[n++] = {inpipe[1], POLLOUT, 0}; }
    if (outfd >= 0) { iout = n; fds[n++] = {outfd, POLLIN, 0}; }
    if (errfd >= 0) { ierr = n; fds[n++] = {errfd, POLLIN, 0}; }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      r.timedout = true;
      kill(pid, SIGKILL);
      break;
    }
    const bool signalpending = job.signal != 0 && !signalsent;
    // Without signalwhen the signal goes out in the first round.
    if (signalpending && (!job.signalwhen || job.signalwhen(dir.path()))) {
      kill(pid, job.signal);
      signalsent = true;
    }
    // A condition such as a file appearing does not wake poll, so while a signal is pending it is
    // tested again about every 5 ms.
    int pr = poll(fds, n, signalpending ? 5 : static_cast<int>(left));
    if (pr < 0 && errno == EINTR) continue;
    if (iin >= 0 && fds[iin].revents != 0) {
      ssize_t w = write(inpipe[1], job.input.data() + written, job.input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // Once the reader is gone the rest of the input counts as written, which closes the pipe;
      // EAGAIN only means try again next round.
      if (w < 0 && errno != EAGAIN) written = job.input.size();
      if (written >= job.input.size()) { close(inpipe[1]); inpipe[1] = -1; }
    }
    for (auto [idx, fdp, sink] : {std::tuple{iout, &outfd, &r.out}, std::tuple{ierr, &errfd, &r.err}}) {
      // A hang-up without data also sets revents; read then gives 0 and the descriptor is retired.
      if (idx >= 0 && fds[idx].revents != 0) {
        ssize_t got = read(*fdp, buf, sizeof buf);
        if (got > 0) {
          sink->append(buf, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          close(*fdp);
          *fdp = -1;
        }
      }
    }
  }
  if (inpipe[1] >= 0) close(inpipe[1]);
  if (outfd >= 0) close(outfd);
  if (errfd >= 0) close(errfd);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) {
    r.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    r.signaled = true;
    // The shell's convention: SIGKILL, 9, gives 137. faultyrun subtracts the 128 again.
    r.status = 128 + WTERMSIG(wstatus);
  }
  collect(dir.path(), "", r);
  return r;
}

namespace {

struct faultcall {
  const char* name;
  int error;
};
// The error each kind of call fails with in faultsweep. A kind without a row here, such as unlink,
// is counted by the library but not made to fail.
const faultcall faultcalls[] = {{"write", ENOSPC}, {"read", EIO},   {"openat", EACCES},
                                {"close", EIO},    {"fsync", EIO},  {"rename", EACCES},
                                {"ftruncate", EIO}};

}  // namespace

// The added environment makes whynotinmemory refuse the job, so it runs as a real process, which
// preloading needs.
progjob withfault(const progjob& job, const std::string& fault) {
  progjob j = job;
  j.env.push_back(std::string("LD_PRELOAD=") + KIT_FAULT_LIB);
  j.env.push_back("KITFAULT=" + fault);
  // Under AddressSanitizer the preloaded library comes before its runtime.
  const char* asan = getenv("ASAN_OPTIONS");
  j.env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                  ":verify_asan_link_order=0");
  return j;
}

namespace {

// The files a failed run may leave: each one as before or as expected
// (with namedleftovers, also a file that was not there before, is not
// expected and is named in the run's standard error: a temporary it could
// not remove and said so).
std::string badfiles(const progjob& job, const progresult& r,
                     const std::map<std::string, std::string>& expected,
                     bool namedleftovers = false) {
  std::set<std::string> names;
  for (const auto& m : {job.files, expected, r.files})
    for (const auto& [name, bytes] : m) names.insert(name);
  std::string bad;
  for (const auto& name : names) {
    auto state = [&](const std::map<std::string, std::string>& m) {
      auto it = m.find(name);
      return it == m.end() ? std::string("\0absent") : it->second;
    };
    const std::string now = state(r.files);
    if (namedleftovers && job.files.count(name) == 0 && expected.count(name) == 0 &&
        r.err.find(name) != std::string::npos)
      continue;
    // A file must equal its old or its new content: with "AB" before and "ABCD" expected, a
    // half-written "ABC" is reported.
    if (now != state(job.files) && now != state(expected)) bad += " " + show(name);
  }
  return bad;
}

// What is wrong with a run that had one call failing ("" for nothing).
std::string faultyrun(const progjob& job, const progresult& r,
                      const std::map<std::string, std::string>& expected, bool namedleftovers) {
  if (r.signaled || r.timedout) return "ended by signal " + std::to_string(r.status - 128);
  // Success despite the fault is accepted, as a program may recover, but then all expected files
  // must be there in full.
  if (r.status == 0) {
    if (auto left = filesleft(r, expected); !left) return "status 0 but " + std::string(left.message());
    return {};
  }
  if (r.out.empty() && r.err.empty()) return "status " + std::to_string(r.status) + " without a message";
  if (std::string bad = badfiles(job, r, expected, namedleftovers); !bad.empty())
    return "status " + std::to_string(r.status) + ", neither old nor new:" + bad;
  return {};
}

}  // namespace

::testing::AssertionResult faultsweep(const progjob& job,
                                      const std::map<std::string, std::string>& expected) {
  tempdir countdir;
  // "none" matches no call name in the library, so nothing fails while the calls are still
  // counted.
  progjob counting = withfault(job, "none:0:0");
  // The counts go to a directory of their own, or they would show up as an extra file of the run.
  counting.env.push_back("KITFAULT_COUNTS=" + countdir.file("counts"));
  progresult first = run(counting);
  if (first.status != 0)
    return ::testing::AssertionFailure() << "the run without faults failed, status "
                                         << first.status << ":\n" << show(first.out + first.err);
  if (auto left = filesleft(first, expected); !left) return left;
  std::map<std::string, unsigned long> counts;
  {
    std::istringstream in(readfile(countdir.file("counts")));
    std::string name;
    unsigned long n;
    while (in >> name >> n) counts[name] = n;
  }
  if (counts.empty()) return ::testing::AssertionFailure() << "the fault library counted nothing";

  std::ostringstream failures;
  int failed = 0;
  for (const auto& call : faultcalls) {
    // A count of 3 for write gives three runs, failing the first, second and third write in turn;
    // a call not counted gives none.
    for (unsigned long n = 1; n <= counts[call.name]; ++n) {
      const std::string fault =
          std::string(call.name) + ":" + std::to_string(n) + ":" + std::to_string(call.error);
      progresult r = run(withfault(job, fault));
      std::string why = faultyrun(job, r, expected, false);
      // Every faulty run is counted, but only the first ten are described.
      if (!why.empty() && ++failed <= 10) failures << fault << ": " << why << "\n";
    }
  }
  if (failed > 0)
    return ::testing::AssertionFailure() << failed << " faulty runs:\n" << failures.str();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult memorysweep(const progjob& job,
                                       const std::map<std::string, std::string>& expected) {
  if (std::string why = whynotinmemory(job); !why.empty())
    return ::testing::AssertionFailure() << "the job cannot run in memory: " << why;
  long long calls = 0;
  progresult first = memoryrun(job, 0, 0, &calls);
  if (first.status != 0)
    return ::testing::AssertionFailure() << "the run without faults failed, status "
                                         << first.status << ":\n" << show(first.out + first.err);
  if (auto left = filesleft(first, expected); !left) return left;
  // With no calls the loops below would run nothing and the sweep would pass untested.
  if (calls == 0) return ::testing::AssertionFailure() << "the run made no call of the disk";

  std::ostringstream failures;
  int failed = 0;
  // Each call is failed once with each error, so 5 calls make 10 runs. Unlike faultsweep, a
  // leftover file named in standard error is accepted.
  for (int error : {EIO, ENOSPC}) {
    for (long long n = 1; n <= calls; ++n) {
      progresult r = memoryrun(job, n, error, nullptr);
      std::string why = faultyrun(job, r, expected, true);
      if (!why.empty() && ++failed <= 10)
        failures << "call " << n << " of " << calls << " failing with " << strerror(error) << ": "
                 << why << "\n";
    }
  }
  if (failed > 0)
    return ::testing::AssertionFailure() << failed << " faulty runs:\n" << failures.str();
  return ::testing::AssertionSuccess();
}

progresult run(const std::string& prog, std::vector<std::string> args, std::string input,
              std::map<std::string, std::string> files) {
  progjob job;
  job.program = prog;
  job.args = std::move(args);
  job.input = std::move(input);
  job.files = std::move(files);
  return run(job);
}

std::string systemtext(std::string text, const std::string& tool) {
  const char* suffix = getenv("KIT_EXE_SUFFIX");
  // Only a suffix of exactly ".exe" changes the text.
  if (suffix == nullptr || std::string(suffix) != ".exe") return text;
  // In the table's texts "%" stands for the tool's name and "<br>" for a newline. The search skips
  // the inserted name, so a "%" within it stays.
  auto expand = [&](std::string t) {
    for (size_t at = 0; (at = t.find('%', at)) != std::string::npos; at += tool.size())
      t.replace(at, 1, tool);
    for (size_t at = 0; (at = t.find("<br>", at)) != std::string::npos; ++at) t.replace(at, 4, "\n");
    return t;
  };
  for (const kitio::systemword& w : kitio::systemwords) {
    if (std::string(w.name).rfind("page:", 0) == 0) continue;
    const std::string from = expand(w.onlinux), to = expand(w.onwindows);
    // Replacements follow the table's order, each working on what earlier ones left. Resuming
    // behind the new text keeps the loop finite when it contains the old.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
      text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace testsupport
