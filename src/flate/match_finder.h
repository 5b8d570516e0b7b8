// match_finder.h - the encoder's front end: a 64 KiB sliding window over the input,
// hash chains over its 3-byte strings, and the lazy parsing loop that hands every
// literal and match to the block layer.
#ifndef VELK_FLATE_MATCH_FINDER_H
#define VELK_FLATE_MATCH_FINDER_H

#include <cstdint>

namespace velk::flate {

constexpr uint32_t kWindowSize = 65536;
constexpr uint32_t kHalfWindow = 32768;
constexpr uint32_t kHashMask = 0x7FFF;
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 258;
// Below this much lookahead the window is refilled, so that a match of kMaxMatch and the
// byte after it can always be compared inside the window.
constexpr uint32_t kMinLookahead = kMaxMatch + kMinMatch + 1;
constexpr uint32_t kMaxDistance = kHalfWindow - kMinLookahead;  // 32,506
constexpr uint32_t kSlidePosition = kHalfWindow + kMaxDistance; // 65,274
// A match of only 3 bytes lying further back than this costs more than its literals.
constexpr uint32_t kTooFar = 4096;

// One byte more than the window, never written: the hash of the position after the
// window's last insertable one may be computed (for a prefetch) without a bounds test.
extern uint8_t windowBuffer[kWindowSize + 1];
// Per hash value: the latest position inserted with it, 0 for none.
extern uint16_t hashHeads[kHalfWindow];
// Per position p mod 32,768: the head that p's insertion replaced (bits 0-15), which is
// the next position on p's chain, and the three positions after that one on the chain
// (bits 16-31, 32-47, 48-63), 0 where the chain ends. A search thus reads four links
// with one load instead of following them one by one.
extern uint64_t chainLinks[kHalfWindow];

// The next position after p on p's chain, 0 for none.
inline uint32_t ChainLink(uint32_t p) {
  return static_cast<uint32_t>(chainLinks[p & kHashMask] & 0xFFFF);
}

extern uint32_t runningHash; // hash of the 3 bytes at the position being inserted
extern uint32_t lookahead;   // valid input bytes at and after scanPos
extern uint32_t matchPos;    // start of the longest match found by the last search
extern uint32_t heldLength;  // length of the match found at the previous position
extern bool inputEnded;      // ReadSource has reported the end of the input

// Search parameters of the level; stopLength is lowered near the end of the input.
extern uint32_t chainCutLength;
extern uint32_t lazyLimit;
extern uint32_t stopLength;
extern uint32_t chainLimit;

// Clears the hash heads, sets the level's parameters and reads the first window.
void InitMatcher(int32_t level);

// Inserts scanPos into its hash chain and returns the chain's previous head.
uint32_t InsertPosition();

// Walks the chain from candidate and returns the best match length at scanPos, at least
// heldLength; sets matchPos when it finds a longer one.
uint32_t FindLongestMatch(uint32_t candidate);

// Slides the window by half when scanPos has gone far enough, then reads input until
// there is enough lookahead or the input has ended.
void RefillWindow();

// Parses the whole input into blocks and returns the DEFLATE length in bytes.
uint32_t DeflateAll();

} // namespace velk::flate

#endif
