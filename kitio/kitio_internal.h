// kitio's own helpers, shared by its Linux and its Windows half.
#pragma once

#include <atomic>
#include <string>

namespace kitio::internal {

// The temporary files of the outputs now open, for the signal (or console
// control) handler: the one piece of state the kit keeps outside a run's
// objects, because a handler can reach nothing else.  A slot holds the
// name's characters (owned by the outputfile) or null.
constexpr int tempslots = 16;
extern std::atomic<const char*> temps[tempslots];

// A free slot now holding name, or -1 when all are taken.
int takeslot(const char* name);
// Empties the slot (if any) and sets it to -1.
void freeslot(int& slot);

// The steps of committing an output that differ by system: giving the
// complete file its mode (POSIX: only now, after the last write, which
// would clear the set-user-ID and set-group-ID bits) and flushing it to
// disk; putting the temporary file in the target's place; flushing the
// target's folder, so that the new name survives a power cut.  Each gives
// 0, or the error number of the failure.
int flushtodisk(int fd, unsigned mode);
int replacefile(const std::string& temp, const std::string& target);
int flushfolder(const std::string& target);

// A temporary file that could not be removed, kept for tellleftovers().
void noteleft(const std::string& name, int error);

// A fresh file name part: six letters and digits, different on every call;
// seed mixes in the time and the process.
std::string randomsuffix(unsigned long long seed);

}  // namespace kitio::internal
