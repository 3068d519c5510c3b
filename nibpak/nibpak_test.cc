// Unit tests of the nibpak core: ranking, report, encoder, listing, option
// letters and the pass loop, run in-process.
#include "nibpak.h"
#include "nibpak_test_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "nibpak_test_decoder.h"
#include "runprog.h"
#include "support.h"

namespace {

using namespace nibpak;
using bytes = std::vector<uint8_t>;
using testsupport::listedbytes;

// Turns the characters of a string into bytes one for one, so text literals can stand for input
// data.
bytes b(const std::string& s) { return bytes(s.begin(), s.end()); }

// Two upper-case digits go out per byte, starting at index from; the header strings compared below
// therefore cost 34 digits for their 17 bytes. An index at or past the end gives an empty string.
std::string hex(const bytes& v, size_t from = 0) {
  std::string r;
  char buf[4];
  for (size_t i = from; i < v.size(); ++i) {
    snprintf(buf, sizeof buf, "%02X", v[i]);
    r += buf;
  }
  return r;
}

// The code area as one hexadecimal digit per nibble.
std::string codes(const bytes& stream) { return hex(stream, headersize); }

// An in-process run on string streams: its state and its console.
struct capture {
  // The streams stand before owned because the run state is built from their addresses: members
  // are constructed in this order and destroyed in reverse, so the streams outlive the state that
  // writes to them.
  std::ostringstream out, err;
  std::istringstream in;
  std::unique_ptr<runstate> owned;
  explicit capture(const std::string& input = {})
      : in(input), owned(std::make_unique<runstate>(&out, &err, &in)) {}
  runstate& state() { return *owned; }
  console& con() { return owned->con; }
  // Standard output so far.
  std::string o() {
    // The console may still hold text, so it is flushed before the string stream is read; reading
    // con.out's target directly could miss the end of the output.
    owned->con.out.flush();
    return out.str();
  }
  // Flushing comes before emptying, or text still held by the console would turn up in the next
  // comparison.
  void clear() {
    owned->con.out.flush();
    out.str("");
  }
};

// One compress pass of data in the given type.
bytes encode(const bytes& data, cmpmodes mode, int16_t debug = 0, capture* con = nullptr) {
  // Without a capture from the caller, a private one serves this call. It has to live to the end
  // of the function, since state below refers into it.
  std::unique_ptr<capture> own;
  if (con == nullptr) {
    own = std::make_unique<capture>();
    con = own.get();
  }
  runstate& state = con->state();
  passinput pass;
  pass.inputbuf = data.data();
  pass.inputbuflen = static_cast<int16_t>(data.size());
  pass.cmpmode = mode;
  pass.debugflag = debug;
  // The estimate goes in from the state and comes back after the pass, so a caller that hands in
  // the same capture twice carries it over as a chain of passes does.
  pass.percentsave = state.percentsave;
  const passresult result = compress(pass, state.con);
  state.percentsave = result.percentsave;
  // The output buffer is larger than the stream; its first outputbuflen bytes are the result and
  // the rest must not be compared.
  return bytes(result.outputbuf.begin(), result.outputbuf.begin() + result.outputbuflen);
}

// The ranking of data, with the frequency report on con's standard output
// when asked for; percentsave is the estimate before the scan.
ranking rank(capture& con, const bytes& data, bool report = false, float percentsave = 0.0f) {
  // The report is written to the console without a flush, so tests read it through o(), which
  // flushes first.
  return scan(data.data(), static_cast<int16_t>(data.size()), percentsave,
              report ? &con.con().out : nullptr);
}

// A whole file run (without the command line): pass loop and listing.
struct filerun {
  // final holds what the input buffer contains after the run: the stream of the last pass that was
  // kept, or the data itself when passes is 0.
  std::string out, err, listing;
  int16_t passes = 0;
  bytes final;
};

// Goes round the reading of a file by filling the input buffer directly, so data must fit in that
// buffer. infilelen is left unset: the summaries still say "48 to 39", because compressfile works
// from the length in inputbuflen.
filerun runfile(const bytes& data, cmpmodes mode, int16_t onepass = 0,
                std::string name = "x") {
  capture con;
  con.state().opts.cmpmode = mode;
  con.state().opts.onepassflag = onepass;
  std::copy(data.begin(), data.end(), con.state().inputbuf.begin());
  con.state().inputbuflen = static_cast<int16_t>(data.size());
  con.state().varname = name;
  std::ostringstream listing;
  textout lt(&listing, false);
  compressfile(con.state(), lt);
  filerun r;
  r.out = con.o();
  r.err = con.err.str();
  r.listing = listing.str();
  r.passes = con.state().cmppasses;
  r.final.assign(con.state().inputbuf.begin(),
                 con.state().inputbuf.begin() + con.state().inputbuflen);
  return r;
}

// For even n both values occur n / 2 times, and the tie leaves 0x41 at rank 0 and 0x42 at rank 1.
// The data then codes as the nibbles 0, 1, 0, 1 and so on, with no literal.
bytes alternating(size_t n) {
  bytes r;
  for (size_t i = 0; i < n; ++i) r.push_back(i % 2 == 0 ? 0x41 : 0x42);
  return r;
}

// The fifteen letters a to o twice: they take ranks 0 to 14 and code as
// the nibbles 0..E, 0..E.  Anything appended once is a literal.
bytes fifteenpairs() { return b("abcdefghijklmnoabcdefghijklmno"); }
// These are 30 nibbles, an even number, so whatever follows them starts at the high nibble of a
// byte. The aligned type codes literals differently at the two positions.
const std::string pairscodes = "0123456789ABCDE0123456789ABCDE";

// Appends count consecutive values from first, such as 0x80 to 0x92 for 19. They have to be values
// the prefix lacks: each then occurs once, ranks behind the fifteen pairs and is coded as a
// literal. Past 0xFF the values would wrap round to 0.
bytes withliterals(bytes prefix, int count, uint8_t first = 0x80) {
  for (int i = 0; i < count; ++i) prefix.push_back(static_cast<uint8_t>(first + i));
  return prefix;
}

// The first operand is taken by value, so the caller's bytes stay as they were. It lets a test put
// a ranked letter after literals.
bytes operator+(bytes a, const std::string& tail) {
  a.insert(a.end(), tail.begin(), tail.end());
  return a;
}

// Builds its digits from the same helper that makes the data, so expected literals and input
// cannot drift apart.
std::string lits(int count, uint8_t first = 0x80) {
  return hex(withliterals({}, count, first));
}

// ------------------------------------------------------------- ranking

TEST(NibpakRanking, ExchangeSortOrdersEqualCountsAsTheFormatDemands) {
  capture con;
  // The counts of values 0 to 3 are 1, 5, 1, 5. Step 0 exchanges 0 with 1; step 1 then exchanges
  // 0, now at index 1, with 3 and throws it back to index 3, behind 2. The order is 1, 3, 2, 0,
  // where a stable sort would give 1, 3, 0, 2.
  ranking t = rank(con, bytes{0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x02, 0x03, 0x03, 0x03, 0x03, 0x03});
  EXPECT_EQ(t.counters[0].item, 0x01);
  EXPECT_EQ(t.counters[1].item, 0x03);
  EXPECT_EQ(t.counters[2].item, 0x02);
  EXPECT_EQ(t.counters[3].item, 0x00);
  EXPECT_EQ(t.counters[0].count, 5);
  EXPECT_EQ(t.counters[3].count, 1);
  EXPECT_EQ(t.counters[4].count, 0);

  // D comes before C although both occur once. C is first pulled up to rank 2, then R, with count
  // 2, displaces it to R's old place at index 82, so the step for rank 3 meets D at index 68
  // first.
  t = rank(con, b("ABRACADABRA"));
  std::string order;
  for (int r = 0; r < 5; ++r) order += static_cast<char>(t.counters[r].item);
  EXPECT_EQ(order, "ABRDC");
  EXPECT_EQ(t.totalcount, 11);
  EXPECT_EQ(find(t, 'A', con.con()), 0);
  EXPECT_EQ(find(t, 'D', con.con()), 3);
  EXPECT_EQ(find(t, 'C', con.con()), 4);
  // The table stays a permutation of all 256 values.
  std::vector<int> seen(256, 0);
  for (const token& tk : t.counters) ++seen[tk.item];
  for (int v = 0; v < 256; ++v) ASSERT_EQ(seen[v], 1) << v;
  EXPECT_EQ(con.o(), "");
}

TEST(NibpakRanking, SortMatchesThePlainExchangeSort) {
  // The exchange sort written out as the format defines it, on tables of
  // many shapes: few or many values, many ties, counts in any order.
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    capture con;
    ranking table;
    std::array<token, 256> plain;
    // Low limits such as 1 in round 0 force many ties, while 40 spreads the counts out. As 37 and
    // 256 share no factor, the first 256 rounds each use a different number of draws.
    const int maxcount = 1 + round % 40;
    const int used = 1 + (round * 37) % 256;
    std::uniform_int_distribution<int> cnt(0, maxcount), val(0, 255);
    for (int k = 0; k < 256; ++k) {
      plain[k].item = static_cast<uint8_t>(k);
      plain[k].count = 0;
    }
    // A value drawn twice keeps its last count, and a count of 0 may be drawn, so fewer than used
    // entries can end up above 0.
    for (int n = 0; n < used; ++n) plain[val(rng)].count = static_cast<int16_t>(cnt(rng));
    // The copy must be taken before the loops below exchange entries of plain, or sort would be
    // handed a table that is already in order.
    table.counters = plain;
    for (int i = 0; i < 255; ++i)
      for (int j = i + 1; j < 256; ++j)
        if (plain[i].count < plain[j].count) std::swap(plain[i], plain[j]);
    sort(table);
    for (int r = 0; r < 256; ++r) {
      ASSERT_EQ(table.counters[r].item, plain[r].item) << "round " << round << " rank " << r;
      ASSERT_EQ(table.counters[r].count, plain[r].count) << "round " << round << " rank " << r;
      // find has to be the inverse of the sorted table: the value standing at a rank must lead
      // back to that rank, for entries with count 0 too.
      ASSERT_EQ(find(table, plain[r].item, con.con()), r);
    }
  }
}

