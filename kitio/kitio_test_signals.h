// What kitio's tests share: the names in a folder, and a run that a signal
// ends while it writes an output.
#ifndef KITIO_TEST_SIGNALS_H
#define KITIO_TEST_SIGNALS_H

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kitio.h"
#include "support.h"

namespace kitiotest {

// Names in the directory, hidden ones (temporaries) included.
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// No core file from the children that end with SIGQUIT, SIGSEGV and the like.
inline void nocore() {
  const struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// A child that has started a run writes part of an output over an old file
// and is ended by `sig`: it must end with that signal, its temporary gone
// and the old file as it was.
inline void expectsignalcleansup(int sig) {
  testsupport::tempdir dir;
  testsupport::writefile(dir.file("out"), "old");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    nocore();
    signal(sig, SIG_DFL);
    kitio::startrun();
    kitio::outputfile f;
    if (!f.open(dir.file("out"), nullptr)) _exit(100);
    f.write("partial");
    raise(sig);
    _exit(101);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << sig << " status " << status;
  EXPECT_EQ(WTERMSIG(status), sig);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"out"}) << "signal " << sig;
  EXPECT_EQ(testsupport::readfile(dir.file("out")), "old");
}

}  // namespace kitiotest

#endif
