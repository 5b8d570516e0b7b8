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
// Following a chain is a series of dependent loads, which is what a search spends its
// time on. So each chain entry also carries the next three links: one load yields four
// candidates, whose bytes can be fetched at the same time. The candidates, their order
// and every limit are exactly those of following the links one at a time.
//
// Parsing holds each match back for one position and emits it only if the next
// position does not find a strictly longer one; a held match of 16 bytes or more is
// emitted without that second search. The parsing loop keeps the window positions in
// locals and writes them back before every call that reads them.
#include "flate/match_finder.h"

#include <cstring>

#include "flate/block_emitter.h"
#include "flate/encoder_state.h"

namespace velk::flate {

namespace {

// Up to this many positions of a last input, InitMatcher clears their heads one by one
// instead of the whole table.
constexpr uint32_t kHeadsClearedOneByOne = 1024;
constexpr uint32_t kHeadsUnknown = 0xFFFFFFFF;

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

inline uint32_t NextHash(uint32_t hash, uint32_t byte) {
  return ((hash << 5) ^ byte) & kHashMask;
}

// Inserts position p, whose hash follows from hash and byte p + 2; returns the previous
// head of its chain.
inline uint32_t Insert(EncoderState &enc, uint32_t p, uint32_t &hash) {
  hash = NextHash(hash, enc.windowBuffer[p + 2]);
  // The head that the next insertion will read, fetched while this one goes on.
  __builtin_prefetch(&enc.hashHeads[NextHash(hash, enc.windowBuffer[p + 3])]);
  uint32_t candidate = enc.hashHeads[hash];
  // Whether a chain exists is as good as random on small inputs, so the links behind
  // the candidate are read either way and dropped by a mask when there is none.
  uint64_t following = enc.chainLinks[candidate & kHashMask] & (0 - uint64_t{candidate != 0});
  enc.chainLinks[p & kHashMask] = (following << 16) | candidate;
  enc.hashHeads[hash] = static_cast<uint16_t>(p);
  return candidate;
}

// Inserts position p inside a match of distance 1, that is a run of one byte, right
// after p - 1 was inserted with hash and links. In a run the hash often stays the same;
// then p's chain is p - 1 followed by p - 1's own, which are taken from registers instead
// of being read back from the tables just written.
inline void InsertInRun(EncoderState &enc, uint32_t p, uint32_t &hash, uint64_t &links) {
  const uint32_t previousHash = hash;
  hash = NextHash(hash, enc.windowBuffer[p + 2]);
  if (hash == previousHash) {
    links = (links << 16) | (p - 1);
  } else {
    __builtin_prefetch(&enc.hashHeads[NextHash(hash, enc.windowBuffer[p + 3])]);
    uint32_t candidate = enc.hashHeads[hash];
    uint64_t following = candidate != 0 ? enc.chainLinks[candidate & kHashMask] : 0;
    links = (following << 16) | candidate;
  }
  enc.chainLinks[p & kHashMask] = links;
  enc.hashHeads[hash] = static_cast<uint16_t>(p);
}

// Inserts the count positions after p, those up to last, inside a match of distance 1
// that began at p - 1; p was the last position inserted, if any was.
__attribute__((noinline)) void InsertRun(EncoderState &enc, uint32_t p, uint32_t count,
                                         uint32_t last, uint32_t &hash) {
  if (p >= last) return; // p + 1 is past the last insertable position
  uint32_t end = p + count;
  if (end > last) end = last;
  // p is at least 1, since the match began at p - 1.
  uint64_t links = enc.chainLinks[p & kHashMask];
  for (uint32_t q = p + 1; q <= end; ++q) InsertInRun(enc, q, hash, links);
}

// The parameters of one search.
struct Search {
  uint32_t scanPos;
  uint32_t heldLength;
  uint32_t stopLength;
  uint32_t chainCutLength;
  uint32_t chainLimit;
};

// Walks the chain from candidate; returns the best length, at least the held one, and
// sets matchPosition to where the first longest match found begins, if it is longer.
inline uint32_t LongestMatch(const EncoderState &enc, const Search &s, uint32_t candidate,
                             uint32_t &matchPosition) {
  const uint8_t *const windowBuffer = enc.windowBuffer;
  const uint64_t *const chainLinks = enc.chainLinks;
  const uint8_t *scan = windowBuffer + s.scanPos;
  uint32_t best = s.heldLength;
  const uint32_t limit = s.scanPos > kMaxDistance ? s.scanPos - kMaxDistance : 0;
  uint32_t chainLeft = s.heldLength >= s.chainCutLength ? s.chainLimit >> 2 : s.chainLimit;
  uint16_t scanEnd = Load16(scan + best - 1);
  const uint16_t scanStart = Load16(scan);

  // Returns true when the search is over: a match of stopLength or more.
  auto examine = [&](uint32_t c) {
    const uint8_t *match = windowBuffer + c;
    if (Load16(match + best - 1) != scanEnd || Load16(match) != scanStart) return false;
    uint32_t len = MatchLength(match, scan);
    if (len <= best) return false;
    matchPosition = c;
    best = len;
    if (len >= s.stopLength) return true;
    scanEnd = Load16(scan + best - 1);
    return false;
  };
  // Takes the next candidate from the links; false when the chain or its budget ends.
  auto advance = [&](uint32_t next, uint32_t &c) {
    c = next;
    return c > limit && --chainLeft != 0;
  };

  uint32_t c = candidate;
  if (examine(c)) return best;
  uint64_t links = chainLinks[c & kHashMask];
  for (;;) {
    // The links of the group's last candidate are fetched before the group is examined,
    // so that the next load along the chain overlaps with this group's comparisons.
    const uint32_t last = static_cast<uint32_t>(links >> 48);
    __builtin_prefetch(&chainLinks[last & kHashMask]);
    if (!advance(static_cast<uint32_t>(links & 0xFFFF), c) || examine(c)) return best;
    if (!advance(static_cast<uint32_t>((links >> 16) & 0xFFFF), c) || examine(c)) return best;
    if (!advance(static_cast<uint32_t>((links >> 32) & 0xFFFF), c) || examine(c)) return best;
    if (!advance(last, c) || examine(c)) return best;
    links = chainLinks[c & kHashMask];
  }
}

inline const uint8_t *BlockData(const EncoderState &enc) {
  return enc.blockStart >= 0 ? enc.windowBuffer + enc.blockStart : nullptr;
}

inline uint32_t BlockLength(const EncoderState &enc) {
  return enc.scanPos - static_cast<uint32_t>(enc.blockStart);
}

// Positions below the lower half's end become 0 (none), the others move down by it.
inline uint16_t Rebase(uint16_t v) {
  return static_cast<uint16_t>(v >= kHalfWindow ? v - kHalfWindow : 0);
}

// The same for the four positions packed in a chain entry.
inline uint64_t RebaseLinks(uint64_t v) {
  uint64_t upper = (v >> 15) & 0x0001000100010001u; // 1 in each lane at or above 32,768
  return v & 0x7FFF7FFF7FFF7FFFu & (upper * 0xFFFF);
}

// Moves the upper half of the window down and rebases every stored position; positions
// that fall out of the window become 0, none.
void SlideWindow(EncoderState &enc) {
  std::memcpy(enc.windowBuffer, enc.windowBuffer + kHalfWindow, kHalfWindow);
  enc.matchPos -= kHalfWindow;
  enc.scanPos -= kHalfWindow;
  enc.blockStart = static_cast<int32_t>(static_cast<uint32_t>(enc.blockStart) - kHalfWindow);
  for (uint16_t &v : enc.hashHeads) v = Rebase(v);
  for (uint64_t &v : enc.chainLinks) v = RebaseLinks(v);
}

} // namespace

void InitMatcher(EncoderState &enc, int32_t level) {
  (void)level; // the encoder runs at one level only
  if (enc.headsUsed <= kHeadsClearedOneByOne) {
    // After a small input, its positions' heads are cleared rather than all 32,768.
    const uint8_t *w = enc.windowBuffer;
    for (uint32_t p = 0; p < enc.headsUsed; ++p) {
      enc.hashHeads[((w[p] << 10) ^ (w[p + 1] << 5) ^ w[p + 2]) & kHashMask] = 0;
    }
  } else {
    enc.hashHeads[kHalfWindow - 1] = 0;
    std::memset(enc.hashHeads, 0, (kHalfWindow - 1) * sizeof enc.hashHeads[0]);
  }
  enc.headsUsed = kHeadsUnknown;
  enc.chainCutLength = 8;
  enc.lazyLimit = 16;
  enc.stopLength = 128;
  enc.chainLimit = 128;
  enc.scanPos = 0;
  enc.blockStart = 0;
  enc.lookahead = ReadSource(enc, enc.windowBuffer, kWindowSize);
  if (enc.lookahead == 0) {
    enc.inputEnded = true;
    return;
  }
  enc.inputEnded = false;
  if (enc.lookahead < kMinLookahead) RefillWindow(enc);
  enc.runningHash = 0;
  enc.runningHash = NextHash(enc.runningHash, enc.windowBuffer[0]);
  enc.runningHash = NextHash(enc.runningHash, enc.windowBuffer[1]);
}

uint32_t InsertPosition(EncoderState &enc) {
  return Insert(enc, enc.scanPos, enc.runningHash);
}

uint32_t FindLongestMatch(EncoderState &enc, uint32_t candidate) {
  const Search s = {enc.scanPos, enc.heldLength, enc.stopLength, enc.chainCutLength,
                    enc.chainLimit};
  return LongestMatch(enc, s, candidate, enc.matchPos);
}

void RefillWindow(EncoderState &enc) {
  do {
    uint32_t free = kWindowSize - enc.lookahead - enc.scanPos;
    if (enc.scanPos >= kSlidePosition) {
      SlideWindow(enc);
      free += kHalfWindow;
    }
    if (enc.inputEnded) return;
    uint32_t n = ReadSource(enc, enc.windowBuffer + enc.scanPos + enc.lookahead, free);
    if (n == 0) {
      enc.inputEnded = true;
    } else {
      enc.lookahead += n;
    }
  } while (enc.lookahead < kMinLookahead && !enc.inputEnded);
}

uint32_t DeflateAll(EncoderState &enc) {
  Search s = {enc.scanPos, 0, enc.stopLength, enc.chainCutLength, enc.chainLimit};
  uint32_t look = enc.lookahead;
  uint32_t hash = enc.runningHash;
  uint32_t matchPosition = enc.matchPos;
  const uint32_t lazy = enc.lazyLimit;
  uint32_t currentLength = kMinMatch - 1;
  uint32_t heldMatchPos = 0;
  bool literalPending = false;

  // Writes the local state back for the block layer and for a refill, and reads back
  // what a slide has changed.
  auto store = [&] {
    enc.scanPos = s.scanPos;
    enc.lookahead = look;
    enc.runningHash = hash;
    enc.matchPos = matchPosition;
    enc.heldLength = s.heldLength;
    enc.stopLength = s.stopLength;
  };
  auto refill = [&] {
    store();
    RefillWindow(enc);
    s.scanPos = enc.scanPos;
    look = enc.lookahead;
    matchPosition = enc.matchPos;
  };
  auto endBlock = [&] {
    FlushBlock(enc, BlockData(enc), BlockLength(enc), 0);
    enc.blockStart = static_cast<int32_t>(enc.scanPos);
  };

  while (look != 0) {
    uint32_t candidate = look >= kMinMatch ? Insert(enc, s.scanPos, hash) : 0;
    s.heldLength = currentLength;
    heldMatchPos = matchPosition;
    currentLength = kMinMatch - 1;
    if (candidate != 0 && s.heldLength < lazy && s.scanPos - candidate <= kMaxDistance) {
      if (s.stopLength > look) s.stopLength = look;
      currentLength = LongestMatch(enc, s, candidate, matchPosition);
      if (currentLength > look) currentLength = look;
      // Without a branch: the outcome is as good as random.
      currentLength -= static_cast<uint32_t>(currentLength == kMinMatch) &
                       static_cast<uint32_t>(s.scanPos - matchPosition > kTooFar);
    }

    if (s.heldLength >= kMinMatch && currentLength <= s.heldLength) {
      // The held match begins at scanPos - 1 and covers heldLength bytes.
      uint32_t lastInsertable = s.scanPos + look - kMinMatch;
      enc.scanPos = s.scanPos;
      int32_t flush = TallySymbol(enc, static_cast<int32_t>(s.scanPos - 1 - heldMatchPos),
                                  static_cast<int32_t>(s.heldLength - kMinMatch));
      look -= s.heldLength - 1;
      if (__builtin_expect(s.scanPos - 1 - heldMatchPos != 1, 1)) {
        for (uint32_t i = s.heldLength - 2; i != 0; --i) {
          ++s.scanPos;
          if (s.scanPos <= lastInsertable) Insert(enc, s.scanPos, hash);
        }
      } else {
        InsertRun(enc, s.scanPos, s.heldLength - 2, lastInsertable, hash);
        s.scanPos += s.heldLength - 2;
      }
      ++s.scanPos;
      literalPending = false;
      currentLength = kMinMatch - 1;
      if (flush != 0) {
        enc.scanPos = s.scanPos;
        endBlock();
      }
    } else if (literalPending) {
      enc.scanPos = s.scanPos;
      if (TallySymbol(enc, 0, enc.windowBuffer[s.scanPos - 1]) != 0) endBlock();
      ++s.scanPos;
      --look;
    } else {
      literalPending = true;
      ++s.scanPos;
      --look;
    }
    // Once the input has ended, a refill has nothing to do until the window must slide.
    if (look < kMinLookahead && (!enc.inputEnded || s.scanPos >= kSlidePosition)) refill();
  }
  store();
  // An input too short to slide the window lies at its positions 0 to n - 1, and its
  // insertions, of positions 0 to n - 3, wrote every head that is not 0.
  const uint32_t n = enc.sourceCursor.sourcePos;
  if (n < kSlidePosition) enc.headsUsed = n > 2 ? n - 2 : 0;
  if (literalPending) TallySymbol(enc, 0, enc.windowBuffer[enc.scanPos - 1]);
  return FlushBlock(enc, BlockData(enc), BlockLength(enc), 1);
}

} // namespace velk::flate
