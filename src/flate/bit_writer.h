// bit_writer.h - packs DEFLATE bit fields, least significant bit first, into one
// caller-supplied memory area of fixed capacity, and copies stored-block bytes behind
// their length fields.
//
// Bits gather in a 32-bit accumulator and leave it as pairs of bytes, so the capacity
// is tested once per pair. When the area is full the writer reports it, starts again
// at the beginning of the area and carries on: it never writes outside the area, and
// its caller never has to handle an error.
#ifndef VELK_FLATE_BIT_WRITER_H
#define VELK_FLATE_BIT_WRITER_H

#include <cstdint>

namespace velk::flate {

// The one bit writer of the encoder.
struct BitWriter {
  uint8_t *targetBuffer;   // first byte of the area that may be written
  uint32_t targetCapacity; // bytes that may be written from targetBuffer on (at least 2)
  uint32_t writePosition;  // index of the next byte to write, at most targetCapacity
  uint32_t bitAccumulator; // pending bits, oldest in bit 0; zero above pendingBitCount
  int32_t pendingBitCount; // 0 to 16 between calls
};
extern BitWriter bitWriter;

// Binds the writer to capacity bytes at target and empties it.
void InitBitWriter(uint8_t *target, uint32_t capacity);

// What the writer does when the area has no room for the bytes to be written: reports
// it and starts writing again at index 0.
void OutputFull();

// Appends the low length bits (0 to 16) of value; value has no bits at or above length.
inline void PutBits(uint32_t value, int32_t length) {
  BitWriter &w = bitWriter;
  w.bitAccumulator |= value << w.pendingBitCount;
  w.pendingBitCount += length;
  if (w.pendingBitCount <= 16) return;
  if (w.writePosition >= w.targetCapacity - 1) OutputFull();
  w.targetBuffer[w.writePosition] = static_cast<uint8_t>(w.bitAccumulator);
  w.targetBuffer[w.writePosition + 1] = static_cast<uint8_t>(w.bitAccumulator >> 8);
  w.writePosition += 2;
  w.pendingBitCount -= 16;
  // The bits of value that did not fit into the pair just written.
  w.bitAccumulator = value >> (length - w.pendingBitCount);
}

// The low length bits (at least 1) of code in reverse order.
uint32_t ReverseBits(uint32_t code, int32_t length);

// Writes the pending bits, padded with zero bits to a whole byte.
void AlignToByte();

// Aligns to a byte, writes LEN and NLEN of length (at most 65,535), then copies the
// length bytes at data. Data that do not fit are not copied at all.
void CopyStoredBlock(const uint8_t *data, uint32_t length);

} // namespace velk::flate

#endif
