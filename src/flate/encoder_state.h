// encoder_state.h - state and helpers shared by every stage of the Flate encoder: the
// level, the two window positions that the block layer reads, the source cursor that
// feeds the window, and the one way the encoder reports trouble.
//
// All of it is static: the encoder allocates nothing and serves one compression at a
// time in the whole process.
#ifndef VELK_FLATE_ENCODER_STATE_H
#define VELK_FLATE_ENCODER_STATE_H

#include <cstdint>

namespace velk::flate {

// The encoder's level. It never changes; the search parameters and the early block end
// test are those of this level.
constexpr int32_t compressLevel = 6;

// Window position of the next byte to parse.
extern uint32_t scanPos;
// Window position where the current block's input begins; negative once that beginning
// has slid out of the window. scanPos - blockStart is the block's input size so far.
extern int32_t blockStart;

// The bytes that the encoder reads, set afresh by each CompressToZlib call.
struct SourceCursor {
  const uint8_t *sourceData; // the whole input
  uint32_t sourceSize;       // its length in bytes
  uint32_t sourcePos;        // bytes already handed out
};
extern SourceCursor sourceCursor;

// Copies up to request of the next source bytes to destination and returns how many it
// copied; 0 means that the input has ended.
uint32_t ReadSource(uint8_t *destination, uint32_t request);

// Writes message to standard error exactly as given, without a line feed. Changes no
// encoder state and never stops the program.
void ReportCompressError(const char *message);

} // namespace velk::flate

#endif
