// The encoder's input reader and its report on standard error.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flate/encoder_state.h"

namespace velk::flate {
namespace {

// Puts a cursor straight into the shared static record and checks what ReadSource copies, what it
// returns and how far it moves sourcePos. The tests share that record, so each one assigns the
// whole cursor before its first read.
EncoderState &enc = StaticEncoder();

TEST(FlateReadSourceTest, ServesTheRestAndThenTheEnd) {
  std::vector<uint8_t> source(100);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);
  enc.sourceCursor = {source.data(), 100, 0};

  std::vector<uint8_t> destination(200, 0xEE);
  EXPECT_EQ(ReadSource(enc, destination.data(), 60), 60u);
  EXPECT_EQ(enc.sourceCursor.sourcePos, 60u);
  // 100 - 60 = 40 bytes remain; copying the 65536 asked for would overrun the 140 bytes left in
  // destination.
  EXPECT_EQ(ReadSource(enc, destination.data() + 60, 65536), 40u) << "only the rest";
  EXPECT_EQ(enc.sourceCursor.sourcePos, 100u);
  EXPECT_TRUE(std::equal(source.begin(), source.end(), destination.begin()));
  EXPECT_EQ(ReadSource(enc, destination.data() + 100, 65536), 0u) << "the end";
  EXPECT_EQ(enc.sourceCursor.sourcePos, 100u);
  for (size_t i = 100; i < destination.size(); ++i) ASSERT_EQ(destination[i], 0xEE) << i;
}

TEST(FlateReadSourceTest, AnEmptySourceEndsAtOnce) {
  enc.sourceCursor = {nullptr, 0, 0};
  uint8_t byte = 0x55;
  EXPECT_EQ(ReadSource(enc, &byte, 65536), 0u);
  EXPECT_EQ(byte, 0x55);
}

} // namespace
} // namespace velk::flate