TEST(NibpakRanking, FindReportsAValueMissingFromTheTable) {
  capture con;
  ranking table;
  // Value 6 now stands at two ranks and value 7 at none, which a table made by scan cannot show.
  // find answers -1 and writes its message to standard output, not to standard error.
  table.counters[7].item = 6;  // break the permutation on purpose
  EXPECT_EQ(find(table, 7, con.con()), -1);
  EXPECT_EQ(con.o(), "find(int item) this code should never execute.\r\n");
}

TEST(NibpakReport, AbracadabraRowsAndFirstPassEstimate) {
  capture con;
  // Five of the eleven bytes are A, so the first share is 5 / 11 = 0.455, and the running count
  // reaches 11 at the fifth row. Five values are too few to set an estimate, so the last line
  // shows the 0.00 it started with.
  rank(con, b("ABRACADABRA"), true);
  EXPECT_EQ(con.o(),
            "# item   count %total  subcount sub%\r\n"
            "  0  65       5 0.455      5 0.455\r\n"
            "  1  66       2 0.182      7 0.636\r\n"
            "  2  82       2 0.182      9 0.818\r\n"
            "  3  68       1 0.091     10 0.909\r\n"
            "  4  67       1 0.091     11 1.000\r\n"
            "Estimate of compression 0.00 done.\r\n");
}

TEST(NibpakReport, EmptyDataPrintsTheHeaderOnlyAndKeepsTheEstimate) {
  capture con;
  // A null pointer is fine with length 0. There is no estimate line at all here, unlike the
  // reports on short data, which print the old estimate; 12.5 comes back unchanged.
  ranking t = scan(nullptr, 0, 12.5f, &con.con().out);
  EXPECT_EQ(con.o(), "# item   count %total  subcount sub%\r\n");
  EXPECT_EQ(t.percentsave, 12.5f);
}

TEST(NibpakReport, FractionsAreDoublePrecision) {
  // 1 of 400 is 0.0025: 0.003 in double, 0.002 if it went through a float.
  capture con;
  bytes data(400, 0x00);
  data[399] = 0x01;
  rank(con, data, true);
  EXPECT_EQ(con.o(),
            "# item   count %total  subcount sub%\r\n"
            "  0   0     399 0.998    399 0.998\r\n"
            "  1   1       1 0.003    400 1.000\r\n"
            "Estimate of compression 0.00 done.\r\n");
}

TEST(NibpakReport, SharesRoundTiesToEvenAsPrintfDoes) {
  // Sixteenths are exact in binary: 1/16, 3/16 and 15/16 fall halfway
  // between two thousandths and round to the even one.
  capture con;
  bytes data(12, 'C');
  data.insert(data.end(), 3, 'B');
  data.push_back('A');
  // 1/16 = 0.0625 goes down to 0.062, as 2 is even, while 3/16 = 0.1875 goes up to 0.188 because 7
  // is odd. Rounding halves upwards would print 0.063 in the last row.
  rank(con, data, true);
  EXPECT_EQ(con.o(),
            "# item   count %total  subcount sub%\r\n"
            "  0  67      12 0.750     12 0.750\r\n"
            "  1  66       3 0.188     15 0.938\r\n"
            "  2  65       1 0.062     16 1.000\r\n"
            "Estimate of compression 0.00 done.\r\n");
}

