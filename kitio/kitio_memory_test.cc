// kitio on a memorydisk: outputs commit, discard and replace in memory,
// refuse as on the real disk, fail on demand without losing a file, and a
// whole tool run gives the real disk's bytes without touching it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "kitio.h"
#include "pkgobj.h"
#include "rawprog.h"
#include "support.h"

namespace {

using call = kitio::memorydisk::call;

// Every entry of a real folder, but "." and "..".
std::vector<std::string> realentries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return {"(cannot list " + dir + ")"};
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

// Names on the disk that look like an output's temporary.
std::vector<std::string> temporaries(const kitio::memorydisk& d) {
  std::vector<std::string> r;
  for (const std::string& n : d.names())
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0) r.push_back(n);
  return r;
}

unsigned modeof(kitio::memorydisk& d, const std::string& name) {
  kitio::filestat st;
  return d.statname(name, st) ? static_cast<unsigned>(st.st_mode) & 07777 : 0xFFFF;
}

TEST(MemoryDisk, OutputsCommitDiscardAndReplaceInMemory) {
  kitio::memorydisk d;
  kitio::usedisk use(d);
  d.put("./old.bin", "old", 0640);
  std::string bytes, err;

  {
    kitio::outputfile f;
    ASSERT_TRUE(f.open("sub/../old.bin", &err)) << err;
    ASSERT_TRUE(f.write("new"));
    ASSERT_TRUE(d.get("old.bin", &bytes));
    EXPECT_EQ(bytes, "old");  // nothing replaced before commit
    EXPECT_EQ(temporaries(d).size(), 1u);
    EXPECT_GE(f.fd(), 1 << 20);
    ASSERT_TRUE(f.commit(&err)) << err;
  }
  ASSERT_TRUE(d.get("/old.bin", &bytes));
  EXPECT_EQ(bytes, "new");
  EXPECT_EQ(modeof(d, "old.bin"), 0640u);  // the replaced file's mode kept
  EXPECT_TRUE(temporaries(d).empty());

  {
    kitio::outputfile f;
    ASSERT_TRUE(f.open("old.bin", &err)) << err;
    f.write("lost");
    f.discard();
    kitio::outputfile g;
    ASSERT_TRUE(g.open("new.bin", &err)) << err;
    g.write("never");
  }  // g discarded when it goes
  ASSERT_TRUE(d.get("old.bin", &bytes));
  EXPECT_EQ(bytes, "new");
  EXPECT_FALSE(d.exists("new.bin"));
  EXPECT_TRUE(temporaries(d).empty());

  d.makefolder("a/b");
  {
    kitio::outputfile f;
    ASSERT_TRUE(f.open("a/b/made.bin", &err)) << err;
    f.write("made");
    ASSERT_TRUE(f.commit(&err)) << err;
  }
  EXPECT_EQ(modeof(d, "a/b/made.bin"), 0644u);
  EXPECT_EQ(d.names(), (std::vector<std::string>{"a", "a/b", "a/b/made.bin", "old.bin"}));

  // Read back through the free functions, as a tool reads its input.
  int fd = kitio::openinput("a/b/made.bin");
  ASSERT_GE(fd, 1 << 20);
  char buf[8] = {};
  EXPECT_EQ(kitio::readfull(fd, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "made");
  EXPECT_TRUE(kitio::closefd(fd));
  EXPECT_LT(kitio::openinput("a/b"), 0);
  EXPECT_EQ(errno, EISDIR);

  d.clear();
  EXPECT_TRUE(d.names().empty());
  EXPECT_TRUE(d.exists("."));
}

// Each refusal says what the system disk says for the same case (where
// the real disk shows the case to this user: root writes any file).
TEST(MemoryDisk, RefusesAsTheSystemDiskDoes) {
  struct refusal {
    const char* what;
    const char* name;
    const char* err;
    bool samereal;  // also checked against the real disk
  };
  const refusal cases[] = {
      {"a folder", "dir", "cannot create 'dir': Is a directory", true},
      {"a missing folder", "nothere/x.bin",
       "cannot create a temporary file for 'nothere/x.bin': No such file or directory", true},
      {"a file as folder", "in.bin/x.bin", "cannot create 'in.bin/x.bin': Not a directory", true},
      {"the input", "in.bin", "will not overwrite the input with 'in.bin': File exists", true},
      {"an empty name", "", "cannot create '': No such file or directory", true},
      {"a read-only file", "ro.bin", "cannot write 'ro.bin': Permission denied", false},
      {"a read-only folder", "locked/x.bin", "cannot write in 'locked/': Permission denied", false},
  };
  kitio::memorydisk d;
  d.makefolder("dir");
  d.put("in.bin", "input");
  d.put("ro.bin", "kept", 0444);
  d.makefolder("locked", 0555);

  testsupport::indir real;
  ASSERT_TRUE(real.entered());
  ::mkdir("dir", 0755);
  testsupport::writefile("in.bin", "input");

  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    std::string memerr;
    {
      kitio::usedisk use(d);
      kitio::filestat in;
      ASSERT_TRUE(kitio::statname("in.bin", in));
      kitio::outputfile::options opts;
      opts.input = &in;
      kitio::outputfile f;
      EXPECT_FALSE(f.open(c.name, opts, &memerr));
      EXPECT_EQ(memerr, c.err);
      EXPECT_EQ(f.sameasinput(), std::string(c.name) == "in.bin");
      EXPECT_FALSE(f.isopen());
    }
    if (c.samereal) {
      kitio::filestat in;
      ASSERT_TRUE(kitio::statname("in.bin", in));
      kitio::outputfile::options opts;
      opts.input = &in;
      kitio::outputfile f;
      std::string realerr;
      EXPECT_FALSE(f.open(c.name, opts, &realerr));
      EXPECT_EQ(realerr, memerr);
    }
  }
  std::string bytes;
  ASSERT_TRUE(d.get("ro.bin", &bytes));
  EXPECT_EQ(bytes, "kept");
  ASSERT_TRUE(d.get("in.bin", &bytes));
  EXPECT_EQ(bytes, "input");
  EXPECT_TRUE(temporaries(d).empty());
  EXPECT_EQ(d.names(), (std::vector<std::string>{"dir", "in.bin", "locked", "ro.bin"}));
  kitio::usedisk use(d);
  EXPECT_LT(kitio::openfd("ro.bin", O_WRONLY), 0);
  EXPECT_EQ(errno, EACCES);
}

