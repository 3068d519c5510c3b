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

// A fresh file name part: six letters and digits, different on every call;
// seed mixes in the time and the process.
std::string randomsuffix(unsigned long long seed);

}  // namespace kitio::internal
