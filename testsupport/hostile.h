// The kit's hostile cases: one table type for the runs of a program on
// hostile inputs (odd names, links, directories, devices, full disks, huge
// or broken files) and one check of everything such a run must do.
//
//   std::vector<testsupport::HostileCase> cases() { ... }
//   class ToolHostile : public ::testing::TestWithParam<testsupport::HostileCase> {};
//   TEST_P(ToolHostile, StatusMessagesAndFiles) { testsupport::checkhostile(GetParam()); }
//   INSTANTIATE_TEST_SUITE_P(Cases, ToolHostile, ::testing::ValuesIn(cases()),
//                            testsupport::hostilelabel());
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "runprog.h"

namespace testsupport {

using Files = std::map<std::string, std::string>;  // relative path -> bytes (or link target)

struct HostileCase {
  std::string label;                                  // the test's name
  std::string program;                                // the kit program that runs
  std::vector<std::string> args;                      // after the program name
  std::string input;                                  // standard input
  Files files;                                        // made in the run directory first
  std::function<void(const std::string& dir)> setup;  // links, directories, modes
  // When set, the run is /bin/sh -c shell instead, with "$0" and every
  // "{bin}" the program's full path (args are then not used; the input
  // reaches the program through the shell).
  std::string shell;
  int timeout_seconds = 120;                          // a run that blocked is killed

  int status = 0;                                     // the exit status
  std::optional<std::string> out;                     // standard output exactly
  std::optional<std::string> err;                     // standard error exactly
  std::vector<std::string> errhas;                    // texts standard error must hold
  std::vector<std::string> errlacks;                  // texts it must not hold
  std::optional<Files> left;                          // every regular file after the run
  std::optional<Files> links;                         // every symbolic link after the run
  // What is not set is not checked.
};

// The case's label, as gtest prints a parameter.
void PrintTo(const HostileCase& hc, std::ostream* os);

// The job that runs the case.
RunJob hostilejob(const HostileCase& hc);

// Runs the case and checks, with gtest expectations, that the program was
// neither killed nor timed out and did everything the case says.  Gives the
// result for checks of its own.
RunResult checkhostile(const HostileCase& hc);

// Names each instantiated test after its case's label.
struct hostilelabel {
  std::string operator()(const ::testing::TestParamInfo<HostileCase>& info) const {
    return info.param.label;
  }
};

}  // namespace testsupport
