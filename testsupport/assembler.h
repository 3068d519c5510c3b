// The Z80 assembler of binutils-z80, as the kit's tests and the Z80
// harness run it, and the one change the kit's listings need for it.
// Needs no GoogleTest.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// The programs of binutils-z80 that assemble() runs.
const std::vector<std::string>& assemblerprograms();
// True when every one of them is on PATH.
bool haveassembler();

// The one change made to a listing before the assembler sees it: every
// binary literal of eight digits written as 01010101b becomes 0b01010101
// (binutils reads "01010101b" as a backward local-label reference).  Only a
// whole word is a literal: a longer run of digits, or digits after a letter,
// stay as they are, for the assembler to refuse rather than to be read as
// some other byte.  The example's build.sh makes the same change with
// `sed -E 's/<binaryliteral>/0b\1/g'`.
extern const char* const binaryliteral;  // the pattern, as sed -E and std::regex read it
std::string rewritebinary(const std::string& listing);

struct assembled {
  bool ok = false;          // every program of the run exited with 0
  std::string bytes;        // the raw bytes of the assembled code
  std::string messages;     // everything the programs printed (standard output, then error)
  std::map<std::string, unsigned> labels;  // label -> address, from nm (no section symbols)
};

// Assembles source text as it stands (a kit listing goes through
// rewritebinary first) with z80-unknown-coff-as in a fresh
// temporary directory and takes the bytes with objcopy -O binary and the
// addresses of the labels with nm.  With an origin of 0 or more, the object
// is first linked with ld -Ttext=origin, so that the code is placed there;
// with -1 the object's own bytes are taken.
assembled assemble(const std::string& source, long origin = -1);

}  // namespace testsupport
