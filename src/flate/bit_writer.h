// bit_writer.h - packs DEFLATE bit fields, least significant bit first, into one
// caller-supplied memory area of fixed capacity, and copies stored-block bytes behind
// their length fields.
//
// Bits gather in a 32-bit accumulator and leave it as pairs of bytes, so the capacity
// is tested once per pair. When the area is full the writer reports it, starts again
// at the beginning of the area and carries on: it never writes outside the area, and
// its caller never has to handle an error.
//
// Loops that send a whole block work on a copy of the writer held in registers. When
// the block certainly fits the area, a wider copy gathers 64 bits and writes four or
// eight bytes at a time. Both leave exactly the state that PutBits would leave, and by
// the end of the stream the same bytes.
#ifndef VELK_FLATE_BIT_WRITER_H
#define VELK_FLATE_BIT_WRITER_H

#include <cstdint>

namespace velk::flate {

// The bit writer of one compression; it lives in the encoder's record.
struct BitWriter {
  uint8_t *targetBuffer;   // first byte of the area that may be written
  uint32_t targetCapacity; // bytes that may be written from targetBuffer on (at least 2)
  uint32_t writePosition;  // index of the next byte to write, at most targetCapacity
  uint32_t bitAccumulator; // pending bits, oldest in bit 0; zero above pendingBitCount
  int32_t pendingBitCount; // 0 to 16 between calls
};

// Binds the writer to capacity bytes at target and empties it.
void InitBitWriter(BitWriter &writer, uint8_t *target, uint32_t capacity);

// What the writer (or a working copy of it) does when the area has no room for the bytes
// to be written: reports it and starts writing again at index 0.
void OutputFull(BitWriter &writer);

// Appends the low length bits (0 to 16) of value; value has no bits at or above length.
// writer is the record's writer or a working copy of it that a hot loop keeps in
// registers and stores back afterwards.
inline void PutBits(BitWriter &writer, uint32_t value, int32_t length) {
  writer.bitAccumulator |= value << writer.pendingBitCount;
  writer.pendingBitCount += length;
  if (writer.pendingBitCount <= 16) return;
  if (writer.writePosition >= writer.targetCapacity - 1) OutputFull(writer);
  writer.targetBuffer[writer.writePosition] = static_cast<uint8_t>(writer.bitAccumulator);
  writer.targetBuffer[writer.writePosition + 1] = static_cast<uint8_t>(writer.bitAccumulator >> 8);
  writer.writePosition += 2;
  writer.pendingBitCount -= 16;
  // The bits of value that did not fit into the pair just written.
  writer.bitAccumulator = value >> (length - writer.pendingBitCount);
}

// A working copy of the bit writer for a loop that sends many fields; Finish stores it
// back. It behaves exactly as PutBits, full area included.
class LocalBitWriter {
public:
  explicit LocalBitWriter(BitWriter &home) : home_(home), writer_(home) {}
  void Put(uint32_t value, int32_t length) { PutBits(writer_, value, length); }
  void Finish() { home_ = writer_; }

private:
  BitWriter &home_;
  BitWriter writer_;
};

// True when bits more bits certainly fit into the area, so that the area cannot fill up
// while they are sent.
inline bool BitsFit(const BitWriter &writer, uint64_t bits) {
  uint64_t end = writer.writePosition + (writer.pendingBitCount + bits + 7) / 8 + 1;
  return end <= writer.targetCapacity;
}

// The bits written or pending so far, counted from the start of the area.
inline uint64_t BitPosition(const BitWriter &writer) {
  return static_cast<uint64_t>(writer.writePosition) * 8 +
         static_cast<uint32_t>(writer.pendingBitCount);
}

// A faster working copy of the bit writer, for the fields of a block that BitsFit has
// found room for. Its contract:
// - It gathers up to 64 bits. Put and PutLong write four bytes at a time and only whole
//   bytes that PutBits would have written too.
// - PutAndStore stores all eight bytes of the accumulator after every field and moves on
//   by the whole bytes among them, so it writes up to eight bytes past the logical end
//   of the output: zero bits, or bits of a partial byte. The stream writes each of those
//   bytes again later with its final value (this writer's Finish, PutBits, AlignToByte),
//   provided that every store stays inside the block, so inside the area that BitsFit
//   checked: Position() + 8 must not pass the block's last byte.
// - Finish rebuilds the state of the pair-wise writer exactly as PutBits would have left
//   it after the same fields: a position on a pair boundary with 1 to 16 bits pending,
//   taking back as pending bits the (at most 2) bytes already stored past that boundary.
class WideBitWriter {
public:
  explicit WideBitWriter(BitWriter &home)
      : home_(&home), accumulator_(home.bitAccumulator), pending_(home.pendingBitCount),
        buffer_(home.targetBuffer), position_(home.writePosition), start_(home.writePosition) {}
  void Put(uint32_t value, int32_t length) {
    accumulator_ |= static_cast<uint64_t>(value) << pending_;
    pending_ += length;
    if (pending_ >= 48) {
      uint8_t *const out = buffer_ + position_;
      for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(accumulator_ >> (8 * i));
      position_ += 4;
      accumulator_ >>= 32;
      pending_ -= 32;
    }
  }
  // Appends the low length bits (1 to 32, never 0) of value, which may be a code and
  // its extra bits together. Four bytes leave first when 32 or more bits are pending,
  // so up to 63 stay pending: a Put must not follow it in the same run of fields.
  void PutLong(uint32_t value, int32_t length) {
    if (pending_ >= 32) {
      uint8_t *const out = buffer_ + position_;
      for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(accumulator_ >> (8 * i));
      position_ += 4;
      accumulator_ >>= 32;
      pending_ -= 32;
    }
    accumulator_ |= static_cast<uint64_t>(value) << pending_;
    pending_ += length;
  }

