// zlib_stream.h - the encoder's one door: what a caller outside src/flate/ needs to
// compress, and nothing of the encoder's inside.
//
// - CompressionAreaSize: a target size that holds any stream the encoder makes of a text.
// - The record that holds a compression's state: EncoderLease gives an exported call (or a
//   single compression) one; NewEncoderRecord gives a thread that compresses for other
//   threads' calls one of its own. The record's layout stays inside the encoder.
// - CompressToZlib: one memory buffer in, one zlib stream (header, DEFLATE data at level
//   6, Adler-32 trailer) out, with a leased record or with the caller's own.
#ifndef VELK_FLATE_ZLIB_STREAM_H
#define VELK_FLATE_ZLIB_STREAM_H

#include <cstdint>

namespace velk::flate {

// All the state of one compression (encoder_state.h, inside the encoder).
struct EncoderState;

// The size of a target that holds every zlib stream that the encoder can make of n bytes,
// so that compressing into it never runs out of room (which would be reported on standard
// error). Why it holds:
// - No block takes more than 9 bits per input byte plus 27 bits. Fixed codes take at
//   most 9 bits per byte (a literal 8 or 9; a match at most 31 bits, and at most 25 when
//   it is 3 bytes long), the end code 7 and the block header 3. A dynamic block is
//   chosen only when it is shorter than the fixed one; a stored block only when its
//   length fields and bytes take no more whole bytes than the fixed block, and its
//   header and padding add at most 10 bits to those. A block whose start has left the
//   window cannot be stored, but then goes out with fixed or dynamic codes, within the
//   same limit.
// - Every block but the last ends after 4,096 symbols or more, each at least one byte,
//   so there are at most n / 4,096 + 1 blocks; the final padding adds at most 7 bits.
// So the DEFLATE data takes at most (9 n + 27 (n / 4,096 + 1) + 7) / 8 bytes, and with
// the 6 bytes of framing the stream is below n + n / 8 + n / 1,024 + 16.
constexpr uint32_t CompressionAreaSize(uint32_t n) {
  return n + n / 8 + n / 1024 + 16;
}
// Texts longer than INT32_MAX bytes are never compressed (a stream's length is a signed
// 32-bit result), and the area of the longest one still fits the encoder's 32-bit sizes.
static_assert(uint64_t{INT32_MAX} + INT32_MAX / 8 + INT32_MAX / 1024 + 16 <= UINT32_MAX);

// The record for the compressions of one exported call, or of one compression. The first
// Record() takes the static record when no other call holds it, and otherwise the
// thread's own record, made the first time that the thread needs one (zero-filled, so
// fresh) and released when the thread ends; when that record cannot be allocated,
// Record() waits for the static one. A lease made while another is alive on the same
// thread hands out that one's record, so that the inner calls of an exported call use the
// same record as the call. A lease that no one asks for a record takes none. A lease keeps
// its record until it ends, and the fork handlers wait for the static one: make it around
// compressions alone, never around a write or another call that can wait for something
// outside the library (library_entry.cpp has the rules).
class EncoderLease {
public:
  EncoderLease();
  ~EncoderLease();
  EncoderLease(const EncoderLease &) = delete;
  EncoderLease &operator=(const EncoderLease &) = delete;

  EncoderState &Record();

private:
  EncoderLease *outer_; // the lease alive on this thread before this one, if any
  EncoderState *record_ = nullptr;
  bool holdsStatic_ = false; // record_ is the static record, taken by this lease
};

// A record of the caller's own, for a thread that compresses on behalf of other threads'
// calls (a worker of the writer's pool) with the first form of CompressToZlib:
// zero-filled, so fresh; null when memory ran out. Its holder gives it back with
// ReleaseEncoderRecord.
EncoderState *NewEncoderRecord();
void ReleaseEncoderRecord(EncoderState *record);

// Compresses sourceSize bytes at source into target as a complete zlib stream and
// returns its full length. A result above targetSize means that the target does not
// hold a complete stream; nothing is ever written outside the target. A target of 6
// bytes or less holds no stream at all: "target buffer too small" goes to standard
// error, nothing is written, and the result is targetSize + 1. When the DEFLATE data
// overruns the target, "output buffer too small for in-memory compression" goes to
// standard error (once or more); when only the trailer lacks room, nothing does. All the
// state of the compression is in enc, which no other compression may use meanwhile.
int32_t CompressToZlib(EncoderState &enc, uint8_t *target, uint32_t targetSize,
                       const uint8_t *source, uint32_t sourceSize);
// The same with the record of the exported call that this thread is in (an EncoderLease
// alive on the thread), or else with a record leased for this compression alone.
int32_t CompressToZlib(uint8_t *target, uint32_t targetSize, const uint8_t *source,
                       uint32_t sourceSize);

// Adler-32 update of a running value; null data returns the initial value 1.
uint32_t Adler32(uint32_t adler, const uint8_t *data, uint32_t length);

} // namespace velk::flate

#endif
