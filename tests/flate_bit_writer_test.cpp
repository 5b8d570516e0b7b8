// Bit writer: field packing order, the pair-of-bytes rule, byte alignment, stored
// copies, and what happens when the area is full.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "flate/bit_writer.h"

namespace velk::flate {
namespace {

// The writer under test.
BitWriter bitWriter;

using Bytes = std::vector<uint8_t>;
constexpr const char *kFull = "output buffer too small for in-memory compression";

// An area with guard bytes on both sides, which must never change.
class FlateBitWriterTest : public ::testing::Test {
protected:
  static constexpr size_t kGuard = 16;
  static constexpr uint8_t kGuardByte = 0xA5;

  void Bind(uint32_t capacity) {
    memory_.assign(capacity + 2 * kGuard, kGuardByte);
    capacity_ = capacity;
    InitBitWriter(bitWriter, memory_.data() + kGuard, capacity);
  }
  Bytes Written() const {
    return Bytes(memory_.begin() + kGuard, memory_.begin() + kGuard + bitWriter.writePosition);
  }
  Bytes Area() const {
    return Bytes(memory_.begin() + kGuard, memory_.begin() + kGuard + capacity_);
  }
  void ExpectGuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      ASSERT_EQ(memory_[i], kGuardByte) << "byte written before the area";
      ASSERT_EQ(memory_[kGuard + capacity_ + i], kGuardByte) << "byte written after the area";
    }
  }
  void TearDown() override { ExpectGuardsIntact(); }

  Bytes memory_;
  uint32_t capacity_ = 0;
};

TEST_F(FlateBitWriterTest, PendingBitsLeaveAsAPairOnlyWhenMoreThanSixteen) {
  Bind(64);
  PutBits(bitWriter, 0xAB, 8);
  PutBits(bitWriter, 0xCD, 8);
  EXPECT_TRUE(Written().empty()) << "exactly 16 pending bits stay pending";
  EXPECT_EQ(bitWriter.pendingBitCount, 16);
  PutBits(bitWriter, 1, 1);
  EXPECT_EQ(Written(), (Bytes{0xAB, 0xCD}));
  EXPECT_EQ(bitWriter.pendingBitCount, 1);
  EXPECT_EQ(bitWriter.bitAccumulator, 1u);
}

TEST_F(FlateBitWriterTest, SixteenPendingPlusSixteenNewWritesTheOldSixteen) {
  Bind(64);
  PutBits(bitWriter, 0x1234, 16);
  PutBits(bitWriter, 0xFEDC, 16);
  EXPECT_EQ(Written(), (Bytes{0x34, 0x12}));
  EXPECT_EQ(bitWriter.pendingBitCount, 16);
  EXPECT_EQ(bitWriter.bitAccumulator, 0xFEDCu);
}

TEST_F(FlateBitWriterTest, AlignToBytePadsWithZeros) {
  struct Case {
    std::vector<std::pair<uint32_t, int>> fields;
    Bytes expected;
  };
  const Case cases[] = {
      {{}, {}},                                       // nothing pending: nothing written
      {{{5, 3}}, {0x05}},                             // 101, then five zero bits
      {{{0xFF, 8}}, {0xFF}},                          // exactly one byte pending: one byte
      {{{0x1FF, 9}}, {0xFF, 0x01}},                   // the ninth bit alone in a second byte
      {{{0xFFFF, 16}}, {0xFF, 0xFF}},                 // a full pair
      {{{1, 1}, {0, 0}, {3, 2}}, {0x07}},             // a zero-length field adds nothing
      {{{0x7FFF, 15}, {0x3, 2}}, {0xFF, 0xFF, 0x01}}, // 17 bits: pair, then one byte
  };
  for (const Case &c : cases) {
    Bind(16);
    for (auto [value, length] : c.fields) PutBits(bitWriter, value, length);
    AlignToByte(bitWriter);
    EXPECT_EQ(Written(), c.expected) << "fields: " << c.fields.size();
    EXPECT_EQ(bitWriter.pendingBitCount, 0);
    EXPECT_EQ(bitWriter.bitAccumulator, 0u);
  }
}

