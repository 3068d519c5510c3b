#include "ranking.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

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

namespace {

// The exchange sort's step for entry i over entries from..to-1: each count
// above top (entry i's) is exchanged with entry i, and becomes top.
#if defined(__clang__)
__attribute__((no_sanitize("coverage", "address")))
#endif
void exchangeabove(int16_t* count, uint8_t* item, int i, int16_t& top, int from, int to) {
  for (int j = from; j < to; ++j) {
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

}  // namespace

// Exchange sort, descending by count.  The exact sequence of exchanges
// decides the order of equal counts, and so the stream; keep it as it is.
// It works on a local copy, counts and values apart, for speed only, and
// skips every stretch of sixteen entries in which no count can beat the
// current one: such a stretch would see no exchange.  Every pass of every
// run sorts, and the fuzz build's coverage tracing of its thousands of
// comparisons took more than half a run's time; they steer nothing
// (nibpak_rank_fuzz checks the order itself), so the fuzz build leaves the
// sort untraced.  It reads and writes only its own two arrays, at indices
// its loops keep in bounds, so sanitized builds leave its accesses
// unchecked too: checking them took a tenth of every fuzzed run.
#if defined(__clang__)
__attribute__((no_sanitize("coverage", "address")))
#endif
void sort(ranking& table) {
  constexpr int block = 16, blocks = 256 / block;
  std::array<int16_t, 256> count;
  std::array<uint8_t, 256> item;
  for (int k = 0; k < 256; ++k) {
    count[k] = table.counters[k].count;
    item[k] = table.counters[k].item;
  }
  // No count of block b exceeds bound[b].  An exchange only ever puts a
  // smaller count where it takes a larger one, so a bound stays true; and
  // once a block has been scanned for entry i, none of its counts beats
  // entry i's, which becomes the block's new bound.
  std::array<int16_t, blocks> bound;
  for (int b = 0; b < blocks; ++b)
    bound[b] = *std::max_element(count.begin() + b * block, count.begin() + (b + 1) * block);
  for (int i = 0; i < 255; ++i) {
    int16_t top = count[i];
    const int next = (i / block + 1) * block;  // the start of the next block
    exchangeabove(count.data(), item.data(), i, top, i + 1, next);
    for (int b = next / block; b < blocks; ++b) {
      if (bound[b] <= top) continue;
      exchangeabove(count.data(), item.data(), i, top, b * block, (b + 1) * block);
      bound[b] = top;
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

// The report's numbers are put together here, not through printf: a row
// for every value of every pass cost more than the sort.  The texts are
// printf's, byte for byte.

// printf's "%<width>d".
void padded(std::string& text, long value, int width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < static_cast<size_t>(width))
    text.append(static_cast<size_t>(width) - digits.size(), ' ');
  text += digits;
}

// printf's "%2.3f" of a share from 0 to 1: the double's exact value
// rounded to thousandths, a tie to the even one.  The double is
// mantissa * 2^-shift exactly; mantissa * 1000 needs 63 bits at most.
// Any other value goes through printf.
void fixed3(std::string& text, double share) {
  if (!(share >= 0.0 && share <= 1.0)) {
    const int n = std::snprintf(nullptr, 0, "%2.3f", share);
    if (n <= 0) return;
    std::string printed(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&printed[0], printed.size(), "%2.3f", share);
    printed.resize(static_cast<size_t>(n));
    text += printed;
    return;
  }
  int exponent = 0;
  const double fraction = std::frexp(share, &exponent);  // share = fraction * 2^exponent
  const uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  const int shift = 53 - exponent;  // at least 52
  const uint64_t scaled = mantissa * 1000;
  uint64_t thousandths = 0;
  if (shift < 64) {
    thousandths = scaled >> shift;
    const uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
    const uint64_t half = uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (thousandths & 1) != 0)) ++thousandths;
  }  // else the share is below 2^63 / 2^64, under half a thousandth: 0.000
  const char digits[] = {static_cast<char>('0' + thousandths / 1000), '.',
                         static_cast<char>('0' + thousandths / 100 % 10),
                         static_cast<char>('0' + thousandths / 10 % 10),
                         static_cast<char>('0' + thousandths % 10)};
  text.append(digits, sizeof digits);
}

void stats(ranking& table, textout* report) {
  int32_t subcount = 0;  // bytes of the ranks listed so far
  if (report != nullptr) report->put("# item   count %total  subcount sub%\n");
  if (table.totalcount == 0) return;
  std::string row;  // one string for all the rows, not one a row
  if (report != nullptr) row.reserve(64);
  for (int i = 0; i < 256 && table.counters[i].count != 0; ++i) {
    const token& t = table.counters[i];
    subcount += t.count;
    if (report != nullptr) {
      // "%3d %3d  %6d %2.3f %6ld %2.3f\n"
      row.clear();
      padded(row, i, 3);
      row += ' ';
      padded(row, t.item, 3);
      row += "  ";
      padded(row, t.count, 6);
      row += ' ';
      fixed3(row, static_cast<double>(t.count) / static_cast<double>(table.totalcount));
      row += ' ';
      padded(row, subcount, 6);
      row += ' ';
      fixed3(row, static_cast<double>(subcount) / static_cast<double>(table.totalcount));
      row += '\n';
      report->put(row);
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
