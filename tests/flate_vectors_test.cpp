// Reference vectors: for each input, the encoder's zlib stream must equal the expected
// stream byte for byte, also in a target of exactly the stream's size.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "flate/zlib_stream.h"
#include "support/zlib_inflate.h"

namespace velk::flate {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FlateVectorTest : public ::testing::TestWithParam<const char *> {};

TEST_P(FlateVectorTest, StreamEqualsTheReferenceByteForByte) {
  std::string base = std::string(VELK_TEST_DATA_DIR) + "/flate-vectors/" + GetParam();
  Bytes input = ReadBytes(base + ".in");
  Bytes expected = ReadBytes(base + ".zlib");
  ASSERT_FALSE(expected.empty());

  // Exactly the stream's size on the heap, so that any write beyond it is caught by the
  // address sanitizer in that build.
  std::unique_ptr<uint8_t[]> target(new uint8_t[expected.size()]);
  int32_t length = CompressToZlib(target.get(), static_cast<uint32_t>(expected.size()),
                                  input.data(), static_cast<uint32_t>(input.size()));
  ASSERT_EQ(length, static_cast<int32_t>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(target[i], expected[i])
        << "first difference at byte " << i << " of " << expected.size();
  }
  Bytes out;
  ASSERT_TRUE(test::InflateZlibStream(target.get(), expected.size(), &out));
  EXPECT_EQ(out, input);
}

INSTANTIATE_TEST_SUITE_P(Vectors, FlateVectorTest,
                         ::testing::Values("ascending_256", "distance_4096_4097", "letters_100000",
                                           "phrases_300000", "prose_150000", "random_65536",
                                           "run_a_300000", "two_letters_200000", "words_400000"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
} // namespace velk::flate
