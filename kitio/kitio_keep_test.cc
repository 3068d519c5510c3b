// What a replaced output keeps, and the outputs that are written in place:
// open descriptors named as files, owners and groups, ACLs and extended
// attributes, set-id bits, sticky and unwritable folders, long names, and
// every signal that ends a process.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kitio.h"
#include "kitio_test_signals.h"
#include "runprog.h"

namespace {

using testsupport::readfile;
using testsupport::tempdir;
using testsupport::writefile;
using kitiotest::entries;

constexpr uid_t nobody = 65534;  // and its group, nogroup
constexpr uid_t daemonid = 1;    // daemon, and its group daemon

struct stat statof(const std::string& path) {
  struct stat st;
  std::memset(&st, 0, sizeof st);
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Runs body in a child process, as the user and groups given when the test
// runs as root (as itself otherwise); the child's exit status, or -1.
int inchild(const std::function<bool()>& body, uid_t uid = 0, gid_t gid = 0,
            std::vector<gid_t> groups = {}) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (uid != 0) {
      if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
        _exit(90);
    }
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes `text` to `name` through an outputfile and commits it; false, with
// the reason in *err, when either step fails.
bool writeoutput(const std::string& name, const std::string& text, std::string* err) {
  kitio::outputfile f;
  return f.open(name, err) && f.write(text) && f.commit(err);
}

// A tempdir that other users may enter.
void opento(const tempdir& dir, mode_t mode = 0755) { chmod(dir.path().c_str(), mode); }

#define KIT_REQUIRE_ROOT() \
  do {                     \
    if (geteuid() != 0) GTEST_SKIP() << "switching to another user needs root"; \
  } while (0)

// ---- names of descriptors the run already has open --------------------

// In a child: fd 1 (and 7) are the file "all", prepared as a shell would
// (appending or not, with a header already written); the output names one
// of them, a footer follows through fd 1.  The file must hold all three in
// order, still be the same file, and nothing else may be left.
TEST(OutputDescriptors, AnOpenDescriptorsNameIsWrittenThroughIt) {
  const struct {
    const char* name;
    bool append;
  } cases[] = {{"/dev/stdout", true},     {"/dev/stdout", false}, {"/dev/fd/1", false},
               {"/proc/self/fd/1", true}, {"tostdout", false},    {"/dev/fd/7", false}};
  for (const auto& c : cases) {
    tempdir dir;
    const std::string all = dir.file("all");
    writefile(all, "EARLIER\n");
    ASSERT_EQ(symlink("/dev/stdout", dir.file("tostdout").c_str()), 0);
    const ino_t before = statof(all).st_ino;
    const int status = inchild([&] {
      const int fd = open(all.c_str(), O_WRONLY | (c.append ? O_APPEND : O_TRUNC));
      if (fd < 0 || dup2(fd, 1) != 1 || dup2(fd, 7) != 7) return false;
      if (write(1, "header\n", 7) != 7) return false;
      std::string err;
      const std::string name = c.name[0] == '/' ? c.name : dir.file(c.name);
      if (!writeoutput(name, "data\n", &err)) return false;
      return write(1, "footer\n", 7) == 7;
    });
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_EQ(readfile(all), std::string(c.append ? "EARLIER\n" : "") + "header\ndata\nfooter\n")
        << c.name << (c.append ? " appending" : "");
    EXPECT_EQ(statof(all).st_ino, before) << c.name;
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"all", "tostdout"})) << c.name;
  }
}

// A closed descriptor, or one open only for reading, is refused, and the
// file behind it stays as it was.
TEST(OutputDescriptors, ClosedOrReadOnlyDescriptorsAreRefused) {
  tempdir dir;
  const std::string in = dir.file("in");
  writefile(in, "input");
  const int status = inchild([&] {
    const int fd = open(in.c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, 0) != 0) return false;
    close(9);
    std::string closed, readonly;
    return !writeoutput("/dev/fd/9", "x", &closed) &&
           closed == "cannot open '/dev/fd/9': Bad file descriptor" &&
           !writeoutput("/dev/stdin", "x", &readonly) &&
           readonly == "cannot write '/dev/stdin': Bad file descriptor";
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readfile(in), "input");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"in"});
}

