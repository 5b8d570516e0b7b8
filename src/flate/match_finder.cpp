// match_finder.cpp - hash-chain match finding and lazy parsing over a sliding window.
//
// The window holds two 32 KiB halves; input is appended behind the lookahead, and when
// the scan has moved far enough into the upper half, that half is copied down and the
// stored positions are rebased, so data moves once per 32 KiB parsed. Every position is
// inserted into a chain of earlier positions with the same 3-byte hash; position 0
// stands for "none", so the first window byte never begins a match source.
//
// A search tests each candidate on four bytes first (the two at the end of the best
// length so far, then the first two; the third follows from the hash) and only then
// compares up to 258 bytes, eight at a time. The refill rule keeps at least 262 bytes
// of window behind scanPos, so comparisons need no end test; lengths beyond the valid
// input are clamped afterwards.
//
// Parsing holds each match back for one position and emits it only if the next
// position does not find a strictly longer one; a held match of 16 bytes or more is
// emitted without that second search.
#include "flate/match_finder.h"

#include <cstring>

#include "flate/block_emitter.h"
#include "flate/encoder_state.h"

namespace velk::flate {

uint8_t windowBuffer[kWindowSize];
uint16_t hashHeads[kHalfWindow];
uint16_t chainLinks[kHalfWindow];

uint32_t runningHash;
uint32_t lookahead;
uint32_t matchPos;
uint32_t heldLength;
bool inputEnded;

uint32_t chainCutLength;
uint32_t lazyLimit;
uint32_t stopLength;
uint32_t chainLimit;

namespace {

inline uint16_t Load16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint64_t Load64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Number of equal leading bytes in the 8 bytes whose difference is x (x nonzero).
inline uint32_t EqualLeadingBytes(uint64_t x) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<uint32_t>(__builtin_clzll(x)) >> 3;
#else
  return static_cast<uint32_t>(__builtin_ctzll(x)) >> 3;
#endif
}

// Length of the match between match and scan, whose first three bytes are known to be
// equal: the first differing offset, at most kMaxMatch. Reads offsets 3 to 258.
inline uint32_t MatchLength(const uint8_t *match, const uint8_t *scan) {
  uint32_t len = kMinMatch;
  do {
    uint64_t x = Load64(match + len) ^ Load64(scan + len);
    if (x != 0) {
      len += EqualLeadingBytes(x);
      return len < kMaxMatch ? len : kMaxMatch;
    }
    len += 8;
  } while (len < kMaxMatch);
  return kMaxMatch;
}

inline void UpdateHash(uint32_t byte) {
  runningHash = ((runningHash << 5) ^ byte) & kHashMask;
}

inline const uint8_t *BlockData() {
  return blockStart >= 0 ? windowBuffer + blockStart : nullptr;
}

inline uint32_t BlockLength() {
  return scanPos - static_cast<uint32_t>(blockStart);
}

// Moves the upper half of the window down and rebases every stored position; positions
// that fall out of the window become 0, none.
void SlideWindow() {
  std::memcpy(windowBuffer, windowBuffer + kHalfWindow, kHalfWindow);
  matchPos -= kHalfWindow;
  scanPos -= kHalfWindow;
  blockStart = static_cast<int32_t>(static_cast<uint32_t>(blockStart) - kHalfWindow);
  for (uint16_t &v : hashHeads) v = static_cast<uint16_t>(v >= kHalfWindow ? v - kHalfWindow : 0);
  for (uint16_t &v : chainLinks) v = static_cast<uint16_t>(v >= kHalfWindow ? v - kHalfWindow : 0);
}

} // namespace

void InitMatcher(int32_t level) {
  (void)level; // the encoder runs at one level only
  hashHeads[kHalfWindow - 1] = 0;
  std::memset(hashHeads, 0, (kHalfWindow - 1) * sizeof hashHeads[0]);
  chainCutLength = 8;
  lazyLimit = 16;
  stopLength = 128;
  chainLimit = 128;
  scanPos = 0;
  blockStart = 0;
  lookahead = ReadSource(windowBuffer, kWindowSize);
  if (lookahead == 0) {
    inputEnded = true;
    return;
  }
  inputEnded = false;
  if (lookahead < kMinLookahead) RefillWindow();
  runningHash = 0;
  UpdateHash(windowBuffer[0]);
  UpdateHash(windowBuffer[1]);
}