  // Writes the whole pending bytes, so that at most 7 bits stay pending, as PutAndStore
  // needs.
  void Settle() {
    while (pending_ >= 8) {
      buffer_[position_++] = static_cast<uint8_t>(accumulator_);
      accumulator_ >>= 8;
      pending_ -= 8;
    }
  }
  // Index of the next byte that PutAndStore stores at.
  uint32_t Position() const { return position_; }
  // Appends the low length bits (0 to 56) of value with at most 7 bits pending (as
  // Settle and PutAndStore leave them), then stores the eight bytes of the accumulator
  // at Position() without a test, and keeps only the bits of its last, partial byte.
  void PutAndStore(uint64_t value, int32_t length) {
    accumulator_ |= value << pending_;
    pending_ += length;
    uint8_t *const out = buffer_ + position_;
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(accumulator_ >> (8 * i));
    position_ += static_cast<uint32_t>(pending_) >> 3;
    accumulator_ >>= pending_ & 56;
    pending_ &= 7;
  }

  // Stores the state back into the bit writer (see the class).
  void Finish() {
    // PutBits writes two bytes whenever more than 16 bits are pending, so after any
    // fields of total bits from the start it holds the last 1 to 16 of them.
    const uint32_t bits = (position_ - start_) * 8 + static_cast<uint32_t>(pending_);
    const uint32_t pairs = bits == 0 ? 0 : (bits - 1) / 16;
    const uint32_t at = start_ + 2 * pairs;
    while (position_ < at) {
      buffer_[position_++] = static_cast<uint8_t>(accumulator_);
      accumulator_ >>= 8;
    }
    // The bytes from at on that PutAndStore has written already (at most 2) are still
    // pending for PutBits.
    uint64_t accumulator = accumulator_;
    for (uint32_t p = position_; p > at;) accumulator = (accumulator << 8) | buffer_[--p];
    home_->writePosition = at;
    home_->bitAccumulator = static_cast<uint32_t>(accumulator);
    home_->pendingBitCount = static_cast<int32_t>(bits - 16 * pairs);
  }

private:
  BitWriter *home_;
  uint64_t accumulator_;
  int32_t pending_;
  uint8_t *buffer_;
  uint32_t position_;
  uint32_t start_; // the bit writer's position when this copy was made
};

// The bits of each byte in reverse order.
struct ByteReversal {
  uint8_t of[256];
  constexpr ByteReversal() : of() {
    for (int32_t b = 0; b < 256; ++b) {
      int32_t r = 0;
      for (int32_t i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
      of[b] = static_cast<uint8_t>(r);
    }
  }
};
inline constexpr ByteReversal kByteReversal;

// The low length bits (0 to 16) of code in reverse order; 0 for length 0.
constexpr uint32_t ReverseBits(uint32_t code, int32_t length) {
  const uint32_t reversed16 = (static_cast<uint32_t>(kByteReversal.of[code & 0xFF]) << 8) |
                              kByteReversal.of[(code >> 8) & 0xFF];
  return reversed16 >> (16 - length);
}

// Writes the pending bits, padded with zero bits to a whole byte.
void AlignToByte(BitWriter &writer);

// Aligns to a byte, writes LEN and NLEN of length (at most 65,535), then copies the
// length bytes at data. Data that do not fit are not copied at all.
void CopyStoredBlock(BitWriter &writer, const uint8_t *data, uint32_t length);

} // namespace velk::flate

#endif
