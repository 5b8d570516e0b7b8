// bit_writer.cpp - the bit writer's byte-boundary operations and its full-area action.
#include "flate/bit_writer.h"

#include <cstring>

#include "flate/encoder_state.h"

namespace velk::flate {

namespace {
constexpr const char *kOutputFullMessage = "output buffer too small for in-memory compression";

inline void WriteByte(uint32_t value) {
  bitWriter.targetBuffer[bitWriter.writePosition++] = static_cast<uint8_t>(value);
}

// Writes the low 16 bits of value as two bytes, low byte first, after the capacity test.
inline void WritePair(uint32_t value) {
  if (bitWriter.writePosition >= bitWriter.targetCapacity - 1) OutputFull();
  WriteByte(value);
  WriteByte(value >> 8);
}
} // namespace

BitWriter bitWriter;

void InitBitWriter(uint8_t *target, uint32_t capacity) {
  bitWriter.targetBuffer = target;
  bitWriter.targetCapacity = capacity;
  bitWriter.writePosition = 0;
  bitWriter.bitAccumulator = 0;
  bitWriter.pendingBitCount = 0;
}

void OutputFull() {
  OutputFull(bitWriter);
}

void OutputFull(BitWriter &writer) {
  ReportCompressError(kOutputFullMessage);
  writer.writePosition = 0;
}

uint32_t ReverseBits(uint32_t code, int32_t length) {
  if (length <= 0) return 0;
  // Reverses all 32 bits, then keeps the reversed low length bits.
  uint32_t x = code;
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
  x = (x >> 16) | (x << 16);
  return x >> (32 - length);
}

void AlignToByte() {
  if (bitWriter.pendingBitCount > 8) {
    WritePair(bitWriter.bitAccumulator);
  } else if (bitWriter.pendingBitCount > 0) {
    if (bitWriter.writePosition >= bitWriter.targetCapacity) OutputFull();
    WriteByte(bitWriter.bitAccumulator);
  }
  bitWriter.bitAccumulator = 0;
  bitWriter.pendingBitCount = 0;
}

void CopyStoredBlock(const uint8_t *data, uint32_t length) {
  AlignToByte();
  WritePair(length);
  WritePair(~length);
  if (static_cast<uint64_t>(bitWriter.writePosition) + length > bitWriter.targetCapacity) {
    ReportCompressError(kOutputFullMessage);
    return;
  }
  std::memcpy(bitWriter.targetBuffer + bitWriter.writePosition, data, length);
  bitWriter.writePosition += length;
}

} // namespace velk::flate
