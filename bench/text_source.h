// text_source.h - deterministic text for the benchmarks: a fixed linear congruential
// generator, and a stream of made-up words cut into lines of a fixed width, the same
// on every machine.
#ifndef VELK_BENCH_TEXT_SOURCE_H
#define VELK_BENCH_TEXT_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::bench {

// 64-bit LCG (multiplier and increment of Knuth's MMIX); Next() gives the high 32 bits.
class Lcg {
public:
  explicit Lcg(uint64_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 32);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>((uint64_t{Next()} * n) >> 32); }

private:
  uint64_t state_;
};

// Prose-like words from a fixed list of syllables, with numbers, commas, full stops and
// now and then a parenthesis or a backslash, which the text operators escape.
class WordStream {
public:
  explicit WordStream(uint64_t seed) : random_(seed) {}
  // The next width characters of the stream, blanks included, as one line.
  std::string Line(size_t width);

private:
  void Refill();
  Lcg random_;
  std::string pending_;
};

} // namespace velk::bench

#endif