TEST(NibpakReport, HandMadeNumbersAreWhatPrintfWrites) {
  // Every share of every total up to 600 and of the largest ones a pass
  // can have, and counts of every width.
  std::vector<int> totals;
  for (int t = 1; t <= 600; ++t) totals.push_back(t);
  for (int t : {4095, 4096, 5119, 5120, 10239, 10240}) totals.push_back(t);
  char want[64];
  // The loops make a great many comparisons, so the first five differences are printed and the
  // others just counted.
  int wrong = 0;
  for (int t : totals) {
    for (int c = 0; c <= t; ++c) {
      const double share = static_cast<double>(c) / static_cast<double>(t);
      std::string got;
      fixed3(got, share);
      std::snprintf(want, sizeof want, "%2.3f", share);
      if (got != want && ++wrong <= 5) ADD_FAILURE() << c << "/" << t << ": " << got << ", not " << want;
    }
  }
  EXPECT_EQ(wrong, 0);
  for (long v : {0L, 7L, -7L, 99L, 255L, 999L, 1000L, 10240L, 123456L, 1234567L, -12345L}) {
    for (int width : {3, 6}) {
      // The x already in the string shows that padded appends and does not overwrite. The width is
      // a minimum: 1234567 is written in full at width 3, and -12345 fills width 6 exactly.
      std::string got = "x";
      padded(got, v, width);
      std::snprintf(want, sizeof want, "x%*ld", width, v);
      EXPECT_EQ(got, want);
    }
  }
}

// The ten extra bytes bring 0x41 to 12, so the top fifteen hold 12 + 14 * 2 = 40 bytes, and one of
// the sixteen values, with count 2, is left outside them.
bytes sixteenvalues() {
  // 0x41..0x50 twice each plus ten more 0x41: ranks 0 to 14 hold 40 of 42.
  bytes data;
  for (int rep = 0; rep < 2; ++rep)
    for (int v = 0x41; v <= 0x50; ++v) data.push_back(static_cast<uint8_t>(v));
  for (int i = 0; i < 10; ++i) data.push_back(0x41);
  return data;
}

TEST(NibpakReport, EstimateIsSetOnlyByAScanReachingRank14) {
  capture con;
  // The share of the top fifteen is 40 * 100 / 42 = 95.238, and 100 - (150 - 95.238) gives 45.238,
  // printed as 45.24.
  const float estimate = rank(con, sixteenvalues(), true).percentsave;
  EXPECT_NE(con.o().find("Estimate of compression 45.24 done.\r\n"), std::string::npos);
  EXPECT_NEAR(estimate, 45.238, 0.001);

  // Fewer than 15 values: the estimate survives, rows stop at count 0.
  con.clear();
  // The former estimate is passed in as the starting value; two distinct values cannot replace it,
  // yet the report still prints it as its last line.
  ranking t = rank(con, b("AAB"), true, estimate);
  EXPECT_EQ(con.o(),
            "# item   count %total  subcount sub%\r\n"
            "  0  65       2 0.667      2 0.667\r\n"
            "  1  66       1 0.333      3 1.000\r\n"
            "Estimate of compression 45.24 done.\r\n");
  EXPECT_EQ(t.percentsave, estimate);

  // One value repeated: a single row with both fractions 1.000.
  con.clear();
  rank(con, bytes(7, 0x99), true, t.percentsave);
  EXPECT_EQ(con.o(),
            "# item   count %total  subcount sub%\r\n"
            "  0 153       7 1.000      7 1.000\r\n"
            "Estimate of compression 45.24 done.\r\n");
}

TEST(NibpakReport, EstimateIsStoredAsA32BitFloat) {
  // 2856 of 2857 bytes in the top fifteen: 49.965... prints 49.96 in double
  // precision but 49.97 once stored as a float.
  capture con;
  bytes data;
  // Value 0 occurs 196 times and values 1 to 14 occur 190 times each, 196 + 14 * 190 = 2856 in
  // all. The single 0xEE is the sixteenth value and stays outside the sum.
  for (int v = 0; v < 15; ++v) data.insert(data.end(), v == 0 ? 196 : 190, static_cast<uint8_t>(v));
  data.push_back(0xEE);
  ASSERT_EQ(data.size(), 2857u);
  rank(con, data, true);
  EXPECT_NE(con.o().find("Estimate of compression 49.97 done.\r\n"), std::string::npos)
      << con.o();
}

// ------------------------------------------------------------- encoder

TEST(NibpakEncoder, AbracadabraStreamIsTheSameInEveryType) {
  // With five distinct values there is no literal, and the types differ in how they code literals,
  // so the streams agree. After the length 0B 00 come A, B, R, D, C, and the ten free map places
  // repeat the top value, 0x41. The codes are 0 1 2 0 4 0 3 0 1 2 0, eleven nibbles, so the pad E
  // completes the sixth byte.
  for (cmpmodes mode : {nonalignedadvanced, nonalignedsimple, aligned}) {
    bytes s = encode(b("ABRACADABRA"), mode);
    EXPECT_EQ(hex(s),
              "0B00"
              "4142524443414141414141414141"
              "41"
              "0120403012" "0E")
        << mode;
  }
}

TEST(NibpakEncoder, EmptyInputIsAHeaderOfZeros) {
  // With nothing counted the table stays in value order, so the map is filled from value 0. No
  // codes follow, and no pad either, leaving the 2 length bytes and the 15 map bytes.
  for (cmpmodes mode : {nonalignedadvanced, nonalignedsimple, aligned})
    EXPECT_EQ(encode({}, mode), bytes(17, 0)) << mode;
}

TEST(NibpakEncoder, AlternatingRunLeavesThePadNibbleOut) {
  bytes s = encode(alternating(48), aligned);
  // The 48 codes fill 24 bytes exactly and 17 + 24 = 41. A pad nibble would only begin a new byte
  // here, so it is not stored.
  ASSERT_EQ(s.size(), 41u);
  EXPECT_EQ(hex(s, 0).substr(0, 34), "3000" "4142" "41414141414141414141414141");
  std::string area;
  for (int i = 0; i < 24; ++i) area += "01";
  EXPECT_EQ(codes(s), area);
}

TEST(NibpakEncoder, ThirtySixLettersInTheThreeTypes) {
  // The letters a to o occur twice; p and q to u occur once and become literals. The last five
  // form a run, which is where the three types part. The length is 36, hence the 24 00 at the
  // start of the header.
  const bytes data = b("abcdefghijklmnopabcdefghijklmnoqrstu");
  struct row {
    cmpmodes mode;
    std::string area;
  } rows[] = {
      {nonalignedadvanced, "0123456789ABCDEF700123456789ABCDEF627172737475"},
      {nonalignedsimple, "0123456789ABCDEF700123456789ABCDEF71F72F73F74F75"},
      {aligned, "0123456789ABCDEF700123456789ABCDEF71F372737475"},
  };
  for (const row& r : rows) {
    bytes s = encode(data, r.mode);
    EXPECT_EQ(hex(s, 0).substr(0, 34), "2400" "6162636465666768696A6B6C6D6E6F") << r.mode;
    EXPECT_EQ(codes(s), r.area) << r.mode;
    EXPECT_EQ(s.size(), 17 + r.area.size() / 2) << r.mode;
  }
}