// The run's input opened as a descriptor is still the input.
TEST(OutputDescriptors, TheInputThroughItsDescriptorIsRefused) {
  tempdir dir;
  const std::string in = dir.file("in");
  writefile(in, "input");
  const int status = inchild([&] {
    const int fd = open(in.c_str(), O_RDWR);
    kitio::filestat st;
    if (fd < 0 || dup2(fd, 0) != 0 || !kitio::statfd(0, st)) return false;
    kitio::outputfile::options opts;
    opts.input = &st;
    kitio::outputfile f;
    std::string err;
    return !f.open("/dev/stdin", opts, &err) && f.sameasinput();
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readfile(in), "input");
}

// ---- owner, group, mode ----------------------------------------------

// daemon's file of group 100, replaced by nobody, also in group 100:
// the group and the mode stay, the owner becomes the writer.  daemon's
// file in a group the writer is not in: written in place, owner, group and
// mode as they were.
TEST(OutputKeeps, TheGroupOrElseWritesInPlace) {
  KIT_REQUIRE_ROOT();
  const struct {
    const char* what;
    gid_t filegroup;
    mode_t mode;
    bool inplace;
    uid_t owner;  // afterwards
  } cases[] = {{"shared group", 100, 0660, false, nobody},
               {"neither owner nor group", daemonid, 0666, true, daemonid}};
  for (const auto& c : cases) {
    tempdir dir;
    opento(dir, 0775);
    ASSERT_EQ(chown(dir.path().c_str(), 0, 100), 0);
    const std::string out = dir.file("out.asm");
    writefile(out, "old contents, longer than the new ones");
    ASSERT_EQ(chown(out.c_str(), daemonid, c.filegroup), 0);
    ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
    const ino_t before = statof(out).st_ino;
    std::string err;
    const int status = inchild([&] { return writeoutput(out, "new", &err); }, nobody, nobody,
                               {nobody, 100});
    EXPECT_EQ(status, 0) << c.what;
    EXPECT_EQ(readfile(out), "new") << c.what;
    const struct stat st = statof(out);
    EXPECT_EQ(st.st_uid, c.owner) << c.what;
    EXPECT_EQ(st.st_gid, c.filegroup) << c.what;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.what;
    EXPECT_EQ(st.st_ino == before, c.inplace) << c.what;
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out.asm"}) << c.what;
  }
}

// The set-user-ID and set-group-ID bits of a user's own program survive a
// replacement by that user (the kernel clears them on a write by anyone
// but root).
TEST(OutputKeeps, SetIdBitsOfTheUsersOwnFile) {
  for (mode_t mode : {04755, 02775, 06750}) {
    tempdir dir;
    opento(dir, 0777);
    const std::string out = dir.file("prog");
    writefile(out, "old");
    if (geteuid() == 0) {
      ASSERT_EQ(chown(out.c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(chmod(out.c_str(), mode), 0);
    std::string err;
    const int status = inchild([&] { return writeoutput(out, "new program", &err); },
                               geteuid() == 0 ? nobody : 0, nobody, {nobody});
    EXPECT_EQ(status, 0) << std::oct << mode;
    EXPECT_EQ(readfile(out), "new program");
    EXPECT_EQ(statof(out).st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"prog"});
  }
}

// ---- ACLs and extended attributes ---------------------------------------

std::string command(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

#define KIT_REQUIRE_ACLTOOLS()                  \
  do {                                          \
    KIT_REQUIRE_PROGRAM("setfacl", "acl");      \
    KIT_REQUIRE_PROGRAM("getfacl", "acl");      \
    KIT_REQUIRE_PROGRAM("setfattr", "attr");    \
  } while (0)

// The ACL (its named entries and mask) and the user.* attributes of the
// file replaced are those of the new file; a file without an ACL in a
// folder whose default ACL names a user does not gain that user.
TEST(OutputKeeps, AclAndExtendedAttributes) {
  KIT_REQUIRE_ACLTOOLS();
  tempdir dir;
  const std::string out = dir.file("out.asm"), plain = dir.file("plain.asm");
  writefile(out, "old");
  writefile(plain, "old");
  chmod(plain.c_str(), 0640);
  ASSERT_EQ(system(("setfacl -m u:daemon:rw-,g::r--,m::rw- " + out).c_str()), 0);
  if (system(("setfattr -n user.comment -v keep-me " + out).c_str()) != 0)
    GTEST_SKIP() << "the file system of " << dir.path() << " keeps no user attributes";
  ASSERT_EQ(system(("setfacl -d -m u:daemon:rwx " + dir.path()).c_str()), 0);
  const std::string acl = command("getfacl -c " + out);
  const std::string plainacl = command("getfacl -c " + plain);
  ASSERT_NE(acl.find("user:daemon:rw-"), std::string::npos) << acl;

  std::string err;
  ASSERT_TRUE(writeoutput(out, "new", &err)) << err;
  ASSERT_TRUE(writeoutput(plain, "new plain", &err)) << err;
  EXPECT_EQ(readfile(out), "new");
  EXPECT_EQ(readfile(plain), "new plain");
  EXPECT_EQ(command("getfacl -c " + out), acl);
  EXPECT_EQ(command("getfacl -c " + plain), plainacl);
  char value[64];
  const ssize_t n = getxattr(out.c_str(), "user.comment", value, sizeof value);
  EXPECT_EQ(std::string(value, n > 0 ? static_cast<size_t>(n) : 0), "keep-me");
  EXPECT_EQ(statof(plain).st_mode & 07777, 0640u);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"out.asm", "plain.asm"}));
}

// ---- folders ------------------------------------------------------------

// Another user's 0666 file in a sticky folder (as in /tmp) can be written
// but not renamed over: it is written in place, and stays that user's.  A
// writable file in a folder this user cannot write is refused before
// anything is written, naming the folder.
TEST(OutputFolders, StickyFolderInPlaceAndUnwritableFolderRefused) {
  KIT_REQUIRE_ROOT();
  tempdir sticky, closed;
  opento(sticky, 01777);
  opento(closed, 0555);
  const std::string s = sticky.file("shared.asm"), c = closed.file("open.asm");
  for (const std::string& f : {s, c}) {
    writefile(f, "old contents, longer than the new ones");
    ASSERT_EQ(chown(f.c_str(), daemonid, daemonid), 0);
    ASSERT_EQ(chmod(f.c_str(), 0666), 0);
  }
  const ino_t before = statof(s).st_ino;
  std::string err;
  EXPECT_EQ(inchild([&] { return writeoutput(s, "new", &err); }, nobody, nobody, {nobody}), 0);
  EXPECT_EQ(readfile(s), "new");
  EXPECT_EQ(statof(s).st_ino, before);
  EXPECT_EQ(statof(s).st_uid, daemonid);
  EXPECT_EQ(statof(s).st_mode & 07777, 0666u);
  EXPECT_EQ(entries(sticky.path()), std::vector<std::string>{"shared.asm"});

  const std::string want = "cannot write in '" + closed.path() + "/': Permission denied";
  EXPECT_EQ(inchild([&] {
              std::string why;
              return !writeoutput(c, "new", &why) && why == want;
            },
            nobody, nobody, {nobody}),
            0)
      << want;
  EXPECT_EQ(readfile(c), "old contents, longer than the new ones");
  EXPECT_EQ(entries(closed.path()), std::vector<std::string>{"open.asm"});
}

// Names up to the system's limit: the temporary's name is cut to fit the
// path as well as the name's part.
TEST(OutputFolders, NamesUpToThePathLimit) {
  tempdir dir;
  std::string path = dir.path();
  const std::string part(200, 'd');
  while (path.size() + 1 + part.size() + 1 + 40 < kitio::pathlimit()) {
    path += "/" + part;
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path.size();
  }
  for (std::size_t len : {kitio::pathlimit() - 12, kitio::pathlimit() - 1, kitio::pathlimit()}) {
    const std::string name = path + "/" + std::string(len - path.size() - 1, 'n');
    ASSERT_EQ(name.size(), len);
    writefile(name, "old");
    std::string err;
    EXPECT_TRUE(writeoutput(name, "new", &err)) << len << ": " << err;
    EXPECT_EQ(readfile(name), "new") << len;
    EXPECT_EQ(entries(path).size(), 1u) << len;
    unlink(name.c_str());
  }
}

// ---- signals ------------------------------------------------------------

// Whether a signal's default action ends a process, asked of the system:
// a child with the default raises it.
bool endsaprocess(int sig) {
  const pid_t pid = fork();
  if (pid == 0) {
    kitiotest::nocore();
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

// Every signal whose default ends the process, but SIGKILL, ends a run
// with it and leaves no temporary behind.  The stop signals are left out
// of the sweep: a stopped child would not come back.
TEST(OutputSignals, EverySignalThatEndsAProcessCleansUp) {
  std::vector<int> swept;
  for (int sig = 1; sig <= SIGRTMAX; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP || sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU)
      continue;
    if (sig > 31 && sig < SIGRTMIN) continue;  // kept by the C library for its threads
    if (!endsaprocess(sig)) continue;
    swept.push_back(sig);
    kitiotest::expectsignalcleansup(sig);
  }
  for (int sig : {SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGRTMIN})
    EXPECT_NE(std::find(swept.begin(), swept.end(), sig), swept.end()) << sig;
}

// A signal that comes while they are held waits until both outputs are in
// place, then ends the process with it.
TEST(OutputSignals, HeldSignalsWaitForTheCommits) {
  tempdir dir;
  writefile(dir.file("a"), "old a");
  writefile(dir.file("b"), "old b");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGTERM, SIG_DFL);
    kitio::startrun();
    kitio::outputfile a, b;
    if (!a.open(dir.file("a"), nullptr) || !b.open(dir.file("b"), nullptr)) _exit(100);
    a.write("new a");
    b.write("new b");
    {
      kitio::signalhold hold;
      raise(SIGTERM);
      if (!a.commit(nullptr) || !b.commit(nullptr)) _exit(102);
    }
    _exit(101);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(readfile(dir.file("a")), "new a");
  EXPECT_EQ(readfile(dir.file("b")), "new b");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
