// Fuzz target: the byte frequency ranking.
//
// For arbitrary data of up to 5120 bytes, scan must leave the table as the
// exchange sort from value order leaves it (the order of equal counts is
// part of the stream format), find must give every value's rank, the
// estimate must change exactly when 15 or more values occur, and the report
// (option f) must have one row per value that occurs.
#include <array>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "nibpak.h"

using fuzzsupport::check;

namespace {

// The table the ranking must produce, worked out here on its own: counts
// by value, then the exchange sort exactly as the format fixes it.  (Its
// indices stay within the arrays by the loops' bounds alone; left unchecked
// by AddressSanitizer, the sort costs a fraction of the run.  Plain
// pointers, as an instrumented operator[] could not be inlined here.)
FUZZ_MODEL __attribute__((no_sanitize("address"))) void expectedtable(
    const std::vector<uint8_t>& input, std::array<uint8_t, 256>& items, std::array<int, 256>& counts) {
  uint8_t* item = items.data();
  int* count = counts.data();
  const uint8_t* in = input.data();
  for (int k = 0; k < 256; ++k) {
    item[k] = static_cast<uint8_t>(k);
    count[k] = 0;
  }
  for (std::size_t at = 0; at < input.size(); ++at) ++count[in[at]];
  for (int i = 0; i < 255; ++i) {
    for (int j = i + 1; j < 256; ++j)
      if (count[i] < count[j]) {
        const int c = count[i];
        count[i] = count[j];
        count[j] = c;
        const uint8_t v = item[i];
        item[i] = item[j];
        item[j] = v;
      }
    // count[i] is now the largest of counts i to 255: when it is 0, so are
    // they all, and no later step exchanges anything.
    if (count[i] == 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool report = (data[0] & 1) != 0;
  const float before = static_cast<float>(data[0]) / 3.0f;
  std::vector<uint8_t> input(data + 1, data + std::min<size_t>(size, 1 + nibpak::maxinput));

  std::array<uint8_t, 256> item;
  std::array<int, 256> count;
  expectedtable(input, item, count);
  int distinct = 0;
  while (distinct < 256 && count[distinct] != 0) ++distinct;

  std::ostringstream out, err;
  nibpak::console con(&out, &err, nullptr);
  const nibpak::ranking table = nibpak::scan(input.data(), static_cast<int16_t>(input.size()),
                                             before, report ? &con.out : nullptr);

  check(table.totalcount == static_cast<int32_t>(input.size()), "totalcount");
  for (int r = 0; r < 256; ++r) {
    check(table.counters[r].item == item[r], "rank order of values");
    check(table.counters[r].count == count[r], "counts");
  }
  for (int v = 0; v < 256; ++v) {
    int16_t r = nibpak::find(table, static_cast<int16_t>(v), con);
    check(r >= 0 && r < 256 && item[r] == v, "find gives the rank");
  }
  if (distinct >= 15) {
    long sub = 0;
    for (int r = 0; r < 15; ++r) sub += count[r];
    float want = static_cast<float>(100.0 - (150.0 - static_cast<double>(sub) * 100.0 /
                                                          static_cast<double>(input.size())));
    check(table.percentsave == want, "estimate from the 15 most frequent values");
  } else {
    check(table.percentsave == before, "estimate unchanged below 15 values");
  }

  check(con.out.flush() && con.err.flush(), "console written");
  const std::string text = out.str();
  check(text.find("this code should never execute") == std::string::npos, "find never fails");
  if (report) {
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    std::size_t want = input.empty() ? 1 : 1 + distinct + 1;  // header, rows, estimate
    check(lines == want, "report: header, one row per value, estimate");
    check(text.rfind("# item   count %total  subcount sub%\r\n", 0) == 0, "report header");
  } else {
    check(text.empty(), "no report without option f");
  }
  check(err.str().empty(), "nothing on standard error");
  return 0;
}