// The rows sit on the limits of the groups. A group in the advanced type costs 3 + 2n nibbles
// against 3n for singles: 9 against 9 for three literals, 11 against 12 for four, so grouping
// starts at four.
TEST(NibpakEncoder, LiteralGroupsAndThresholds) {
  const bytes pairs = fifteenpairs();
  bytes odd = pairs;
  // The extra a raises its own count to 3 and leaves it at rank 0, so the other codes do not move
  // and the new code is one more 0.
  odd.push_back('a');  // 31 rank nibbles: the next code is a low nibble
  // Code areas, one digit per nibble; the pad E shows only where it completes
  // a byte.
  struct row {
    const char* what;
    cmpmodes mode;
    bytes data;
    std::string area;
  } rows[] = {
      {"aligned, 16 at a high nibble: count 15", aligned, withliterals(pairs, 16),
       pairscodes + "FF" + lits(16)},
      {"aligned, 16 at a low nibble: single, then count 14", aligned, withliterals(odd, 16),
       pairscodes + "0F" + "80" + "FE" + lits(15, 0x81)},
      {"aligned, a 17th starts a new group", aligned, withliterals(pairs, 17),
       pairscodes + "FF" + lits(16) + "F0" + "90"},
      {"aligned, one literal at a high nibble", aligned, withliterals(pairs, 1),
       pairscodes + "F080"},
      {"aligned, one literal at a low nibble", aligned, withliterals(odd, 1),
       pairscodes + "0F80"},
      {"naa, 3 are singles", nonalignedadvanced, withliterals(pairs, 3),
       pairscodes + "F80F81F82" "E"},
      {"naa, 4 are announced by M[0]", nonalignedadvanced, withliterals(pairs, 4),
       pairscodes + "F61" + lits(4) + "E"},
      {"naa, 18 are announced by M[14]", nonalignedadvanced, withliterals(pairs, 18),
       pairscodes + "F6F" + lits(18) + "E"},
      {"naa, a 19th starts a new group", nonalignedadvanced, withliterals(pairs, 19),
       pairscodes + "F6F" + lits(18) + "F92"},
      {"naa, 22 are 18 then 4", nonalignedadvanced, withliterals(pairs, 22),
       pairscodes + "F6F" + lits(18) + "F61" + lits(4, 0x92)},
      {"nas, every literal alone", nonalignedsimple, withliterals(pairs, 3),
       pairscodes + "F80F81F82" "E"},
      {"nas, a rank nibble between literals", nonalignedsimple,
       withliterals(b("abcdefghijklmnoabcdefghijklmn"), 1) + std::string("o"),
       "0123456789ABCDE0123456789ABCD" "F80" "E" "E"},
  };
  for (const row& r : rows) {
    bytes s = encode(r.data, r.mode);
    EXPECT_EQ(codes(s), r.area) << r.what;
    // Decoding guards against a mistake in the expected digits: a wrong area copied into the table
    // would still have to give back the data.
    nibdecode::result d = nibdecode::decode(s, r.mode);
    EXPECT_TRUE(d.ok) << r.what << ": " << d.error;
    EXPECT_EQ(d.data, r.data) << r.what;
  }
}

TEST(NibpakEncoder, TraceShowsMarkersAndBytes) {
  capture con;
  // The trace shows the length, then the map, then the code bytes. Two letters say what the two
  // nibbles of a byte are, so np 0E is a code and the pad. The character of the byte follows, with
  // a comma for bytes such as 0x01 and a blank for 0x20.
  encode(b("ABRACADABRA"), aligned, 1, &con);
  EXPECT_EQ(con.o(),
            "11 ($0B $00)\r\n"
            "$41 $42 $52 $44 $43 $41 $41 $41 $41 $41 $41 $41 $41 $41 $41 \r\n"
            "nn 01 , nn 20   nn 40 @ nn 30 0 nn 12 , np 0E , ");
}

TEST(NibpakEncoder, TraceOfLiteralsAndEveryEighthByte) {
  struct row {
    cmpmodes mode;
    int count;
    std::string tail;  // trace after the 30 rank nibbles (15 bytes)
  } rows[] = {
      {aligned, 2, "sr F1 , \r\n 16 Xx 80 , Xx 81 , p"},
      {nonalignedadvanced, 4, "sR F6 , \r\n 16 rX 18 , xX 08 , xX 18 , xX 28 ( xp 3E > "},
      {nonalignedsimple, 1, "sV F8 , \r\n 16 vp 0E , "},
  };
  for (const row& r : rows) {
    capture con;
    encode(withliterals(fifteenpairs(), r.count), r.mode, 1, &con);
    std::string t = con.o();
    std::string head =
        "nn 01 , nn 23 # nn 45 E nn 67 g nn 89 , nn AB , nn CD , nn E0 , \r\n  8 "
        "nn 12 , nn 34 4 nn 56 V nn 78 x nn 9A , nn BC , nn DE , ";
    // Two line ends are skipped, that of the length line and that of the map line, so the
    // comparison starts at the first code byte.
    size_t at = t.find("\r\n", t.find("\r\n") + 2) + 2;  // after the map line
    EXPECT_EQ(t.substr(at), head + r.tail) << r.mode;
  }
}

TEST(NibpakEncoder, OutputCapacityDropsBytesWithAMessage) {
  capture con;
  ranking table;
  passresult out{};
  // One free byte is left. The encoder writes through its reference to out, so the length set here
  // is the one it goes on from.
  out.outputbuflen = bufsize - 1;
  encoder pass(aligned, table, con.con(), false, out);
  pass.printnibble(0x0A);
  pass.printnibble(0x0B);
  EXPECT_EQ(out.outputbuflen, bufsize);
  EXPECT_EQ(out.outputbuf[bufsize - 1], 0xAB);
  // These two nibbles would make a byte past the end. It is dropped, the length stays at bufsize,
  // and nibblecount remains at the 2 nibbles that were stored.
  pass.printnibble(0x01);
  pass.printnibble(0x02);
  EXPECT_EQ(out.outputbuflen, bufsize);
  EXPECT_EQ(pass.nibblecount(), 2);
  EXPECT_EQ(con.err.str(), "Data to compress is too large!\r\n");
}

TEST(NibpakEncoder, FlushWithNothingWaitingWritesNothing) {
  capture con;
  ranking table;
  // The braces set the length to 0, and the three encoders share this result, so a stray byte from
  // one type would also show in the next check.
  passresult out{};
  for (cmpmodes mode : {nonalignedadvanced, nonalignedsimple, aligned}) {
    encoder pass(mode, table, con.con(), false, out);
    pass.flushcmpbuf();
    EXPECT_EQ(out.outputbuflen, 0);
    EXPECT_EQ(pass.outbyteflag(), 0);
  }
}

