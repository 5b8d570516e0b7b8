// bench_clock.h - the monotonic clock and the median that every benchmark uses.
#ifndef VELK_BENCH_BENCH_CLOCK_H
#define VELK_BENCH_BENCH_CLOCK_H

#include <algorithm>
#include <ctime>
#include <vector>

namespace velk::bench {

inline double Seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace velk::bench

#endif