// One output replacing "old" in out.bin, its result and message.
struct outcome {
  bool opened = false, committed = false;
  std::string err, target;
  std::vector<std::string> temps;
};

outcome replaceonce(kitio::memorydisk& d) {
  outcome r;
  kitio::usedisk use(d);
  kitio::outputfile f;
  r.opened = f.open("out.bin", &r.err);
  if (r.opened) {
    f.write("new ");
    f.write("bytes");
    r.committed = f.commit(&r.err);
  }
  f.discard();
  if (!d.get("out.bin", &r.target)) r.target = "(gone)";
  r.temps = temporaries(d);
  return r;
}

TEST(MemoryDisk, AFailedCallLeavesTheTargetAsItWas) {
  const struct {
    call c;
    long long nth;
    int error;
    const char* err;
  } cases[] = {
      {call::write, 1, ENOSPC, "cannot write 'out.bin': No space left on device"},
      {call::write, 2, ENOSPC, "cannot write 'out.bin': No space left on device"},
      {call::sync, 1, EIO, "cannot write 'out.bin': Input/output error"},
      {call::close, 2, EIO, "cannot write 'out.bin': Input/output error"},  // the first is the probe's
      {call::rename, 1, EACCES, "cannot replace 'out.bin': Permission denied"},
      {call::open, 1, EMFILE, "cannot write 'out.bin': Too many open files"},
      {call::open, 2, ENOSPC, "cannot create a temporary file for 'out.bin': No space left on device"},
      {call::stat, 1, EIO, "cannot create 'out.bin': Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    kitio::memorydisk d;
    d.put("out.bin", "old");
    d.failon(c.c, c.nth, c.error);
    const outcome r = replaceonce(d);
    EXPECT_FALSE(r.committed);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.target, "old");
    EXPECT_TRUE(r.temps.empty());
  }

  // Every call of a run failed in turn: the run fails, or succeeds only
  // with the whole new file; the target is the old file or the new one
  // (the new one only once it is said to be written), and no temporary is
  // left.
  kitio::memorydisk d;
  d.put("out.bin", "old");
  const outcome clean = replaceonce(d);
  ASSERT_TRUE(clean.committed) << clean.err;
  ASSERT_EQ(clean.target, "new bytes");
  const long long total = d.calls(call::any);
  ASSERT_GT(total, 5);
  int failures = 0;
  for (long long n = 1; n <= total; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    d.clear();
    d.put("out.bin", "old");
    d.failon(call::any, n, EIO);
    const outcome r = replaceonce(d);
    EXPECT_TRUE(r.temps.empty());
    if (r.committed) {
      EXPECT_EQ(r.target, "new bytes");
      continue;
    }
    ++failures;
    EXPECT_NE(r.err.find("'out.bin'"), std::string::npos) << r.err;
    if (r.target != "old") {
      EXPECT_EQ(r.target, "new bytes");
      EXPECT_EQ(r.err, "'out.bin' is written, but its folder cannot be flushed to disk: "
                       "Input/output error");
    }
  }
  EXPECT_GE(failures, total - 1);  // only the probe's close may fail unseen
}

