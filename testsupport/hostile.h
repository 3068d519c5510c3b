// The kit's hostile cases: one table type for the runs of a program on
// hostile inputs (odd names, links, directories, devices, full disks, huge
// or broken files) and one check of everything such a run must do.  A row
// of a table is written field by field, each field by its name:
//
//   // Everything a rawprog row does not say is checked empty.
//   testsupport::hostilerow row(std::string label) {
//     return testsupport::hostilerow("rawprog", std::move(label)).out("").err("").left({}).links({});
//   }
//   std::vector<testsupport::hostilecase> cases() {
//     std::vector<testsupport::hostilecase> c;
//     c.push_back(row("InputIsADirectory")
//                     .args({"dir", "o.82p", "A"})
//                     .setup(...)
//                     .status(1)
//                     .out("Input file could not be read.\r\n")
//                     .err("rawprog: cannot read 'dir': Is a directory\r\n"));
//     return c;
//   }
//   KIT_HOSTILE_SUITE(RawprogHostile, StatusMessageAndFiles, cases());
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

using filemap = std::map<std::string, std::string>;  // relative path -> bytes (or link target)

struct hostilecase {
  std::string label;                                  // the test's name
  std::string program;                                // the kit program that runs
  std::vector<std::string> args;                      // after the program name
  std::string input;                                  // standard input
  filemap files;                                        // made in the run directory first
  std::function<void(const std::string& dir)> setup;  // links, directories, modes
  // When set, the run is /bin/sh -c shell instead, with "$0" and every
  // "{bin}" the program's full path (args are then not used; the input
  // reaches the program through the shell).
  std::string shell;
  int timeoutseconds = 120;                          // a run that blocked is killed

  int status = 0;                                     // the exit status
  std::optional<std::string> out;                     // standard output exactly
  std::optional<std::string> err;                     // standard error exactly
  std::vector<std::string> errhas;                    // texts standard error must hold
  std::vector<std::string> errlacks;                  // texts it must not hold
  std::optional<filemap> left;                          // every regular file after the run
  std::optional<filemap> links;                         // every symbolic link after the run
  // What is not set is not checked.
};

// The case's label, as gtest prints a parameter.
void PrintTo(const hostilecase& hc, std::ostream* os);

// The job that runs the case.
progjob hostilejob(const hostilecase& hc);

// Runs the case and checks, with gtest expectations, that the program was
// neither killed nor timed out and did everything the case says.  Gives the
// result for checks of its own.
progresult checkhostile(const hostilecase& hc);

// Names each instantiated test after its case's label.
struct hostilelabel {
  std::string operator()(const ::testing::TestParamInfo<hostilecase>& info) const {
    return info.param.label;
  }
};

// The named setters of a row, over the case `hc` it fills in.  Row is the
// row type itself (hostilerow, or a tool's own row with columns of its own),
// so that every setter hands back that type and a row reads as one chain.
template <class Row>
class hostilefields {
 public:
  hostilecase hc;

  Row& args(std::vector<std::string> v) { hc.args = std::move(v); return self(); }
  Row& input(std::string v) { hc.input = std::move(v); return self(); }
  Row& files(filemap v) { hc.files = std::move(v); return self(); }
  // The files given, and every regular file the run must leave: the same.
  Row& keeps(const filemap& v) { hc.files = v; hc.left = v; return self(); }
  Row& setup(std::function<void(const std::string& dir)> v) { hc.setup = std::move(v); return self(); }
  Row& shell(std::string v) { hc.shell = std::move(v); return self(); }
  Row& timeoutseconds(int v) { hc.timeoutseconds = v; return self(); }
  Row& status(int v) { hc.status = v; return self(); }
  Row& out(std::string v) { hc.out = std::move(v); return self(); }
  Row& err(std::string v) { hc.err = std::move(v); return self(); }
  Row& errhas(std::vector<std::string> v) { hc.errhas = std::move(v); return self(); }
  Row& errlacks(std::vector<std::string> v) { hc.errlacks = std::move(v); return self(); }
  Row& left(filemap v) { hc.left = std::move(v); return self(); }
  Row& links(filemap v) { hc.links = std::move(v); return self(); }

 protected:
  hostilefields(std::string program, std::string label) {
    hc.program = std::move(program);
    hc.label = std::move(label);
  }

 private:
  Row& self() { return static_cast<Row&>(*this); }
};

// A row of the kit's table: the program that runs and the test's name,
// then the fields the row sets.
class hostilerow : public hostilefields<hostilerow> {
 public:
  hostilerow(std::string program, std::string label)
      : hostilefields(std::move(program), std::move(label)) {}
  operator hostilecase() const { return hc; }
};

}  // namespace testsupport

// A hostile suite: the test `test` of `suite` runs checkhostile on every
// case of `table` (a vector of hostilecase), each test named after its case.
#define KIT_HOSTILE_SUITE(suite, test, table)                                            \
  class suite : public ::testing::TestWithParam<::testsupport::hostilecase> {};           \
  TEST_P(suite, test) { ::testsupport::checkhostile(GetParam()); }                        \
  INSTANTIATE_TEST_SUITE_P(Cases, suite, ::testing::ValuesIn(table), ::testsupport::hostilelabel())
