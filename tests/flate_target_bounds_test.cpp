// Targets at and near the stream's exact length: for every kind of block and for streams
// whose last block ends at any byte, a target of the stream's length L, of L - 16 to
// L - 1 and of L + 1 to L + 16 bytes gets no byte written outside it, the result that says
// whether it holds the stream, and the stream itself when it does. The encoder's fast
// paths store whole words ahead of the output and are taken only where the block is known
// to fit, so a target that ends right at the last block's end is the one that shows a
// store past the target; one that ends a little before it shows a fast path taken where
// it should not be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "flate/zlib_stream.h"
#include "support/zlib_inflate.h"

namespace velk::flate {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr const char *kTargetTooSmall = "target buffer too small";
constexpr const char *kOutputFull = "output buffer too small for in-memory compression";
// How far on each side of the stream's length the target sizes go.
constexpr uint32_t kSpread = 16;

Bytes ReadVector(const char *name) {
  std::ifstream in(std::string(VELK_TEST_DATA_DIR) + "/flate-vectors/" + name + ".in",
                   std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open vector " << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (uint8_t &x : b) x = static_cast<uint8_t>(random());
  return b;
}

// Words of a small vocabulary in random order, lines of about 70 columns: text that
// compresses about as well as prose, into dynamic blocks.
Bytes WordText(size_t n, uint32_t seed) {
  static const char *const kWords[] = {"the",    "encoder", "stream", "of",     "block",
                                       "window", "match",   "a",      "length", "distance",
                                       "code",   "tree",    "and",    "bits",   "literal"};
  std::mt19937 random(seed);
  std::string text;
  size_t column = 0;
  while (text.size() < n) {
    const std::string word = kWords[random() % 15];
    text += word;
    column += word.size() + 1;
    text += column > 70 ? '\n' : ' ';
    if (column > 70) column = 0;
  }
  text.resize(n);
  return Bytes(text.begin(), text.end());
}

// Bytes from a small alphabet: many literals with short codes and short matches.
Bytes SkewedBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (uint8_t &x : b) {
    const uint32_t alphabet = 1 + random() % 12;
    x = static_cast<uint8_t>('a' + random() % alphabet);
  }
  return b;
}

// 32 KiB of random bytes, then count copies of long pieces of them from far back (lengths
// 227 to 257, distances 24,577 to 32,510: a length code with 5 extra bits and a distance
// code with 13), then tail random bytes: a last block that ends in a run of long matches
// with few codes.
Bytes FarMatches(size_t count, size_t tail, uint32_t seed) {
  Bytes b = RandomBytes(32768, seed);
  std::mt19937 random(seed + 1000);
  for (size_t i = 0; i < count; ++i) {
    const size_t length = 227 + random() % 31;
    const size_t from = b.size() - (24577 + random() % (32768 - 24577 - 258));
    for (size_t k = 0; k < length; ++k) b.push_back(b[from + k]);
  }
  const Bytes end = RandomBytes(tail, seed + 1);
  b.insert(b.end(), end.begin(), end.end());
  return b;
}

// A dynamic last block that ends in symbols about as long as symbols get, then one
// literal. After 32 KiB of random bytes (a stored block): random literals with, now and
// then, a match of 6 bytes whose distance code (5 to 25) is the rarer the farther, each
// about 0.6 times as frequent as the one before; then count long matches from far back
// (lengths 131 to 257: length codes with 5 extra bits; distances 8,193 to 32,468: codes
// 26 to 29, with 12 or 13 extra bits), whose codes are the rarest of their trees and so
// 10 to 13 bits long; then one random byte.
Bytes LongCodes(size_t count, uint32_t seed) {
  Bytes b = RandomBytes(32768, seed);
  std::mt19937 random(seed + 1000);
  for (int i = 0; i < 24000; ++i) {
    b.push_back(static_cast<uint8_t>(random()));
    if (random() % 8 != 0) continue;
    // Distances of 7 or more, so that the 6 bytes do not overlap their copy and repeat.
    uint32_t code = 5;
    while (code < 25 && random() % 10 < 6) ++code;
    const uint32_t extra = code / 2 - 1;
    const uint32_t base = ((2u + (code & 1)) << extra) + 1;
    const size_t from = b.size() - (base + random() % (1u << extra));
    for (size_t k = 0; k < 6; ++k) b.push_back(b[from + k]);
  }
  for (size_t i = 0; i < count; ++i) {
    const size_t length = 131 + random() % 127;
    const size_t from = b.size() - (8193 + random() % (32768 - 8193 - 300));
    for (size_t k = 0; k < length; ++k) b.push_back(b[from + k]);
  }
  b.push_back(static_cast<uint8_t>(random()));
  return b;
}

Bytes Joined(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  std::string name;
  Bytes input;
};

// The reference vectors, one group each: stored, fixed and dynamic blocks, blocks ended
// early and by the symbol limit, blocks whose start has left the window.
const char *const kVectors[] = {"ascending_256",  "distance_4096_4097", "letters_100000",
                                "phrases_300000", "prose_150000",       "random_65536",
                                "run_a_300000",   "two_letters_200000", "words_400000"};

// Sizes that end the last block at many different points of the fast paths' work: no
// symbols, fewer than the fast path wants, around one and two window halves and around
// the 64 KiB window.
const size_t kSizes[] = {0,     1,     2,     3,     9,     40,    150,  191,  192,
                         193,   260,   700,   1500,  4095,  4096,  4097, 9000, 20000,
                         32767, 32768, 50000, 65535, 65536, 65537, 70000};

// The cases of one group (a vector's name, or one of the kinds below).
std::vector<Case> CasesOf(const std::string &group) {
  std::vector<Case> cases;
  uint32_t seed = 1;
  if (group == "random") {
    // Stored blocks once there are more than a few bytes, fixed blocks below that.
    for (size_t n : kSizes)
      cases.push_back({"random " + std::to_string(n), RandomBytes(n, seed++)});
  } else if (group == "words") {
    // Fixed blocks up to a few hundred bytes, dynamic ones above.
    for (size_t n : kSizes) cases.push_back({"words " + std::to_string(n), WordText(n, seed++)});
  } else if (group == "skewed") {
    for (size_t n : kSizes)
      cases.push_back({"skewed " + std::to_string(n), SkewedBytes(n, seed++)});
  } else if (group == "far_matches") {
    // The fast path sends symbols eight at a time while the most that eight can take stays
    // before its store limit; a group that ends just before the block's last byte stores
    // past it unless that bound holds. Runs of long symbols and then one literal, whose
    // number of symbols moves the block's end through every place of such a group.
    for (size_t count = 1; count <= 40; count += 3) {
      cases.push_back({"far matches " + std::to_string(count), FarMatches(count, 1, seed++)});
    }
    cases.push_back({"far matches, random tail", FarMatches(60, 100, seed++)});
  } else if (group == "long_codes") {
    // The same with symbols of 40 bits and more.
    for (size_t count = 8; count <= 23; ++count) {
      cases.push_back({"long codes " + std::to_string(count), LongCodes(count, seed++)});
    }
  } else if (group == "mixed") {
    // Short texts that stay in fixed blocks: literals only, a long run, repeats.
    cases.push_back({"one run", Bytes(1000, 'x')});
    cases.push_back({"hello", {'h', 'e', 'l', 'l', 'o', ',', ' ', 'h', 'e', 'l', 'l', 'o'}});
    // A stored block before a dynamic last block, and the other way round.
    cases.push_back({"random then words", Joined(RandomBytes(40000, 1), WordText(30000, 2))});
    cases.push_back({"words then random", Joined(WordText(30000, 3), RandomBytes(40000, 4))});
  } else {
    cases.push_back({group, ReadVector(group.c_str())});
  }
  return cases;
}

constexpr uint8_t kCanary = 0xA5;
constexpr size_t kGuard = 64;

// A target of size bytes inside an area filled with a canary pattern, kGuard bytes of it
// on each side.
struct GuardedTarget {
  explicit GuardedTarget(size_t size) : size(size), memory(size + 2 * kGuard, kCanary) {}
  uint8_t *Target() { return memory.data() + kGuard; }
  // The index in the area of the first changed byte outside the target, or -1.
  long FirstChangedGuardByte() const {
    for (size_t i = 0; i < memory.size(); ++i) {
      if ((i < kGuard || i >= kGuard + size) && memory[i] != kCanary) return static_cast<long>(i);
    }
    return -1;
  }
  size_t size;
  Bytes memory;
};

// True when messages are one or more copies of message and nothing else.
bool OnlyCopiesOf(const std::string &messages, const std::string &message) {
  if (messages.empty() || messages.size() % message.size() != 0) return false;
  for (size_t at = 0; at < messages.size(); at += message.size()) {
    if (messages.compare(at, message.size(), message) != 0) return false;
  }
  return true;
}

class FlateTargetBoundsTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FlateTargetBoundsTest, TargetsAroundTheStreamLengthAreWrittenOnlyInside) {
  for (const Case &c : CasesOf(GetParam())) {
    const uint32_t n = static_cast<uint32_t>(c.input.size());
    // The stream in a target that certainly holds it.
    Bytes full(CompressionAreaSize(n));
    const int32_t length =
        CompressToZlib(full.data(), static_cast<uint32_t>(full.size()), c.input.data(), n);
    ASSERT_GE(length, 8) << c.name;
    ASSERT_LE(static_cast<size_t>(length), full.size()) << c.name;
    full.resize(static_cast<size_t>(length));
    Bytes out;
    ASSERT_TRUE(test::InflateZlibStream(full, &out)) << c.name;
    ASSERT_EQ(out, c.input) << c.name;
    const uint32_t streamLength = static_cast<uint32_t>(length);
    const uint32_t deflateLength = streamLength - 6;

    const uint32_t smallest = streamLength > kSpread ? streamLength - kSpread : 0;
    for (uint32_t size = smallest; size <= streamLength + kSpread; ++size) {
      const std::string where =
          c.name + ", stream " + std::to_string(streamLength) + ", target " + std::to_string(size);
      GuardedTarget guarded(size);
      testing::internal::CaptureStderr();
      const int32_t result = CompressToZlib(guarded.Target(), size, c.input.data(), n);
      const std::string messages = testing::internal::GetCapturedStderr();
      ASSERT_EQ(guarded.FirstChangedGuardByte(), -1)
          << where << ": written outside the target (the target starts at " << kGuard << ")";
      const uint8_t *const target = guarded.Target();
      if (size <= 6) {
        // No stream fits at all: nothing is written.
        ASSERT_EQ(result, static_cast<int32_t>(size + 1)) << where;
        ASSERT_EQ(messages, kTargetTooSmall) << where;
        ASSERT_TRUE(std::all_of(target, target + size, [](uint8_t b) { return b == kCanary; }))
            << where;
      } else if (size >= streamLength) {
        // The whole stream, the same as in the large target, and no message.
        ASSERT_EQ(result, length) << where;
        ASSERT_EQ(messages, "") << where;
        ASSERT_TRUE(std::equal(full.begin(), full.end(), target)) << where;
      } else if (deflateLength + 2 <= size) {
        // Only the trailer lacks room: the result is above the target's size, nothing is
        // reported, and the target holds the stream's beginning.
        ASSERT_EQ(result, length) << where;
        ASSERT_EQ(messages, "") << where;
        ASSERT_TRUE(std::equal(target, target + size, full.begin())) << where;
      } else {
        // The DEFLATE data overran the target: the result is above its size, and the
        // overrun is reported.
        ASSERT_EQ(result, length) << where;
        ASSERT_TRUE(OnlyCopiesOf(messages, kOutputFull)) << where << ": " << messages;
      }

      // The same in a heap block of exactly the target's size, where the address
      // sanitizer sees any write past its end.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
      testing::internal::CaptureStderr();
      const int32_t exactResult = CompressToZlib(exact.get(), size, c.input.data(), n);
      testing::internal::GetCapturedStderr();
      ASSERT_EQ(exactResult, result) << where;
      if (size >= streamLength) {
        ASSERT_TRUE(std::equal(full.begin(), full.end(), exact.get())) << where;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, FlateTargetBoundsTest,
                         ::testing::Values(kVectors[0], kVectors[1], kVectors[2], kVectors[3],
                                           kVectors[4], kVectors[5], kVectors[6], kVectors[7],
                                           kVectors[8], "random", "words", "skewed", "far_matches",
                                           "long_codes", "mixed"),
                         [](const auto &info) { return info.param; });

} // namespace
} // namespace velk::flate
