// registry_bench.cpp - the handle registry with many live documents: a call on a random
// one of N documents (the thread's shortcut misses every time), and releasing all N in a
// random order, for N = 1, 1,000, 1,000,000.
//
//   registry_bench
#include "bench_clock.h"
#include "velk.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace velk::bench;

constexpr size_t kCalls = 2000000;

void Measure(size_t count) {
  std::vector<VELK_Document *> docs(count);
  for (VELK_Document *&d : docs) {
    d = VELK_Init();
    if (d == nullptr) {
      std::fprintf(stderr, "registry_bench: out of memory at %zu documents\n", count);
      return;
    }
  }
  std::mt19937 random(1);
  std::vector<uint32_t> picks(kCalls);
  for (uint32_t &p : picks) p = static_cast<uint32_t>(random() % count);
  // With one document every call hits the shortcut; with more, two calls in a row on the
  // same document are rare.
  const double start = Seconds();
  int32_t sum = 0;
  for (uint32_t p : picks) sum += VELK_Compress(docs[p], 1);
  const double calls = Seconds() - start;
  std::shuffle(docs.begin(), docs.end(), random);
  const double releaseStart = Seconds();
  for (VELK_Document *d : docs) VELK_Done(d);
  const double release = Seconds() - releaseStart;
  std::printf("%9zu documents: %8.1f ns per call on a random one, releasing all %10.3f ms "
              "(%.1f ns each)%s\n",
              count, calls * 1e9 / kCalls, release * 1e3, release * 1e9 / count,
              sum == static_cast<int32_t>(kCalls) ? "" : " (calls failed)");
}

} // namespace

int main() {
  for (size_t count : {size_t{1}, size_t{1000}, size_t{1000000}}) Measure(count);
  return 0;
}