// The files a run leaves, name and bytes, from a memory disk.
std::vector<std::pair<std::string, std::string>> memoryfiles(const kitio::memorydisk& d) {
  std::vector<std::pair<std::string, std::string>> r;
  for (const std::string& n : d.names()) {
    std::string bytes;
    if (d.get(n, &bytes)) r.emplace_back(n, bytes);
  }
  return r;
}

std::vector<std::pair<std::string, std::string>> realfiles(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> r;
  std::vector<std::string> names = realentries(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    struct stat st;
    if (::stat((dir + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      r.emplace_back(n, testsupport::readfile(dir + "/" + n));
  }
  return r;
}

struct runresult {
  int status;
  std::string out, err;
};

using runner = int (*)(const std::vector<std::string>& args, const kitio::streams& s);

runresult runtool(runner run, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = run(args, kitio::localstreams(out, err));
  return {status, out.str(), err.str()};
}

runresult rawprogrun(const std::vector<std::string>& args) { return runtool(rawprog::run, args); }

// Whole rawprog and pkgobj runs, on memory and on the real disk: the same
// streams, status and files; and the real folder they ran in stays empty.
TEST(MemoryDisk, AWholeRunGivesTheRealDisksBytes) {
  const std::string program = std::string("\xC9\x00\x01", 3) + std::string(300, 'z');
  const struct {
    runner run;
    std::vector<std::string> args;
  } runs[] = {
      {rawprog::run, {"prog.bin", "game", "GAME"}},       // three files
      {rawprog::run, {"prog.bin", "game.8xp", "lower"}},  // one, with a warning
      {rawprog::run, {"Prog.bin", "x.83p", "X"}},         // missing input, a hint
      {rawprog::run, {"prog.bin", "dir", "X"}},           // a folder as output
#if defined(__GLIBC__)
      {pkgobj::run, {"a"}},                               // A.OBJ to A.82P, over a C stream
      {pkgobj::run, {"old"}},                             // OLD.82P replaced
#endif
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : std::string()));
    testsupport::indir real;
    ASSERT_TRUE(real.entered());
    const std::string here = real.dir().path();
    const std::vector<std::pair<std::string, std::string>> before = {
        {"A.OBJ", program}, {"OLD.82P", "old"}, {"OLD.OBJ", "\x01\x02"}, {"prog.bin", program}};

    kitio::memorydisk d;
    for (const auto& f : before) d.put(f.first, f.second);
    d.makefolder("dir.82p");
    runresult mem;
    {
      kitio::usedisk use(d);
      mem = runtool(r.run, r.args);
    }
    EXPECT_TRUE(realentries(here).empty());  // nothing reached the real disk

    for (const auto& f : before) testsupport::writefile(f.first, f.second);
    ::mkdir("dir.82p", 0755);
    const runresult disk = runtool(r.run, r.args);
    EXPECT_EQ(mem.status, disk.status);
    EXPECT_EQ(mem.out, disk.out);
    EXPECT_EQ(mem.err, disk.err);
    const auto files = realfiles(here);
    EXPECT_EQ(memoryfiles(d), files);
    if (disk.status == 0) {
      EXPECT_NE(files, before) << "the run made or changed no file";
    }
  }
}

// Absolute names and the names of descriptors are names in memory: a run
// writes them there, where the real disk has no such folder.
TEST(MemoryDisk, AbsoluteAndDescriptorNamesStayInMemory) {
  kitio::memorydisk d;
  d.put("/calckit-nowhere/in.bin", "\x01\x02");
  d.makefolder("/dev");
  runresult r;
  {
    kitio::usedisk use(d);
    r = rawprogrun({"/calckit-nowhere/in.bin", "/dev/stdout", "A"});
    EXPECT_EQ(r.status, 0) << r.err;  // no type in the name: .82p and so on
    r = rawprogrun({"/calckit-nowhere/in.bin", "/calckit-nowhere/a.8xp", "A"});
  }
  EXPECT_EQ(r.status, 0) << r.err;
  std::string bytes;
  ASSERT_TRUE(d.get("calckit-nowhere/a.8xp", &bytes));
  EXPECT_EQ(bytes.size(), 74u + 2 + 2);
  for (const char* type : {".82p", ".83p", ".8xp"})
    EXPECT_TRUE(d.get(std::string("dev/stdout") + type, nullptr)) << type;
  struct stat st;
  EXPECT_NE(::stat("/calckit-nowhere", &st), 0);
}

}  // namespace