TEST_F(FlateBitWriterTest, FieldsPackLeastSignificantBitFirst) {
  // The start of a final fixed-code block holding "a", field by field.
  Bind(16);
  PutBits(bitWriter, 1, 1);    // BFINAL = 1                      -> bit 0
  PutBits(bitWriter, 1, 2);    // BTYPE = 01 (fixed)              -> bits 1-2
  PutBits(bitWriter, 0x89, 8); // 'a': code 10010001, first bit   -> bits 3-10
                               //      first, so reversed: 10001001
  PutBits(bitWriter, 0, 7);    // end of block: code 0000000      -> bits 11-17
  AlignToByte(bitWriter);      // padding                          -> bits 18-23
  // bits 0-7: 1,1,0, 0,1,1,0,0 = 0x4B; bits 8-15: 0,0,1,0,0,0,0,0 = 0x04; bits 16-23: 0.
  EXPECT_EQ(Written(), (Bytes{0x4B, 0x04, 0x00}));
}

TEST(FlateReverseBitsTest, ReversesTheLowBitsOnly) {
  struct Case {
    uint32_t code;
    int32_t length;
    uint32_t expected;
  };
  const Case cases[] = {
      {6, 3, 3},  // 110 -> 011
      {1, 5, 16}, // 00001 -> 10000
      {1, 1, 1},
      {0x12, 8, 0x48}, // 00010010 -> 01001000
      {0x7FFF, 15, 0x7FFF},
      {0x4001, 15, 0x4001}, // palindrome
      {0x0001, 15, 0x4000},
      {0xF5, 4, 0xA}, // bits at and above the length are ignored: 0101 -> 1010
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ReverseBits(c.code, c.length), c.expected) << c.code << "/" << c.length;
  }
}

TEST_F(FlateBitWriterTest, StoredCopyWritesLengthsAfterAlignment) {
  Bind(32);
  const uint8_t data[5] = {'h', 'e', 'l', 'l', 'o'};
  CopyStoredBlock(bitWriter, data, 5);
  EXPECT_EQ(Written(), (Bytes{0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'}));

  Bind(32);
  PutBits(bitWriter, 0x5, 3);
  CopyStoredBlock(bitWriter, data, 0);
  EXPECT_EQ(Written(), (Bytes{0x05, 0x00, 0x00, 0xFF, 0xFF}));
}

TEST_F(FlateBitWriterTest, StoredCopyEndingAtCapacityFitsAndOneMoreIsRefused) {
  std::vector<uint8_t> data(20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x30 + i);

  Bind(24);
  testing::internal::CaptureStderr();
  CopyStoredBlock(bitWriter, data.data(), 20);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(bitWriter.writePosition, 24u);
  EXPECT_EQ(Written()[23], 0x30 + 19);

  Bind(24);
  data.push_back(0x7F);
  testing::internal::CaptureStderr();
  CopyStoredBlock(bitWriter, data.data(), 21);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kFull);
  EXPECT_EQ(bitWriter.writePosition, 4u) << "LEN and NLEN stay written, the copy is skipped";
  Bytes area = Area();
  EXPECT_EQ(Bytes(area.begin(), area.begin() + 4), (Bytes{21, 0, 0xEA, 0xFF}));
  for (size_t i = 4; i < area.size(); ++i) EXPECT_EQ(area[i], kGuardByte) << i;
}

TEST_F(FlateBitWriterTest, PairNeverTakesTheLastFreeByte) {
  Bind(5);
  PutBits(bitWriter, 0x2211, 16);
  PutBits(bitWriter, 0x4433, 16);
  PutBits(bitWriter, 0x55, 8); // 11 22 went out at 0, now 33 44 at 2
  PutBits(bitWriter, 0x66, 8); // 16 pending: 55 66
  EXPECT_EQ(bitWriter.writePosition, 4u);
  testing::internal::CaptureStderr();
  PutBits(bitWriter, 0, 1); // 17 pending: the pair 55 66 does not fit at index 4 of 5
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kFull);
  EXPECT_EQ(bitWriter.writePosition, 2u);
  EXPECT_EQ(Area(), (Bytes{0x55, 0x66, 0x33, 0x44, kGuardByte}));
}

TEST_F(FlateBitWriterTest, AlignmentByteAtCapacityWrapsToTheStart) {
  Bind(4);
  PutBits(bitWriter, 0xBBAA, 16);
  PutBits(bitWriter, 0xDDCC, 16);
  PutBits(bitWriter, 0x1, 1); // AA BB went out at 0, now CC DD at 2: the area is full
  EXPECT_EQ(bitWriter.writePosition, 4u);
  testing::internal::CaptureStderr();
  AlignToByte(bitWriter); // one bit pending, no byte free
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kFull);
  EXPECT_EQ(bitWriter.writePosition, 1u);
  EXPECT_EQ(Area(), (Bytes{0x01, 0xBB, 0xCC, 0xDD}));
}

