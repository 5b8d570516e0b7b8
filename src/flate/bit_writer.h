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
// the block certainly fits the area, a wider copy gathers 64 bits and writes four bytes
// at a time. Both leave exactly the bytes and the state that PutBits would leave.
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

// A faster working copy for fields that BitsFit has found room for: it gathers up to 63
// bits and writes four bytes at a time, always keeping at least 16 bits back, and Finish
// leaves the bit writer exactly where the pair-wise PutBits would have left it.
class WideBitWriter {
public:
  explicit WideBitWriter(BitWriter &home)
      : home_(home), accumulator_(home.bitAccumulator), pending_(home.pendingBitCount),
        buffer_(home.targetBuffer), position_(home.writePosition) {}
  void Put(uint32_t value, int32_t length) {
    accumulator_ |= static_cast<uint64_t>(value) << pending_;
    pending_ += length;
    if (pending_ >= 48) {
      for (int i = 0; i < 4; ++i)
        buffer_[position_ + i] = static_cast<uint8_t>(accumulator_ >> (8 * i));
      position_ += 4;
      accumulator_ >>= 32;
      pending_ -= 32;
    }
  }
  // Appends the low length bits (1 to 32, never 0) of value, which may be a code and
  // its extra bits together. Four bytes leave first when 32 or more bits are pending:
  // with at least one more bit, PutBits would have written those 32 bits by now as well.
  // Not to be mixed with Put in one run of fields.
  void PutLong(uint32_t value, int32_t length) {
    if (pending_ >= 32) {
      for (int i = 0; i < 4; ++i)
        buffer_[position_ + i] = static_cast<uint8_t>(accumulator_ >> (8 * i));
      position_ += 4;
      accumulator_ >>= 32;
      pending_ -= 32;
    }
    accumulator_ |= static_cast<uint64_t>(value) << pending_;
    pending_ += length;
  }
  void Finish() {
    while (pending_ > 16) {
      buffer_[position_] = static_cast<uint8_t>(accumulator_);
      buffer_[position_ + 1] = static_cast<uint8_t>(accumulator_ >> 8);
      position_ += 2;
      accumulator_ >>= 16;
      pending_ -= 16;
    }
    home_.writePosition = position_;
    home_.bitAccumulator = static_cast<uint32_t>(accumulator_);
    home_.pendingBitCount = pending_;
  }

private:
  BitWriter &home_;
  uint64_t accumulator_;
  int32_t pending_;
  uint8_t *buffer_;
  uint32_t position_;
};

// The low length bits (at least 1) of code in reverse order.
uint32_t ReverseBits(uint32_t code, int32_t length);

// Writes the pending bits, padded with zero bits to a whole byte.
void AlignToByte(BitWriter &writer);

// Aligns to a byte, writes LEN and NLEN of length (at most 65,535), then copies the
// length bytes at data. Data that do not fit are not copied at all.
void CopyStoredBlock(BitWriter &writer, const uint8_t *data, uint32_t length);

} // namespace velk::flate

#endif
