// nibpak: the byte frequency ranking of one pass's data, and the estimate
// of the saving it promises.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "stream.h"
#include "textout.h"

namespace nibpak {

// One entry of the frequency table.
struct token {
  uint8_t item;   // a byte value
  int16_t count;  // how often it occurs in the data last scanned
};

// The frequency table of one scan, and the estimate after it.
struct ranking {
  ranking();                           // in value order, all counts 0 (reset)
  std::array<token, 256> counters;     // entry r: the value of rank r, once sorted
  std::array<uint8_t, 256> rankof;     // rank of each value as sort left it; find checks it
  int32_t totalcount = 0;              // bytes counted since reset
  float percentsave = 0.0f;            // estimated saving: this scan's, or the one before
};

// Puts the table back in value order with all counts 0.
void reset(ranking& table);
// Counts, sorts and estimates the pass's bytes.  percentsave is the run's
// estimate so far, which the result keeps when the data has fewer than 15
// values; the frequency report goes to report unless it is null.
ranking scan(const uint8_t* inputbuf, int16_t inputbuflen, float percentsave,
             textout* report);
void sort(ranking& table);
// Sets the estimate when ranks 0 to 14 all occur, and writes the report
// (when report is not null).
void stats(ranking& table, textout* report);
// The report's numbers, appended to text as printf writes them: "%<width>d"
// of value, and "%2.3f" of a share (from 0 to 1 it is worked out exactly
// by hand, without printf).
void padded(std::string& text, long value, int width);
void fixed3(std::string& text, double share);
// The rank of a byte value; -1, with a message on con's standard output, if
// the table lacks it.
int16_t find(const ranking& table, int16_t item, console& con);

}  // namespace nibpak
