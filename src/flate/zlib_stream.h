// zlib_stream.h - the encoder's single entry point: one memory buffer in, one zlib
// stream (header, DEFLATE data at level 6, Adler-32 trailer) out.
#ifndef VELK_FLATE_ZLIB_STREAM_H
#define VELK_FLATE_ZLIB_STREAM_H

#include <cstdint>

namespace velk::flate {

struct EncoderState;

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
// The same with the record of the exported call that this thread is in (EncoderLease),
// or with a record leased for this compression alone.
int32_t CompressToZlib(uint8_t *target, uint32_t targetSize, const uint8_t *source,
                       uint32_t sourceSize);

// A record of the caller's own, for a thread that compresses on behalf of other threads'
// calls (a worker of the writer's pool) with the first form above: zero-filled, so fresh;
// null when memory ran out. Its holder gives it back with ReleaseEncoderRecord.
EncoderState *NewEncoderRecord();
void ReleaseEncoderRecord(EncoderState *record);

// Adler-32 update of a running value; null data returns the initial value 1.
uint32_t Adler32(uint32_t adler, const uint8_t *data, uint32_t length);

} // namespace velk::flate

#endif