// ------------------------------------------------------------- listing

TEST(NibpakListing, AbDatAfterOnePass) {
  // The fourth argument becomes the variable name used in the listing. Without option d the pass
  // message belongs on standard error, which is why standard output is empty.
  filerun r = runfile(alternating(48), aligned, 1, "ab.dat");
  EXPECT_EQ(r.listing, nibpaktest::abdatlisting);
  EXPECT_EQ(r.err, "Pass 1: Compressed 48 to 41\r\n" + nibpaktest::abdatsummary);
  EXPECT_EQ(r.out, "");
}

// The data goes straight to writeoutput, so infilelen is a free choice and need not match any real
// pass. nosave tells whether the closing message is due.
struct listcase {
  const char* what;
  bytes data;
  int16_t infilelen;
  std::string want;  // listing after the ";;The rest" line
  bool nosave;
};

TEST(NibpakListing, LineLayoutAndResultLines) {
  bytes sixteen(16, 0x5A);
  bytes seventeen(17, 0x00);
  listcase cases[] = {
      {"16 bytes: two full lines then an empty one", sixteen, 40,
       "  .db  $5A, $5A, $5A, $5A, $5A, $5A, $5A, $5A\n"
       "  .db  $5A, $5A, $5A, $5A, $5A, $5A, $5A, $5A\n"
       "\n"
       ";;Total data written was 19 bytes.\n"
       ";;NIBPAK of nm data (40 to 19) 52.50% done. (Estimated 0.00%)\n",
       false},
      {"no data: an empty line after the comment", {}, 0,
       "\n"
       ";;Total data written was 3 bytes.\n"
       ";;NIBPAK of nm data (0 to 3) 0.00% done. (Estimated 0.00%)\n",
       true},
      {"saving of 3 or less still counts as none", seventeen, 20,
       "  .db  $00, $00, $00, $00, $00, $00, $00, $00\n"
       "  .db  $00, $00, $00, $00, $00, $00, $00, $00\n"
       "  .db  $00\n"
       ";;Total data written was 20 bytes.\n"
       ";;NIBPAK of nm data (20 to 20) 0.00% done. (Estimated 0.00%)\n",
       true},
      {"realsave is a 32-bit float", bytes(1967, 0x11), 3, "", true},
  };
  for (const listcase& c : cases) {
    capture con;
    listingfacts facts;
    // The other facts keep their defaults, which is where the estimate of 0.00% in the wanted
    // texts comes from.
    facts.infilelen = c.infilelen;
    std::ostringstream os;
    textout lt(&os, false);
    writeoutput(lt, con.con(), "nm", c.data.data(), static_cast<int16_t>(c.data.size()),
                facts);
    std::string listing = os.str();
    std::string marker = ";;The rest is compressed data.\n";
    // The text before this marker depends on the name and the map; cutting it away leaves the data
    // lines and the result.
    std::string tail = listing.substr(listing.find(marker) + marker.size());
    std::string want = c.want;
    if (c.nosave)
      want += ";;No bytes saved. Use no compression or another compression technique.\n";
    want += ";;end of NIBPAKnm data stream.\n";
    // An empty text marks the row that checks only the percentage, as its 1967 data bytes would
    // make a long listing to spell out.
    if (c.want.empty()) {
      // 100 - 1970 * 100 / 3 is -65566.666..., -65566.66 once stored as a float.
      EXPECT_NE(listing.find("(3 to 1970) -65566.66% done."), std::string::npos) << c.what;
      continue;
    }
    EXPECT_EQ(tail, want) << c.what;
    EXPECT_EQ(listedbytes(listing), c.data) << c.what;
    // On the console the sentence has no leading semicolons and its lines end with CR LF. The CR
    // LF in front makes sure that it starts a line.
    bool saidnosave = con.err.str().find("\r\nNo bytes saved. Use no compression or another "
                                         "compression technique.\r\n") != std::string::npos;
    EXPECT_EQ(saidnosave, c.nosave) << c.what;
  }
}

TEST(NibpakListing, MapCharactersShowLettersAndDigitsOnly) {
  capture con;
  listingfacts facts;
  facts.infilelen = 100;
  // The first two bytes stand for the length and are skipped. The eight that follow give aZ09...q,
  // and the places past the end of this short data are dots up to the 15 of a full map.
  bytes data = {0x05, 0x00, 'a', 'Z', '0', '9', '_', ' ', 0xC1, 'q'};
  std::ostringstream os;
  textout lt(&os, false);
  writeoutput(lt, con.con(), "", data.data(), static_cast<int16_t>(data.size()), facts);
  EXPECT_NE(os.str().find("\n;;chars:aZ09...q.......\n"), std::string::npos) << os.str();
  // With an empty name the labels are just the fixed words. A search backwards from position 0 can
  // match only at the start, so this asks whether the listing begins with the text.
  EXPECT_EQ(os.str().rfind("NIBPAKPASSES: ;;NIBPAK data stream\n", 0), 0u);
  EXPECT_NE(os.str().find("\nNIBPAK: ;;NIBPAK data stream\n"), std::string::npos);
}

TEST(NibpakListing, TypeNamesFollowTheMode) {
  // The order must follow the values 0, 1 and 2 of cmpmodes, as the loop casts its index to a
  // mode.
  const char* names[] = {"Non Aligned Advanced", "Non Aligned Simple", "Aligned"};
  for (int mode = 0; mode < 3; ++mode) {
    capture con;
    listingfacts facts;
    facts.cmpmode = static_cast<cmpmodes>(mode);
    std::ostringstream os;
    textout lt(&os, false);
    writeoutput(lt, con.con(), "t", nullptr, 0, facts);
    EXPECT_NE(os.str().find(std::string(";;Compression type is ") + names[mode] + ".\n"),
              std::string::npos);
    EXPECT_EQ(con.err.str().rfind(std::string("Compression type is ") + names[mode] + ".\r\n", 0),
              0u);
  }
}

// ---------------------------------------------------- command line core

