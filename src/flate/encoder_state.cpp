// encoder_state.cpp - the shared window positions, the source cursor and the report.
#include "flate/encoder_state.h"

#include <cstdio>
#include <cstring>

namespace velk::flate {

uint32_t scanPos;
int32_t blockStart;
SourceCursor sourceCursor;

uint32_t ReadSource(uint8_t *destination, uint32_t request) {
  SourceCursor &cursor = sourceCursor;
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
