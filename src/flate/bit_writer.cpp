// bit_writer.cpp - the bit writer's byte-boundary operations and its full-area action.
#include "flate/bit_writer.h"

#include <cstring>

#include "flate/encoder_state.h"

namespace velk::flate {

namespace {
constexpr const char *kOutputFullMessage = "output buffer too small for in-memory compression";

// Makes no capacity test, so the caller must make sure that there is room first.
inline void WriteByte(BitWriter &writer, uint32_t value) {
  writer.targetBuffer[writer.writePosition++] = static_cast<uint8_t>(value);
}

// Writes the low 16 bits of value as two bytes, low byte first, after the capacity test.
inline void WritePair(BitWriter &writer, uint32_t value) {
  // Both bytes need room: with capacity 10, position 8 still fills bytes 8 and 9, while position 9
  // restarts at 0.
  if (writer.writePosition >= writer.targetCapacity - 1) OutputFull(writer);
  WriteByte(writer, value);
  WriteByte(writer, value >> 8);
}
} // namespace

void InitBitWriter(BitWriter &writer, uint8_t *target, uint32_t capacity) {
  writer.targetBuffer = target;
  writer.targetCapacity = capacity;
  writer.writePosition = 0;
  writer.bitAccumulator = 0;
  writer.pendingBitCount = 0;
}

void OutputFull(BitWriter &writer) {
  ReportCompressError(kOutputFullMessage);
  // Callers write right after this returns, so the index must be valid again; output from the
  // start of the area is then overwritten.
  writer.writePosition = 0;
}

void AlignToByte(BitWriter &writer) {
  // Up to 16 bits can be pending: 11 take two bytes, whose top 5 bits are zero because the
  // accumulator is clear above the count.
  if (writer.pendingBitCount > 8) {
    WritePair(writer, writer.bitAccumulator);
  } else if (writer.pendingBitCount > 0) {
    if (writer.writePosition >= writer.targetCapacity) OutputFull(writer);
    WriteByte(writer, writer.bitAccumulator);
  }
  writer.bitAccumulator = 0;
  writer.pendingBitCount = 0;
}

void CopyStoredBlock(BitWriter &writer, const uint8_t *data, uint32_t length) {
  AlignToByte(writer);
  WritePair(writer, length);
  // Only the low 16 bits go out, so length 5 gives the bytes 05 00 FA FF.
  WritePair(writer, ~length);
  // The sum is taken in 64 bits so that it cannot wrap and pass the test.
  if (static_cast<uint64_t>(writer.writePosition) + length > writer.targetCapacity) {
    ReportCompressError(kOutputFullMessage);
    return;
  }
  std::memcpy(writer.targetBuffer + writer.writePosition, data, length);
  writer.writePosition += length;
}

} // namespace velk::flate