TEST(NibpakOptions, LettersTakeEffectInOrder) {
  // The legend appears as often as the letter d is given, so the word -D2d prints it twice.
  const std::string legend =
      "Nibble Legend: Rr run,n compressed,Xx data,Vv value,p pad,s shift\r\n";
  struct row {
    const char* word;
    int status;
    int16_t debug, freq, onepass;
    cmpmodes mode;
    std::string out, err;
  } rows[] = {
      {"-", 0, 0, 0, 0, aligned, "", ""},
      {"-1", 0, 0, 0, 0, nonalignedadvanced, "", ""},
      {"-2", 0, 0, 0, 0, nonalignedsimple, "", ""},
      {"-213", 0, 0, 0, 0, aligned, "", ""},
      {"-s-F", 0, 0, 1, 1, aligned, "", ""},
      {"-SsS", 0, 0, 0, 1, aligned, "", ""},
      {"-D2d", 0, 1, 0, 0, nonalignedsimple, legend + legend, ""},
      // Letters before a bad one are in effect; the message keeps the case.
      {"-s1X3", 255, 0, 0, 1, nonalignedadvanced, "",
       "Unknown option X.\r\n" + testsupport::crlf(validflagstr)},
      {"-d?", 255, 1, 0, 0, aligned, legend,
       "Unknown option ?.\r\n" + testsupport::crlf(validflagstr)},
  };
  for (const row& r : rows) {
    capture con;
    kitio::failure why;
    EXPECT_EQ(processflags(con.state(), r.word, &why), r.status == 0) << r.word;
    // A bad letter gives status 255 with an empty reason, because its message has already gone to
    // standard error; a reason as well would report the same thing twice.
    EXPECT_EQ(why.status == 255, r.status == 255) << r.word;
    EXPECT_EQ(why.reason, "") << r.word;
    const options& opts = con.state().opts;
    EXPECT_EQ(opts.debugflag, r.debug) << r.word;
    EXPECT_EQ(opts.freqflag, r.freq) << r.word;
    EXPECT_EQ(opts.onepassflag, r.onepass) << r.word;
    EXPECT_EQ(opts.cmpmode, r.mode) << r.word;
    EXPECT_EQ(con.o(), r.out) << r.word;
    EXPECT_EQ(con.err.str(), r.err) << r.word;
  }
}

// Parsing alone does no input or output. It records b, v and d in effects, in small letters and in
// typed order, to be carried out later, while digits, f and s just set fields. The unknown letter
// keeps its case for the message.
TEST(NibpakOptions, ParsingFillsTheOptionsAndStopsAtABadLetter) {
  struct row {
    const char* word;
    bool known;
    int16_t debug, freq, onepass;
    cmpmodes mode;
    std::string effects, unknown;
  } rows[] = {
      {"-", true, 0, 0, 0, aligned, "", ""},
      {"-bVd", true, 1, 0, 0, aligned, "bvd", ""},
      {"-DvvB", true, 1, 0, 0, aligned, "dvvb", ""},
      {"-f2s", true, 0, 1, 1, nonalignedsimple, "", ""},
      // The letters after a bad one are not read: 3 and v take no effect.
      {"-b1Q3v", false, 0, 0, 0, nonalignedadvanced, "b", "Q"},
      {"-?d", false, 0, 0, 0, aligned, "", "?"},
      {"- ", false, 0, 0, 0, aligned, "", " "},
  };
  for (const row& r : rows) {
    options opts;
    EXPECT_EQ(parseflags(r.word, &opts), r.known) << r.word;
    EXPECT_EQ(opts.debugflag, r.debug) << r.word;
    EXPECT_EQ(opts.freqflag, r.freq) << r.word;
    EXPECT_EQ(opts.onepassflag, r.onepass) << r.word;
    EXPECT_EQ(opts.cmpmode, r.mode) << r.word;
    EXPECT_EQ(opts.effects, r.effects) << r.word;
    EXPECT_EQ(opts.unknown, r.unknown) << r.word;
  }
}

TEST(NibpakOptions, PromptAndLegendComeInTheOrderOfTheLetters) {
  // The prompt has no line end, so the legend or the next prompt follows on the same line, and the
  // expected text is a plain concatenation.
  const std::string legend =
      "Nibble Legend: Rr run,n compressed,Xx data,Vv value,p pad,s shift\r\n";
  const std::string prompt = "Input variable name:";
  struct row {
    const char* word;
    bool ok;
    std::string out, name;
  } rows[] = {
      {"-vd", true, prompt + legend, "first"},
      {"-dv", true, legend + prompt, "first"},
      {"-dvdv", true, legend + prompt + legend + prompt, "second"},
      // A bad letter ends the word after the effects before it.
      {"-vd!v", false, prompt + legend, "first"},
  };
  for (const row& r : rows) {
    // Two answers are ready but are read one per v: the word -dvdv ends with the second, while
    // -vd!v stops before its second v and keeps the first.
    capture con("first\nsecond\n");
    kitio::failure why;
    EXPECT_EQ(processflags(con.state(), r.word, &why), r.ok) << r.word;
    EXPECT_EQ(con.o(), r.out) << r.word;
    EXPECT_EQ(con.state().varname, r.name) << r.word;
  }
}

TEST(NibpakOptions, VariableNamePrompt) {
  struct row {
    std::string input;
    std::string name;
  } rows[] = {
      {"level one\n", "level one"},
      {"crlf\r\nnext\n", "crlf"},
      {"\n", ""},
      {"", ""},
      {std::string(120, 'q') + "\n", std::string(99, 'q')},
  };
  for (const row& r : rows) {
    capture con(r.input);
    // The preset name shows that an empty answer, or no answer at all, replaces the old name with
    // an empty one. A CR before the line end is dropped, and 120 letters are cut to 99.
    con.state().varname = "default";
    kitio::failure why;
    EXPECT_TRUE(processflags(con.state(), "-v", &why));
    EXPECT_EQ(con.state().varname, r.name) << r.input;
    EXPECT_EQ(con.o(), "Input variable name:");
  }
}

// A failed read of the answer is not an empty answer: the run ends with
// the reason, also when part of the line had come.
TEST(NibpakOptions, VariableNameThatCannotBeReadEndsTheRun) {
  for (const std::string first : {"", "lev"}) {
    SCOPED_TRACE(first);
    testsupport::failingbuf buf(first);  // the read fails with EIO after these bytes
    // The state is put together by hand because capture brings its own string stream, which cannot
    // be made to fail partway.
    std::istream in(&buf);
    std::ostringstream out, err;
    runstate state(&out, &err, &in);
    state.varname = "default";
    kitio::failure why;
    EXPECT_FALSE(processflags(state, "-v", &why));
    EXPECT_EQ(why.reason, "cannot read standard input: Input/output error");
    // The prompt may still be held by the console, so it is flushed before the string stream is
    // looked at.
    state.con.out.flush();
    EXPECT_EQ(out.str(), "Input variable name:");
  }
}

TEST(NibpakDriver, NamesAreReducedToLettersDigitsAndUnderscore) {
  struct row {
    std::string in, out;
  } rows[] = {
      {"C:\\DATA\\LEVEL1.BIN", "C__DATA_LEVEL1_BIN"},
      {"ab.dat", "ab_dat"},
      {"sub/dir/x-y z", "sub_dir_x_y_z"},
      {"\xC3\xA9t\xE9\x7F", "__t__"},
      {"AZaz09", "AZaz09"},
      {"", ""},
  };
  for (const row& r : rows) {
    // The reduction works in place on a copy and byte by byte: the two bytes of a UTF-8 letter
    // become two underscores, and the length does not change.
    std::string n = r.in;
    reducename(n);
    EXPECT_EQ(n, r.out);
  }
}

