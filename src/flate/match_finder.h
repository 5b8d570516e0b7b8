// match_finder.h - the encoder's front end: a 64 KiB sliding window over the input,
// hash chains over its 3-byte strings, and the lazy parsing loop that hands every
// literal and match to the block layer.
#ifndef VELK_FLATE_MATCH_FINDER_H
#define VELK_FLATE_MATCH_FINDER_H

#include <cstdint>

#include "flate/encoder_state.h"

namespace velk::flate {

// The window's sizes, kWindowSize and kHalfWindow, are in encoder_state.h.
constexpr uint32_t kHashMask = 0x7FFF;
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 258;
// Below this much lookahead the window is refilled, so that a match of kMaxMatch and the
// byte after it can always be compared inside the window.
constexpr uint32_t kMinLookahead = kMaxMatch + kMinMatch + 1;
constexpr uint32_t kMaxDistance = kHalfWindow - kMinLookahead;  // 32,506
constexpr uint32_t kSlidePosition = kHalfWindow + kMaxDistance; // 65,274
// nextBase when the heads must be cleared before the next run.
constexpr uint32_t kNoBase = 0xFFFFFFFF;
// A match of only 3 bytes lying further back than this costs more than its literals.
constexpr uint32_t kTooFar = 4096;

// The window, its hash heads and chain links, the positions and the search parameters
// are in the encoder's record.

// The next position after p on p's chain; at or below inputBase for none.
inline uint32_t ChainLink(const EncoderState &enc, uint32_t p) {
  return static_cast<uint32_t>(enc.chainLinks[p & kHashMask] & 0xFFFF);
}

// Places the input behind what earlier small runs left in the window, or clears the hash
// heads and places it at position 0; sets the search parameters and reads the first
// window. The parameters are those of level 6, the encoder's only level: level is
// compressLevel, and no other value changes them.
void InitMatcher(EncoderState &enc, int32_t level);

// Inserts scanPos into its hash chain and returns the chain's previous head.
uint32_t InsertPosition(EncoderState &enc);

// Slides the window by half when scanPos has gone far enough, then reads input until
// there is enough lookahead or the input has ended.
void RefillWindow(EncoderState &enc);

// Parses the whole input into blocks and returns the DEFLATE length in bytes.
uint32_t DeflateAll(EncoderState &enc);

} // namespace velk::flate

#endif
