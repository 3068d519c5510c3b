#include "ranking.h"

#include <algorithm>

namespace nibpak {

ranking::ranking() { reset(*this); }

void reset(ranking& table) {
  for (int k = 0; k < 256; ++k) {
    table.counters[k].item = static_cast<uint8_t>(k);
    table.counters[k].count = 0;
    table.rankof[k] = static_cast<uint8_t>(k);
  }
  table.totalcount = 0;
}

ranking scan(const uint8_t* inputbuf, int16_t inputbuflen, float percentsave,
             textout* report) {
  ranking table;  // reset: every value at its own index
  table.percentsave = percentsave;
  for (int16_t i = 0; i < inputbuflen; ++i) {
    // Right only here: reset has just put every value at its own index.
    ++table.counters[inputbuf[i]].count;
    ++table.totalcount;
  }
  sort(table);
  stats(table, report);
  return table;
}

// Exchange sort, descending by count.  The exact sequence of exchanges
// decides the order of equal counts, and so the stream; keep it as it is.
// It works on a local copy, counts and values apart, for speed only.
// Every pass of every run sorts, and the fuzz build's coverage tracing of
// its thousands of comparisons took more than half a run's time; they
// steer nothing (nibpak_rank_fuzz checks the order itself), so the fuzz
// build leaves the sort untraced.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
void sort(ranking& table) {
  std::array<int16_t, 256> count;
  std::array<uint8_t, 256> item;
  for (int k = 0; k < 256; ++k) {
    count[k] = table.counters[k].count;
    item[k] = table.counters[k].item;
  }
  for (int i = 0; i < 255; ++i) {
    int16_t top = count[i];
    int j = i + 1;
    while (j < 256) {
      // Skip whole blocks in which no count beats the current one; they
      // would see no exchange.
      while (j + 16 <= 256) {
        int beats = 0;
        for (int k = 0; k < 16; ++k) beats |= top < count[j + k];
        if (beats) break;
        j += 16;
      }
      const int end = j + 16 < 256 ? j + 16 : 256;
      for (; j < end; ++j) {
        if (top < count[j]) {
          const int16_t c = count[j];
          const uint8_t v = item[j];
          count[j] = top;
          item[j] = item[i];
          count[i] = top = c;
          item[i] = v;
        }
      }
    }
    // Entry i now holds the largest count of i..255.  When that is 0 and
    // none is negative, the rest is all zeros and no exchange can follow.
    if (top == 0 &&
        std::all_of(count.begin() + i + 1, count.end(), [](int16_t c) { return c == 0; }))
      break;
  }
  for (int r = 0; r < 256; ++r) {
    table.counters[r].count = count[r];
    table.counters[r].item = item[r];
    table.rankof[item[r]] = static_cast<uint8_t>(r);
  }
}

namespace {

// The estimated saving, in percent, when the 15 most frequent values make
// up share percent of the data.  Each of them codes as half a byte, and
// every other byte is reckoned at one and a half (its shift nibble and two
// nibbles), so the output is about share / 2 + 1.5 * (100 - share), that is
// 150 - share percent of the input, and the saving 100 minus that.  Worked
// in double and stored as a float, as the listing prints it.
float estimatedsave(int32_t subcount, int32_t totalcount) {
  const double share = static_cast<double>(subcount) * 100.0 / static_cast<double>(totalcount);
  return static_cast<float>(100.0 - (150.0 - share));
}

}  // namespace

void stats(ranking& table, textout* report) {
  int32_t subcount = 0;  // bytes of the ranks listed so far
  if (report != nullptr) report->put("# item   count %total  subcount sub%\n");
  if (table.totalcount == 0) return;
  for (int i = 0; i < 256 && table.counters[i].count != 0; ++i) {
    const token& t = table.counters[i];
    subcount += t.count;
    if (report != nullptr) {
      report->print("%3d %3d  %6d %2.3f %6ld %2.3f\n", i, static_cast<int>(t.item),
                    static_cast<int>(t.count),
                    static_cast<double>(t.count) / static_cast<double>(table.totalcount),
                    static_cast<long>(subcount),
                    static_cast<double>(subcount) / static_cast<double>(table.totalcount));
    }
    if (i == mapsize - 1) table.percentsave = estimatedsave(subcount, table.totalcount);
  }
  if (report != nullptr)
    report->print("Estimate of compression %2.2f done.\n", static_cast<double>(table.percentsave));
}

int16_t find(const ranking& table, int16_t item, console& con) {
  // The index kept by sort answers at once when the table is as sort left it;
  // otherwise the table itself is searched from rank 0.
  if (item >= 0 && item <= 255) {
    const uint8_t r = table.rankof[item];
    if (table.counters[r].item == item) return r;
  }
  for (int16_t r = 0; r < 256; ++r) {
    if (table.counters[r].item == item) return r;
  }
  con.put(console::standardoutput, "find(int item) this code should never execute.\n");
  return -1;
}

}  // namespace nibpak