TEST(NibpakDriver, PassesGoOnWhileTheDataShrinks) {
  filerun r = runfile(alternating(48), aligned, 0, "ab.dat");
  // A fourth attempt does not make the 36 bytes shorter, so its result is dropped and not counted.
  EXPECT_EQ(r.passes, 3);
  EXPECT_EQ(r.final.size(), 36u);
  // The pass messages come first on standard error; the text is cut where the summary starts with
  // its compression type.
  EXPECT_EQ(r.err.substr(0, r.err.find("Compression")),
            "Pass 1: Compressed 48 to 41\r\n"
            "Pass 2: Compressed 41 to 38\r\n"
            "Pass 3: Compressed 38 to 36\r\n");
  EXPECT_EQ(listedbytes(r.listing), r.final);
  EXPECT_NE(r.listing.find("  .db 3 ;;number of passes"), std::string::npos);
  // The 36 bytes kept and the 3 extra ones make 39, and 100 - 39 * 100 / 48 = 18.75.
  EXPECT_NE(r.listing.find("(48 to 39) 18.75% done."), std::string::npos);

  filerun one = runfile(alternating(48), aligned, 1);
  EXPECT_EQ(one.passes, 1);
  EXPECT_EQ(one.final.size(), 41u);
}

TEST(NibpakDriver, DataThatDoesNotShrinkIsListedAsItIs) {
  // The stream would take 17 + 6 = 23 bytes for 11 of data, so the data is listed unchanged in its
  // place.
  filerun r = runfile(b("ABRACADABRA"), nonalignedsimple);
  EXPECT_EQ(r.passes, 0);
  EXPECT_EQ(r.final, b("ABRACADABRA"));
  EXPECT_EQ(r.out, "Input data did not compress.\r\n");
  EXPECT_EQ(listedbytes(r.listing), b("ABRACADABRA"));
  // The map line reads the bytes after the first two even when the data is no stream: A and B are
  // skipped, the nine letters left are shown and six dots fill the 15 places.
  EXPECT_NE(r.listing.find(";;chars:RACADABRA......\n"), std::string::npos);
  EXPECT_NE(r.listing.find("(11 to 14) -27.27% done. (Estimated 0.00%)\n;;No bytes saved."),
            std::string::npos);

  filerun e = runfile({}, aligned);
  EXPECT_EQ(e.passes, 0);
  EXPECT_EQ(e.out, "Input data did not compress.\r\n");
  EXPECT_NE(e.listing.find(";;chars:...............\n;;The rest is compressed data.\n\n"
                           ";;Total data written was 3 bytes.\n"),
            std::string::npos);
  EXPECT_NE(e.err.find("(0 to 3) 0.00% done. (Estimated 0.00%)\r\nNo bytes saved."),
            std::string::npos);
}

TEST(NibpakDriver, OnlyTheFirst5120BytesAreTaken) {
  const std::string warning = ";Warning: compressing only first 5120 bytes of input.\r\n";
  for (size_t n : {5119u, 5120u, 5121u, 9000u}) {
    bytes data(n);
    // Thirteen different values are few enough to need no literal, so the data compresses easily
    // at each of the lengths.
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 % 13);
    capture con;
    testsupport::tempdir dir;
    testsupport::writefile(dir.file("big.dat"), std::string(data.begin(), data.end()));
    con.state().inname = dir.file("big.dat");
    con.state().infd = kitio::openinput(con.state().inname);
    ASSERT_GE(con.state().infd, 0);
    // The duplicate has to be made before readinput, which closes the original and sets it to -1.
    // Through the shared position the test can later see how far the input was read.
    int rest = kitio::dupfd(con.state().infd);  // shares the read position
    ASSERT_GE(rest, 0);
    kitio::failure why;
    ASSERT_TRUE(readinput(con.state(), &why)) << why.reason;
    EXPECT_EQ(con.state().infd, -1) << "the input is closed once read";
    std::ostringstream listing;
    textout lt(&listing, false);
    con.state().varname = "big";
    compressfile(con.state(), lt);
    EXPECT_EQ(con.state().infilelen, static_cast<int16_t>(std::min<size_t>(n, 5120))) << n;
    // The warning is due at exactly 5120 bytes too: it tells that the limit was reached, not that
    // more bytes follow.
    EXPECT_EQ(con.err.str().rfind(warning, 0) == 0, n >= 5120) << n;
    if (n > 5120) {
      // The buffer is longer than what can be left, so the count returned shows where the input
      // really ends: 1 byte for 5121 and 3880 for 9000.
      std::string after(n, '\0');
      EXPECT_EQ(kitio::readfull(rest, &after[0], after.size()), static_cast<long long>(n - 5120))
          << "bytes after the 5120th stay unread";
    }
    kitio::closefd(rest);
  }
}

TEST(NibpakDriver, DebugSendsPassMessagesToTheTrace) {
  capture con;
  con.state().opts.debugflag = 1;
  con.state().opts.onepassflag = 1;
  std::string data(48, 'A');
  for (size_t i = 1; i < data.size(); i += 2) data[i] = 'B';
  std::copy(data.begin(), data.end(), con.state().inputbuf.begin());
  con.state().inputbuflen = static_cast<int16_t>(data.size());
  con.state().varname = "t";
  std::ostringstream listing;
  textout lt(&listing, false);
  compressfile(con.state(), lt);
  std::string out = con.o();
  // The 24 code bytes end on a full trace line, so the break and the count 24 come before the p of
  // the pad, which is traced though it is not stored. The pass message then starts on a fresh line
  // of standard output.
  const std::string tail = "nn 01 , \r\n 24 p\r\nPass 1: Compressed 48 to 41\r\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // Standard error still receives the summary, so the test looks for the pass message and does not
  // ask for empty text.
  EXPECT_EQ(con.err.str().find("Pass"), std::string::npos);
}

// ---------------------------------------------------------- round trips

bytes randombytes(std::mt19937& rng, size_t n, int alphabet) {
  std::uniform_int_distribution<int> pick(0, alphabet - 1);
  bytes r(n);
  // The values are spread over the byte range: an alphabet of 3 gives 0, 85 and 170. The largest,
  // (alphabet - 1) * (256 / alphabet), stays below 256, so the values remain distinct for
  // alphabets from 1 to 256.
  for (auto& v : r) v = static_cast<uint8_t>(pick(rng) * (256 / alphabet));
  return r;
}

