// The zlib stream: header, trailer and Adler-32, round trips through zlib on many kinds
// of input, and targets too small for the stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <dirent.h>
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

Bytes Compress(const Bytes &input) {
  Bytes target(input.size() + input.size() / 16 + 64);
  int32_t length = CompressToZlib(target.data(), static_cast<uint32_t>(target.size()), input.data(),
                                  static_cast<uint32_t>(input.size()));
  EXPECT_GE(length, 8);
  EXPECT_LE(static_cast<size_t>(length), target.size());
  target.resize(static_cast<size_t>(length));
  return target;
}

uint32_t ZlibAdler(const Bytes &data) {
  return static_cast<uint32_t>(
      adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
}

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (uint8_t &x : b) x = static_cast<uint8_t>(random());
  return b;
}

// Text from the system's headers, in a fixed order, up to size bytes.
Bytes SystemText(size_t size) {
  std::vector<std::string> names;
  if (DIR *dir = opendir("/usr/include")) {
    while (dirent *e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0) names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  Bytes text;
  for (const std::string &name : names) {
    std::ifstream in("/usr/include/" + name, std::ios::binary);
    text.insert(text.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (text.size() >= size) break;
  }
  if (text.size() > size) text.resize(size);
  return text;
}

Bytes SourceCode() {
  Bytes text;
  for (const char *name : {"src/flate/match_finder.cpp", "src/flate/block_emitter.cpp",
                           "src/flate/huffman_tree.cpp", "include/velk.h"}) {
    std::ifstream in(std::string(VELK_SOURCE_DIR) + "/" + name, std::ios::binary);
    text.insert(text.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

TEST(FlateZlibStreamTest, EmptyAndOneByteStreamsHaveTheseBytes) {
  EXPECT_EQ(Compress({}), (Bytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  // An absent source of no bytes is the same empty input.
  Bytes target(8);
  EXPECT_EQ(CompressToZlib(target.data(), 8, nullptr, 0), 8);
  EXPECT_EQ(target, (Bytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  // Fixed block with 'a' and end-of-block, then the Adler-32 of "a": 0x00620062.
  EXPECT_EQ(Compress({'a'}), (Bytes{0x78, 0x9C, 0x4B, 0x04, 0x00, 0x00, 0x62, 0x00, 0x62}));
}

TEST(FlateZlibStreamTest, RoundTripsThroughZlib) {
  std::mt19937 random(9);
  Bytes twoLetters(200000), skewed(300000);
  for (uint8_t &b : twoLetters) b = "ab"[random() & 1];
  for (uint8_t &b : skewed) b = static_cast<uint8_t>(random() % (1 + random() % 40));
  Bytes text = SystemText(4 << 20);
  ASSERT_GT(text.size(), 1u << 20) << "too little text under /usr/include";
  // Incompressible data grows by 5 bytes per stored block; the rest must shrink.
  auto stored = [](size_t n) { return n + 6 + 5 * (n / 32767 + 1); };
  auto half = [](size_t n) { return n / 2; };
  struct Case {
    const char *name;
    Bytes input;
    size_t largestStream;
  };
  const Case cases[] = {
      {"one byte", {0}, 9},
      {"two bytes", {'x', 'y'}, 10},
      {"three equal bytes", Bytes(3, 'z'), 11},
      {"random 1000", RandomBytes(1000, 1), stored(1000)},
      {"random 65535", RandomBytes(65535, 2), stored(65535)},
      {"random 65536", RandomBytes(65536, 3), stored(65536)},
      {"random 65537", RandomBytes(65537, 4), stored(65537)},
      {"random 300000", RandomBytes(300000, 5), stored(300000)},
      {"run of 259", Bytes(259, 'r'), 20},
      {"run of 2 MB", Bytes(2 << 20, 0), 3000},
      {"two letters", twoLetters, 200000 / 6},
      {"skewed bytes", skewed, stored(300000)},
      {"source code", SourceCode(), half(SourceCode().size())},
      {"text 70000", Bytes(text.begin(), text.begin() + 70000), half(70000)},
      {"text, several MB", text, half(text.size())},
  };
  for (const Case &c : cases) {
    Bytes stream = Compress(c.input);
    ASSERT_EQ(stream[0], 0x78) << c.name;
    ASSERT_EQ(stream[1], 0x9C) << c.name;
    uint32_t adler = ZlibAdler(c.input);
    const uint8_t *t = stream.data() + stream.size() - 4;
    EXPECT_EQ((uint32_t{t[0]} << 24) | (t[1] << 16) | (t[2] << 8) | t[3], adler) << c.name;
    Bytes out;
    ASSERT_TRUE(test::InflateZlibStream(stream, &out)) << c.name;
    ASSERT_EQ(out, c.input) << c.name;
    EXPECT_LE(stream.size(), c.largestStream) << c.name;
  }
}

TEST(FlateZlibStreamTest, EachCallStartsAfresh) {
  Bytes text = SystemText(200000);
  Bytes first = Compress(text);
  Compress(Bytes(5, 'q')); // lowers the search's stop length near its end
  Compress(RandomBytes(100000, 6));
  EXPECT_EQ(Compress(text), first);
}

TEST(FlateAdler32Test, AgreesWithZlibAcrossChunkBoundaries) {
  Bytes data = RandomBytes(5552 * 3 + 100, 7);
  for (size_t length : {0u, 1u, 15u, 16u, 17u, 5551u, 5552u, 5553u, 11104u, 16756u}) {
    Bytes part(data.begin(), data.begin() + static_cast<long>(length));
    EXPECT_EQ(Adler32(1, part.data(), static_cast<uint32_t>(length)), ZlibAdler(part)) << length;
  }
  // Continued from a running value, and with the largest sums the deferral must hold.
  Bytes ones(5552 * 2 + 7, 0xFF);
  for (uint32_t running : {0x12345678u, 0xFFF0FFF0u}) {
    EXPECT_EQ(Adler32(running, ones.data(), static_cast<uint32_t>(ones.size())),
              adler32(running, ones.data(), static_cast<uInt>(ones.size())));
  }
  uint32_t split = Adler32(Adler32(1, data.data(), 1000), data.data() + 1000,
                           static_cast<uint32_t>(data.size() - 1000));
  EXPECT_EQ(split, ZlibAdler(data));
}

TEST(FlateAdler32Test, NullDataGivesTheInitialValueAndEmptyDataChangesNothing) {
  EXPECT_EQ(Adler32(0, nullptr, 0), 1u);
  EXPECT_EQ(Adler32(0xDEADBEEF, nullptr, 1000), 1u);
  uint8_t byte = 7;
  EXPECT_EQ(Adler32(0x00A500B6, &byte, 0), 0x00A500B6u);
}

// A target inside a larger area whose bytes outside the target must stay untouched.
struct GuardedTarget {
  static constexpr size_t kGuard = 32;
  explicit GuardedTarget(size_t size) : size(size), memory(size + 2 * kGuard, 0xA5) {}
  uint8_t *Target() { return memory.data() + kGuard; }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (memory[i] != 0xA5 || memory[kGuard + size + i] != 0xA5) return false;
    }
    return true;
  }
  size_t size;
  Bytes memory;
};

TEST(FlateZlibStreamTest, TargetsOfSixBytesOrLessGetNothing) {
  const Bytes source = {'h', 'e', 'l', 'l', 'o'};
  for (uint32_t size = 0; size <= 6; ++size) {
    GuardedTarget target(size);
    std::fill(target.memory.begin(), target.memory.end(), 0xA5);
    testing::internal::CaptureStderr();
    int32_t result = CompressToZlib(target.Target(), size, source.data(), 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kTargetTooSmall) << size;
    EXPECT_EQ(result, static_cast<int32_t>(size + 1)) << size;
    EXPECT_TRUE(std::all_of(target.memory.begin(), target.memory.end(),
                            [](uint8_t b) { return b == 0xA5; }))
        << "target of " << size << " was written";
  }
}

// For every target size: the result is always the full stream length, no byte outside
// the target is written, a target at least that long holds the whole stream, and a
// shorter one holds its beginning as far as the DEFLATE data fits.
TEST(FlateZlibStreamTest, EveryTargetSizeGivesTheFullLengthAndStaysInside) {
  Bytes text = SystemText(3000);
  const Bytes inputs[] = {{}, {'a'}, RandomBytes(300, 8), text};
  for (const Bytes &input : inputs) {
    const Bytes full = Compress(input);
    const size_t deflateLength = full.size() - 6;
    for (uint32_t size = 7; size <= full.size() + 2; ++size) {
      GuardedTarget target(size);
      testing::internal::CaptureStderr();
      int32_t result =
          CompressToZlib(target.Target(), size, input.data(), static_cast<uint32_t>(input.size()));
      std::string messages = testing::internal::GetCapturedStderr();
      ASSERT_EQ(result, static_cast<int32_t>(full.size())) << "size " << size;
      ASSERT_TRUE(target.GuardsIntact()) << "size " << size;
      if (size >= full.size()) {
        ASSERT_TRUE(std::equal(full.begin(), full.end(), target.Target())) << "size " << size;
        ASSERT_EQ(messages, "") << "size " << size;
      } else if (deflateLength + 2 <= size) {
        // Only the trailer lacks room: no message, and what fits is the stream's start.
        ASSERT_EQ(messages, "") << "size " << size;
        ASSERT_TRUE(std::equal(full.begin(), full.begin() + size, target.Target())) << size;
      } else {
        ASSERT_FALSE(messages.empty()) << "size " << size;
        for (size_t at = 0; at < messages.size(); at += std::string(kOutputFull).size()) {
          ASSERT_EQ(messages.compare(at, std::string(kOutputFull).size(), kOutputFull), 0)
              << "size " << size << ": " << messages;
        }
      }
      // The same in a heap block of exactly the target's size, for the address sanitizer.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
      testing::internal::CaptureStderr();
      CompressToZlib(exact.get(), size, input.data(), static_cast<uint32_t>(input.size()));
      testing::internal::GetCapturedStderr();
    }
  }
}

TEST(FlateZlibStreamTest, StoredDataInTheWritersTargetLacksOnlyTheLastTrailerByte) {
  // The writer gives n + 10 bytes; a stored block takes n + 5 and the stream n + 11.
  const Bytes input = RandomBytes(1000, 9);
  const Bytes full = Compress(input);
  ASSERT_EQ(full.size(), input.size() + 11);
  GuardedTarget target(input.size() + 10);
  testing::internal::CaptureStderr();
  int32_t result = CompressToZlib(target.Target(), static_cast<uint32_t>(target.size), input.data(),
                                  static_cast<uint32_t>(input.size()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(result, static_cast<int32_t>(input.size() + 11));
  EXPECT_TRUE(target.GuardsIntact());
  EXPECT_TRUE(std::equal(full.begin(), full.end() - 1, target.Target()));
}

} // namespace
} // namespace velk::flate
