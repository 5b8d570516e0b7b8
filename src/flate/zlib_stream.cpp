// zlib_stream.cpp - frames the DEFLATE data of one whole buffer as a zlib stream: the
// two header bytes, the blocks, and the Adler-32 of the source, high byte first.
#include "flate/zlib_stream.h"

#include "base/heap.h"
#include "flate/bit_writer.h"
#include "flate/block_emitter.h"
#include "flate/encoder_state.h"
#include "flate/match_finder.h"

namespace velk::flate {

namespace {
constexpr uint32_t kHeaderSize = 2;
constexpr uint32_t kTrailerSize = 4;
// Deflate with a 32 KiB window, default level class, no preset dictionary.
constexpr uint8_t kHeader0 = 0x78;
constexpr uint8_t kHeader1 = 0x9C;
constexpr uint32_t kAdlerModulus = 65521;
// The most bytes whose sums cannot overflow 32 bits before they are reduced.
constexpr uint32_t kAdlerChunk = 5552;
} // namespace

int32_t CompressToZlib(uint8_t *target, uint32_t targetSize, const uint8_t *source,
                       uint32_t sourceSize) {
  EncoderLease lease;
  return CompressToZlib(lease.Record(), target, targetSize, source, sourceSize);
}

EncoderState *NewEncoderRecord() {
  return static_cast<EncoderState *>(heap::AllocateZeroed(sizeof(EncoderState)));
}

void ReleaseEncoderRecord(EncoderState *record) {
  heap::Release(record);
}

int32_t CompressToZlib(EncoderState &enc, uint8_t *target, uint32_t targetSize,
                       const uint8_t *source, uint32_t sourceSize) {
  if (targetSize <= kHeaderSize + kTrailerSize) {
    // No stream fits: the shortest one takes 8 bytes. Nothing is written.
    ReportCompressError("target buffer too small");
    return static_cast<int32_t>(targetSize + 1);
  }
  enc.sourceCursor.sourceData = source;
  enc.sourceCursor.sourceSize = sourceSize;
  enc.sourceCursor.sourcePos = 0;
  InitBitWriter(enc.bitWriter, target + kHeaderSize, targetSize - kHeaderSize);
  InitTrees(enc);
  InitMatcher(enc, compressLevel);
  uint32_t c = DeflateAll(enc);
  uint32_t adler = Adler32(Adler32(0, nullptr, 0), source, sourceSize);

  target[0] = kHeader0;
  target[1] = kHeader1;
  // A stream that does not fit loses the trailer bytes that fall outside the target.
  uint32_t at = kHeaderSize + c;
  for (uint32_t i = 0; i < kTrailerSize; ++i) {
    if (at + i < targetSize) target[at + i] = static_cast<uint8_t>(adler >> (24 - 8 * i));
  }
  return static_cast<int32_t>(c + kHeaderSize + kTrailerSize);
}

uint32_t Adler32(uint32_t adler, const uint8_t *data, uint32_t length) {
  if (data == nullptr) return 1;
  uint32_t a = adler & 0xFFFF;
  uint32_t b = adler >> 16;
  while (length != 0) {
    uint32_t chunk = length < kAdlerChunk ? length : kAdlerChunk;
    length -= chunk;
    // Over n bytes d[0..n-1], a grows by their sum and b by n * a + the sum of
    // (n - i) * d[i]. Taken in groups of eight, with i = 8 * g + l, that is
    // 8 * (sum over g of the running column sums) - (sum over l of l * column l), where
    // column l sums the bytes l of the groups so far. The eight columns and their running
    // sums are kept two to a 64-bit word, 32 bits each, byte l in the low half and byte
    // l + 4 in the high half, so that one addition serves two; a chunk's sums stay far
    // below 2^32, so the halves never carry into each other.
    const uint32_t groups = chunk / 8;
    if (groups != 0) {
      constexpr uint64_t kLanes = 0x000000FF000000FFull;
      uint64_t column[4] = {};
      uint64_t running[4] = {};
      for (uint32_t g = 0; g < groups; ++g) {
        uint64_t word = 0;
        for (int i = 7; i >= 0; --i) word = (word << 8) | data[i];
        for (int l = 0; l < 4; ++l) {
          column[l] += (word >> (8 * l)) & kLanes;
          running[l] += column[l];
        }
        data += 8;
      }
      uint32_t sum = 0;
      uint32_t runningSum = 0;
      uint32_t weighted = 0;
      for (uint32_t l = 0; l < 4; ++l) {
        const uint32_t low = static_cast<uint32_t>(column[l]);
        const uint32_t high = static_cast<uint32_t>(column[l] >> 32);
        sum += low + high;
        runningSum += static_cast<uint32_t>(running[l]) + static_cast<uint32_t>(running[l] >> 32);
        weighted += l * low + (l + 4) * high;
      }
      // The true value of b fits 32 bits (the chunk's bound), so the arithmetic modulo
      // 2^32 gives it exactly.
      b += 8 * groups * a + 8 * runningSum - weighted;
      a += sum;
      chunk -= 8 * groups;
    }
    while (chunk != 0) {
      a += *data++;
      b += a;
      --chunk;
    }
    a %= kAdlerModulus;
    b %= kAdlerModulus;
  }
  return (b << 16) | a;
}

} // namespace velk::flate