std::vector<std::pair<std::string, bytes>> varieddata() {
  // The fixed seed gives the same sets at each call. One generator feeds them in turn, so a set
  // added or changed in the middle alters the random ones after it.
  std::mt19937 rng(1234);
  std::vector<std::pair<std::string, bytes>> sets;
  for (size_t n : {0u, 1u, 2u, 15u, 16u, 17u, 33u, 100u, 777u, 2048u, 5120u}) {
    // Up to 15 values are coded by rank alone; 16 is the smallest alphabet that can need a
    // literal.
    for (int alphabet : {1, 3, 15, 16, 20, 40, 256})
      sets.push_back({"random n=" + std::to_string(n) + " a=" + std::to_string(alphabet),
                      randombytes(rng, n, alphabet)});
  }
  // Skewed: a few common values and a long tail of rare ones.
  for (size_t n : {300u, 5120u}) {
    bytes r(n);
    std::geometric_distribution<int> g(0.08);
    // The distribution has no upper end, so larger draws are gathered at 255 and do not wrap round
    // to the common small values.
    for (auto& v : r) v = static_cast<uint8_t>(std::min(g(rng), 255));
    sets.push_back({"skewed n=" + std::to_string(n), r});
  }
  // Runs of one value with literal bursts between them, like sprite data.
  {
    bytes r;
    std::uniform_int_distribution<int> len(1, 40), val(0, 255);
    // A round adds at most 40 zeros and 24 other bytes, so the set ends at 5063 bytes or fewer,
    // within the 5120 one input may have.
    while (r.size() < 5000) {
      r.insert(r.end(), static_cast<size_t>(len(rng)), 0x00);
      int burst = len(rng) % 25;
      for (int i = 0; i < burst; ++i) r.push_back(static_cast<uint8_t>(val(rng)));
    }
    sets.push_back({"runs and bursts", r});
  }
  {
    std::string text;
    const char* words[] = {"the ", "nibble ", "stream ", "of ", "a ", "Z80 ", "calculator\n",
                           "program, ", "TI-83 ", "decodes ", "1999. ", "bytes; "};
    // The bounds must match the twelve entries of words.
    std::uniform_int_distribution<int> w(0, 11);
    while (text.size() < 4000) text += words[w(rng)];
    sets.push_back({"text", b(text)});
  }
  sets.push_back({"48 alternating", alternating(48)});
  // The counts are equal, so the map takes the values 0 to 14 and each round leaves 241 literals
  // in a row, far more than one group of either grouping type can hold.
  sets.push_back({"all values", [] {
                    bytes r;
                    for (int rep = 0; rep < 3; ++rep)
                      for (int v = 0; v < 256; ++v) r.push_back(static_cast<uint8_t>(v));
                    return r;
                  }()});
  return sets;
}

void expectdecodes(const bytes& stream, cmpmodes mode, const bytes& want,
                   const std::string& what) {
  nibdecode::result d = nibdecode::decode(stream, mode);
  // A failed assertion here leaves this helper but not the calling test. It stops the two checks
  // below from using the result of a decoding that went wrong.
  ASSERT_TRUE(d.ok) << what << ": " << d.error;
  EXPECT_EQ(d.data, want) << what;
  EXPECT_TRUE(nibdecode::tidyend(stream, d)) << what << ": stray bytes after the codes";
}

TEST(NibpakRoundTrip, EveryPassAttemptDecodesToItsInput) {
  for (const auto& [what, data] : varieddata()) {
    for (cmpmodes mode : {nonalignedadvanced, nonalignedsimple, aligned}) {
      // Each attempt, the discarded last one included, is a valid stream.
      bytes current = data;
      for (int attempt = 0; attempt < 12; ++attempt) {
        bytes s = encode(current, mode);
        expectdecodes(s, mode, current, what + " mode " + std::to_string(mode) + " attempt " +
                                             std::to_string(attempt));
        // The test for the end comes after the decoding, so the attempt that failed to shrink the
        // data has been checked as well.
        if (s.size() >= current.size()) break;
        current = s;
      }
    }
  }
}

TEST(NibpakRoundTrip, ListedStreamDecodesBackToTheInputInEveryType) {
  int multipass[3] = {0, 0, 0};
  for (const auto& [what, data] : varieddata()) {
    for (cmpmodes mode : {nonalignedadvanced, nonalignedsimple, aligned}) {
      filerun r = runfile(data, mode);
      if (r.passes >= 2) ++multipass[mode];
      std::string label = what + " mode " + std::to_string(mode);
      // From here on the listed bytes and final are the same, so decoding final proves the
      // listing.
      ASSERT_EQ(listedbytes(r.listing), r.final) << label;
      bytes current = r.final;
      // One decoding undoes one pass, the last pass first. A kept pass made its data strictly
      // shorter, so going back must make it strictly longer.
      for (int p = 0; p < r.passes; ++p) {
        nibdecode::result d = nibdecode::decode(current, mode);
        ASSERT_TRUE(d.ok) << label << " pass " << p << ": " << d.error;
        ASSERT_TRUE(nibdecode::tidyend(current, d)) << label;
        ASSERT_GT(d.data.size(), current.size()) << label << ": each pass shrank the data";
        current = d.data;
      }
      EXPECT_EQ(current, data) << label << " after " << r.passes << " passes";
    }
  }
  // The sets must really exercise chains of passes in every type.
  for (int mode = 0; mode < 3; ++mode) EXPECT_GE(multipass[mode], 10) << mode;
}

// ------------------------------------------------------------- re-runs

TEST(NibpakRerun, TheCoreRunsAgainFromACleanState) {
  testsupport::tempdir dir;
  // The same path serves both rounds, so a name taken from it cannot make the two outputs differ.
  std::string in = dir.file("in.dat");
  bytes data = sixteenvalues();
  testsupport::writefile(in, std::string(data.begin(), data.end()));
  std::string outs[2], errs[2];
  for (int i = 0; i < 2; ++i) {
    std::istringstream cin;
    std::ostringstream cout, cerr;
    // No listing name is given, so the listing goes to standard output, with CR LF line ends as
    // the last checks show.
    EXPECT_EQ(run({"-f1", in}, kitio::localstreams(cin, cout, cerr)), 0);
    outs[i] = cout.str();
    errs[i] = cerr.str();
    // A run that leaves different flags behind must not leak them.
    std::ostringstream o2, e2;
    // The letters s, d, v and 2 take effect before x ends the run with 255. If any of that
    // outlived the run, the second round's output would differ from the first.
    EXPECT_EQ(run({"-sdv2x", in}, kitio::localstreams(cin, o2, e2)), 255);
  }
  EXPECT_EQ(outs[0], outs[1]);
  EXPECT_EQ(errs[0], errs[1]);
  EXPECT_NE(outs[0].find("Estimate of compression 45.24 done."), std::string::npos);
  EXPECT_NE(outs[0].find(";;Compression type is Non Aligned Advanced.\r\n"), std::string::npos);
  EXPECT_EQ(errs[0].rfind(testsupport::crlf(bannertext), 0), 0u);
}

}  // namespace