uint32_t InsertPosition() {
  uint32_t p = scanPos;
  UpdateHash(windowBuffer[p + 2]);
  uint32_t candidate = hashHeads[runningHash];
  chainLinks[p & kHashMask] = static_cast<uint16_t>(candidate);
  hashHeads[runningHash] = static_cast<uint16_t>(p);
  return candidate;
}

uint32_t FindLongestMatch(uint32_t candidate) {
  const uint8_t *scan = windowBuffer + scanPos;
  uint32_t best = heldLength;
  uint32_t limit = scanPos > kMaxDistance ? scanPos - kMaxDistance : 0;
  uint32_t chainLeft = heldLength >= chainCutLength ? chainLimit >> 2 : chainLimit;
  uint16_t scanEnd = Load16(scan + best - 1);
  const uint16_t scanStart = Load16(scan);
  uint32_t c = candidate;
  for (;;) {
    const uint8_t *match = windowBuffer + c;
    if (Load16(match + best - 1) == scanEnd && Load16(match) == scanStart) {
      uint32_t len = MatchLength(match, scan);
      if (len > best) {
        matchPos = c;
        best = len;
        if (len >= stopLength) return best;
        scanEnd = Load16(scan + best - 1);
      }
    }
    c = chainLinks[c & kHashMask];
    if (c <= limit) return best;
    if (--chainLeft == 0) return best;
  }
}

void RefillWindow() {
  do {
    uint32_t free = kWindowSize - lookahead - scanPos;
    if (scanPos >= kSlidePosition) {
      SlideWindow();
      free += kHalfWindow;
    }
    if (inputEnded) return;
    uint32_t n = ReadSource(windowBuffer + scanPos + lookahead, free);
    if (n == 0) {
      inputEnded = true;
    } else {
      lookahead += n;
    }
  } while (lookahead < kMinLookahead && !inputEnded);
}

uint32_t DeflateAll() {
  uint32_t currentLength = kMinMatch - 1;
  uint32_t heldMatchPos = 0;
  bool literalPending = false;
  while (lookahead != 0) {
    uint32_t candidate = lookahead >= kMinMatch ? InsertPosition() : 0;
    heldLength = currentLength;
    heldMatchPos = matchPos;
    currentLength = kMinMatch - 1;
    if (candidate != 0 && heldLength < lazyLimit && scanPos - candidate <= kMaxDistance) {
      if (stopLength > lookahead) stopLength = lookahead;
      currentLength = FindLongestMatch(candidate);
      if (currentLength > lookahead) currentLength = lookahead;
      if (currentLength == kMinMatch && scanPos - matchPos > kTooFar) {
        currentLength = kMinMatch - 1;
      }
    }

    if (heldLength >= kMinMatch && currentLength <= heldLength) {
      // The held match begins at scanPos - 1 and covers heldLength bytes.
      uint32_t lastInsertable = scanPos + lookahead - kMinMatch;
      int32_t flush = TallySymbol(static_cast<int32_t>(scanPos - 1 - heldMatchPos),
                                  static_cast<int32_t>(heldLength - kMinMatch));
      lookahead -= heldLength - 1;
      for (uint32_t i = heldLength - 2; i != 0; --i) {
        ++scanPos;
        if (scanPos <= lastInsertable) InsertPosition();
      }
      ++scanPos;
      literalPending = false;
      currentLength = kMinMatch - 1;
      if (flush != 0) {
        FlushBlock(BlockData(), BlockLength(), 0);
        blockStart = static_cast<int32_t>(scanPos);
      }
    } else if (literalPending) {
      if (TallySymbol(0, windowBuffer[scanPos - 1]) != 0) {
        FlushBlock(BlockData(), BlockLength(), 0);
        blockStart = static_cast<int32_t>(scanPos);
      }
      ++scanPos;
      --lookahead;
    } else {
      literalPending = true;
      ++scanPos;
      --lookahead;
    }
    if (lookahead < kMinLookahead) RefillWindow();
  }
  if (literalPending) TallySymbol(0, windowBuffer[scanPos - 1]);
  return FlushBlock(BlockData(), BlockLength(), 1);
}

} // namespace velk::flate
