// How pbmplain's tests run it: in process on a stream, or as programs
// from a shell command line; shared by the core, picture and end-to-end
// tests.
#pragma once

#include <istream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kitio.h"
#include "pbmplain.h"
#include "runprog.h"

namespace pbmplaintest {

struct outcome {
  int status;
  std::string out, err;
};

// pbmplain::run in process, reading in.
inline outcome runwith(const std::vector<std::string>& args, std::istream& in) {
  std::ostringstream out, err;
  outcome r;
  r.status = pbmplain::run(args, kitio::localstreams(in, out, err));
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Runs a shell command line in a fresh directory holding files; "$0" is
// the pbmplain program and "$1" spritegen.
inline testsupport::progresult shell(const std::string& command,
                                    const std::map<std::string, std::string>& files = {}) {
  testsupport::progjob job;
  job.program = "/bin/sh";
  job.args = {"-c", command, testsupport::program("pbmplain"), testsupport::program("spritegen")};
  job.files = files;
  return testsupport::run(job);
}

}  // namespace pbmplaintest
