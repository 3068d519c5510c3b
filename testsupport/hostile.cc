/*
 * Turns a table row into a job, runs it and compares the result with what the row sets.
 * checkhostile takes its job from hostilejob and uses EXPECT macros, so one failed comparison does
 * not stop the later ones and the result still reaches the caller.
 */
#include "hostile.h"

namespace testsupport {

void PrintTo(const hostilecase& hc, std::ostream* os) { *os << hc.label; }

progjob hostilejob(const hostilecase& hc) {
  progjob job;
  if (!hc.shell.empty()) {
    const std::string bin = program(hc.program);
    std::string cmd = hc.shell;
    // The search resumes behind the inserted path, so a path that itself held {bin} is not
    // expanded again and the loop ends.
    for (std::size_t at = cmd.find("{bin}"); at != std::string::npos; at = cmd.find("{bin}", at + bin.size()))
      cmd.replace(at, 5, bin);
    job.program = "/bin/sh";
    job.args = {"-c", cmd, bin};
  } else {
    job.program = hc.program;
    job.args = hc.args;
  }
  job.input = hc.input;
  job.files = hc.files;
  job.setup = hc.setup;
  job.timeoutseconds = hc.timeoutseconds;
  return job;
}

progresult checkhostile(const hostilecase& hc) {
  progresult r = run(hostilejob(hc));
  EXPECT_FALSE(r.signaled || r.timedout) << show(r.err);
  EXPECT_EQ(r.status, hc.status) << show(r.err);
  if (hc.out) {
    EXPECT_EQ(r.out, *hc.out) << show(r.out);
  }
  if (hc.err) {
    EXPECT_EQ(r.err, *hc.err) << show(r.err);
  }
  for (const auto& text : hc.errhas)
    EXPECT_NE(r.err.find(text), std::string::npos) << "missing " << show(text) << " in\n" << show(r.err);
  for (const auto& text : hc.errlacks)
    EXPECT_EQ(r.err.find(text), std::string::npos) << "unwanted " << show(text) << " in\n" << show(r.err);
  if (hc.links) {
    EXPECT_EQ(r.links, *hc.links);
  }
  if (hc.left) {
    EXPECT_TRUE(filesleft(r, *hc.left));
  }
  return r;
}

}  // namespace testsupport