TEST_F(FlateBitWriterTest, LongOverrunKeepsReportingAndStaysInside) {
  Bind(7);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 40; ++i) PutBits(bitWriter, 0xFFFF, 16);
  CopyStoredBlock(bitWriter, memory_.data(), 3);
  AlignToByte(bitWriter);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_GT(messages.size(), std::string(kFull).size());
  EXPECT_EQ(messages.find('\n'), std::string::npos);
  EXPECT_LE(bitWriter.writePosition, 7u);
}

// A test-only reader of the writer's bit order.
class TinyBitReader {
public:
  explicit TinyBitReader(const Bytes &bytes) : bytes_(bytes) {}
  uint32_t Read(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++pos_) {
      v |= static_cast<uint32_t>((bytes_.at(pos_ >> 3) >> (pos_ & 7)) & 1) << i;
    }
    return v;
  }
  size_t BitPos() const { return pos_; }

private:
  const Bytes &bytes_;
  size_t pos_ = 0;
};

TEST_F(FlateBitWriterTest, RandomFieldsRoundTripThroughAReader) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::pair<uint32_t, int>> fields;
    size_t bits = 0;
    int count = 1 + static_cast<int>(random() % 3000);
    for (int i = 0; i < count; ++i) {
      int length = static_cast<int>(random() % 17);
      uint32_t value = length == 0 ? 0 : random() & ((1u << length) - 1);
      fields.push_back({value, length});
      bits += length;
    }
    uint32_t capacity = static_cast<uint32_t>((bits + 7) / 8);
    Bind(capacity < 2 ? 2 : capacity);
    for (auto [value, length] : fields) PutBits(bitWriter, value, length);
    AlignToByte(bitWriter);
    ASSERT_EQ(bitWriter.writePosition, (bits + 7) / 8) << "round " << round;
    Bytes out = Written();
    TinyBitReader reader(out);
    for (size_t i = 0; i < fields.size(); ++i) {
      ASSERT_EQ(reader.Read(fields[i].second), fields[i].first)
          << "round " << round << " field " << i;
    }
    if (bits % 8 != 0) {
      EXPECT_EQ(reader.Read(static_cast<int>(8 - bits % 8)), 0u) << "padding";
    }
  }
}

// The working copies used for whole blocks must leave exactly what PutBits leaves: the
// same bytes, the same position and pending bits, and nothing written beyond them.
TEST_F(FlateBitWriterTest, WorkingCopiesLeaveWhatPutBitsLeaves) {
  std::mt19937 random(99);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::pair<uint32_t, int>> before, fields;
    for (int i = static_cast<int>(random() % 4); i > 0; --i)
      before.push_back({1, 1 + static_cast<int>(random() % 16)});
    for (int i = static_cast<int>(random() % 200); i > 0; --i) {
      int length = static_cast<int>(random() % 17);
      fields.push_back({length == 0 ? 0 : random() & ((1u << length) - 1), length});
    }
    auto run = [&](int mode) {
      Bind(1024);
      for (auto [value, length] : before) PutBits(bitWriter, value, length);
      if (mode == 0) {
        for (auto [value, length] : fields) PutBits(bitWriter, value, length);
      } else if (mode == 1) {
        LocalBitWriter w(bitWriter);
        for (auto [value, length] : fields) w.Put(value, length);
        w.Finish();
      } else {
        EXPECT_TRUE(BitsFit(bitWriter, fields.size() * 16));
        WideBitWriter w(bitWriter);
        for (auto [value, length] : fields) w.Put(value, length);
        w.Finish();
      }
      return std::make_tuple(Area(), bitWriter.writePosition, bitWriter.bitAccumulator,
                             bitWriter.pendingBitCount);
    };
    auto expected = run(0);
    ASSERT_EQ(run(1), expected) << "round " << round;
    ASSERT_EQ(run(2), expected) << "round " << round;
  }
}

