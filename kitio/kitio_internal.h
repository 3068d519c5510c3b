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

// The two steps of committing an output that differ by system: flushing
// the file to disk, and putting the temporary file in the target's place.
// Both give 0, or the error number of the failure.
int flushtodisk(int fd);
int replacefile(const std::string& temp, const std::string& target);

// A fresh file name part: six letters and digits, different on every call;
// seed mixes in the time and the process.
std::string randomsuffix(unsigned long long seed);

}  // namespace kitio::internal
