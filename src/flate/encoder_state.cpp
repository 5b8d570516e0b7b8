// encoder_state.cpp - the static record, the source cursor and the report.
#include "flate/encoder_state.h"

#include <cstdio>
#include <cstring>

namespace velk::flate {

namespace {
// All zero before the first compression, as a fresh record must be.
EncoderState staticEncoder;
} // namespace

EncoderState &StaticEncoder() {
  return staticEncoder;
}

uint32_t ReadSource(EncoderState &enc, uint8_t *destination, uint32_t request) {
  SourceCursor &cursor = enc.sourceCursor;
  if (cursor.sourcePos >= cursor.sourceSize) return 0;
  uint32_t n = cursor.sourceSize - cursor.sourcePos;
  if (request < n) n = request;
  std::memcpy(destination, cursor.sourceData + cursor.sourcePos, n);
  cursor.sourcePos += n;
  return n;
}

void ReportCompressError(const char *message) {
  std::fputs(message, stderr);
  std::fflush(stderr);
}

} // namespace velk::flate