// Fields of up to 32 bits, each a code and its extra bits together, leave exactly what
// PutBits leaves when each is sent as its low 16 bits and then the rest.
TEST_F(FlateBitWriterTest, LongFieldsLeaveWhatPutBitsLeaves) {
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::pair<uint32_t, int>> before, fields;
    for (int i = static_cast<int>(random() % 4); i > 0; --i)
      before.push_back({1, 1 + static_cast<int>(random() % 16)});
    for (int i = static_cast<int>(random() % 120); i > 0; --i) {
      // Mostly the lengths of codes with extra bits, sometimes the extremes.
      int length = 1 + static_cast<int>(random() % (round % 3 == 0 ? 32 : 28));
      uint32_t value = static_cast<uint32_t>(random());
      if (length < 32) value &= (1u << length) - 1;
      fields.push_back({value, length});
    }
    auto run = [&](bool wide) {
      Bind(1024);
      for (auto [value, length] : before) PutBits(bitWriter, value, length);
      if (wide) {
        EXPECT_TRUE(BitsFit(bitWriter, fields.size() * 32));
        WideBitWriter w(bitWriter);
        for (auto [value, length] : fields) w.PutLong(value, length);
        w.Finish();
      } else {
        for (auto [value, length] : fields) {
          int low = length < 16 ? length : 16;
          PutBits(bitWriter, value & ((1u << low) - 1), low);
          if (length > 16) PutBits(bitWriter, value >> 16, length - 16);
        }
      }
      return std::make_tuple(Area(), bitWriter.writePosition, bitWriter.bitAccumulator,
                             bitWriter.pendingBitCount);
    };
    ASSERT_EQ(run(true), run(false)) << "round " << round;
  }
}

// Fields of up to 48 bits sent with eight-byte stores, as a block's symbols are, while
// the stores stay inside the block's bytes, and the rest as long fields: once the stream
// goes on and ends, the area and the writer are as PutBits leaves them, although the
// stores wrote bytes early.
TEST_F(FlateBitWriterTest, EightByteStoresLeaveWhatPutBitsLeavesByTheEnd) {
  std::mt19937 random(11);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::pair<uint64_t, int>> before, fields, after;
    for (int i = static_cast<int>(random() % 4); i > 0; --i)
      before.push_back({1, 1 + static_cast<int>(random() % 16)});
    uint64_t bits = 0;
    for (int i = static_cast<int>(random() % 120); i > 0; --i) {
      int length = static_cast<int>(random() % (round % 4 == 0 ? 49 : 21));
      uint64_t value = (static_cast<uint64_t>(random()) << 32 | random()) & ((1ull << length) - 1);
      fields.push_back({value, length});
      bits += static_cast<uint64_t>(length);
    }
    for (int i = static_cast<int>(random() % 3); i > 0; --i)
      after.push_back({random() & 0x3FF, 10});
    auto put = [&](uint64_t value, int length) {
      for (; length > 16; length -= 16, value >>= 16) PutBits(bitWriter, value & 0xFFFF, 16);
      PutBits(bitWriter, static_cast<uint32_t>(value), length);
    };
    auto run = [&](bool stores) {
      Bind(1024);
      for (auto [value, length] : before) PutBits(bitWriter, static_cast<uint32_t>(value), length);
      if (stores) {
        EXPECT_TRUE(BitsFit(bitWriter, bits));
        const uint64_t endByte = (BitPosition(bitWriter) + bits + 7) / 8;
        WideBitWriter w(bitWriter);
        w.Settle();
        size_t i = 0;
        for (; i < fields.size() && w.Position() + 8 <= endByte; ++i)
          w.PutAndStore(fields[i].first, fields[i].second);
        for (; i < fields.size(); ++i) {
          auto [value, length] = fields[i];
          if (length > 32) {
            w.PutLong(static_cast<uint32_t>(value), 32);
            value >>= 32;
            length -= 32;
          }
          if (length > 0) w.PutLong(static_cast<uint32_t>(value), length);
        }
        w.Finish();
      } else {
        for (auto [value, length] : fields) put(value, length);
      }
      auto state = std::make_tuple(bitWriter.writePosition, bitWriter.bitAccumulator,
                                   bitWriter.pendingBitCount);
      for (auto [value, length] : after) PutBits(bitWriter, static_cast<uint32_t>(value), length);
      AlignToByte(bitWriter);
      return std::make_tuple(Area(), state);
    };
    ASSERT_EQ(run(true), run(false)) << "round " << round;
  }
}

TEST_F(FlateBitWriterTest, BitsFitLeavesRoomForEveryPair) {
  Bind(10);
  PutBits(bitWriter, 0x3F, 6);
  EXPECT_TRUE(BitsFit(bitWriter, 58));  // 64 bits: 8 bytes, the last pair at 6 and 7
  EXPECT_FALSE(BitsFit(bitWriter, 80)); // 86 bits could fill the area
}

} // namespace
} // namespace velk::flate
