// Speed of the compressor over a full 5120-byte input: one compress pass, and
// a whole run (every pass and the listing) in each compression type.
// Kept out of the test run: build/bin/nibpak_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "nibpak.h"

namespace {

using namespace nibpak;

// 0: skewed values (few common, long tail), like level or sprite data;
// 1: English-like text; 2: uniformly random bytes (does not compress).
std::string sample(int kind) {
  // The seed is fixed for each kind, so runs built with the same standard library measure the same
  // bytes and their times can be compared.
  std::mt19937 rng(42 + kind);
  std::string s;
  if (kind == 0) {
    // Small values dominate: the mean is 0.88 / 0.12, about 7.3. The cap at 255 keeps a rare
    // larger draw from wrapping round to a common small value in the cast.
    std::geometric_distribution<int> g(0.12);
    while (s.size() < 5120) s += static_cast<char>(std::min(g(rng), 255));
  } else if (kind == 1) {
    const char* words[] = {"the ", "calculator ", "draws ", "a ", "sprite ", "on ",
                           "screen, ", "and ", "then ", "waits.\n", "Level ", "42 "};
    std::uniform_int_distribution<int> w(0, 11);
    while (s.size() < 5120) s += words[w(rng)];
    // The loop adds whole words and can overshoot, from 5119 to as much as 5130 bytes with
    // "calculator ", so the tail is cut off.
    s.resize(5120);
  } else {
    std::uniform_int_distribution<int> v(0, 255);
    while (s.size() < 5120) s += static_cast<char>(v(rng));
  }
  return s;
}

// Indexed by the data kind, so the order must match the branches of sample.
const char* kindnames[] = {"skewed", "text", "random"};

void BM_CompressPass(benchmark::State& state) {
  const auto mode = static_cast<cmpmodes>(state.range(0));
  const std::string data = sample(static_cast<int>(state.range(1)));
  console con(nullptr, nullptr, nullptr);
  std::vector<uint8_t> inputbuf(data.begin(), data.end());
  passinput pass;
  pass.inputbuf = inputbuf.data();
  pass.inputbuflen = static_cast<int16_t>(inputbuf.size());
  pass.cmpmode = mode;
  int16_t outputbuflen = 0;
  for (auto _ : state) {
    // Each iteration repeats the first pass over the same input; the result is not fed back in, as
    // compressfile would do.
    const passresult result = compress(pass, con);
    outputbuflen = result.outputbuflen;
    benchmark::DoNotOptimize(result.outputbuf.data());
  }
  state.SetLabel(std::string(kindnames[state.range(1)]) + " -> " +
                 std::to_string(outputbuflen) + " bytes");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 5120);
}

void BM_WholeRun(benchmark::State& state) {
  const auto mode = static_cast<cmpmodes>(state.range(0));
  const std::string data = sample(static_cast<int>(state.range(1)));
  int passes = 0;
  size_t listed = 0;
  for (auto _ : state) {
    std::ostringstream err, listing;
    auto job = std::make_unique<runstate>(nullptr, &err, nullptr);
    job->opts.cmpmode = mode;
    // compressfile overwrites inputbuf with each shorter result, so every iteration needs a fresh
    // state filled from data. That setup is part of the measured time.
    std::copy(data.begin(), data.end(), job->inputbuf.begin());
    job->inputbuflen = static_cast<int16_t>(data.size());
    job->varname = "bench";
    textout lt(&listing, false, true);
    compressfile(*job, lt);
    lt.flush();
    passes = job->cmppasses;
    // After the passes inputbuflen is the length of the final stream, without the 3 bytes that the
    // listing adds to its total.
    listed = static_cast<size_t>(job->inputbuflen);
    benchmark::DoNotOptimize(listing.str().size());
  }
  state.SetLabel(std::string(kindnames[state.range(1)]) + ": " + std::to_string(passes) +
                 " passes, " + std::to_string(listed) + " bytes listed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 5120);
}

void modesandkinds(benchmark::internal::Benchmark* b) {
  b->ArgNames({"type", "data"});
  for (int mode = 0; mode < 3; ++mode)
    for (int kind = 0; kind < 3; ++kind) b->Args({mode, kind});
}

BENCHMARK(BM_CompressPass)->Apply(modesandkinds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeRun)->Apply(modesandkinds)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
