// match_finder.cpp - hash-chain match finding and lazy parsing over a sliding window.
//
// The window holds two 32 KiB halves; input is appended behind the lookahead, and when
// the scan has moved far enough into the upper half, that half is copied down and the
// stored positions are rebased, so data moves once per 32 KiB parsed. Every position is
// inserted into a chain of earlier positions with the same 3-byte hash; the position
// where the input begins stands for "none", as do all below it, so the input's first
// byte never begins a match source. Small inputs follow each other through the lower
// half of the window, each above the positions of those before it, so that the heads
// are cleared only when an input does not fit there.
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

// Computes the hashes of the positions from `from` on whose three bytes lie below end:
// those of the three bytes at each position, the first five bits of the first byte in
// bits 10 to 14, the second shifted by 5 and the third as it is, joined by xor.
void HashPositions(EncoderState &enc, uint32_t from, uint32_t end) {
  if (end < from + kMinMatch) return;
  const uint8_t *__restrict w = enc.windowBuffer + from;
  uint16_t *__restrict hashes = enc.windowHashes + from;
  const size_t count = end - from - (kMinMatch - 1);
  // In 16-bit lanes, so that the loop runs on many positions at once.
  for (size_t i = 0; i < count; ++i) {
    hashes[i] = static_cast<uint16_t>(
        (static_cast<uint16_t>(w[i] << 10) ^ static_cast<uint16_t>(w[i + 1] << 5) ^ w[i + 2]) &
        kHashMask);
  }
}

// Inserts position p and returns the previous head of its chain. With active false, it
// does so without a branch on it and inserts nothing: no head changes, only p's own
// chain entry, which then holds the links of p - 32,768; that position is too far back
// for any later search to follow, and p's insertion, if it comes, writes the entry anew.
inline uint32_t Insert(EncoderState &enc, uint32_t p, bool active = true) {
  const uint32_t h = enc.windowHashes[p];
  // The head that the next insertion will read, fetched while this one goes on.
  __builtin_prefetch(&enc.hashHeads[enc.windowHashes[p + 1]]);
  uint32_t candidate = enc.hashHeads[h];
  // The links behind the candidate are read whether or not it stands for none: then
  // they are never followed, and whether it does is as good as random on small inputs.
  uint64_t following = enc.chainLinks[candidate & kHashMask];
  enc.chainLinks[p & kHashMask] = (following << 16) | candidate;
  enc.hashHeads[h] = static_cast<uint16_t>(active ? p : candidate);
  return candidate;
}

// Inserts position p inside a match of distance 1, that is a run of one byte, right
// after p - 1 was inserted with links. In a run the hash often stays the same; then p's
// chain is p - 1 followed by p - 1's own, which are taken from registers instead of
// being read back from the tables just written.
inline void InsertInRun(EncoderState &enc, uint32_t p, uint64_t &links) {
  const uint32_t h = enc.windowHashes[p];
  if (h == enc.windowHashes[p - 1]) {
    links = (links << 16) | (p - 1);
    enc.chainLinks[p & kHashMask] = links;
    enc.hashHeads[h] = static_cast<uint16_t>(p);
  } else {
    Insert(enc, p);
    links = enc.chainLinks[p & kHashMask];
  }
}

// Inserts the positions after p up to last inside a match of distance 1 that began at
// p - 1; p was the last position inserted.
__attribute__((noinline)) void InsertRun(EncoderState &enc, uint32_t p, uint32_t last) {
  if (p >= last) return;
  // p is at least 1, since the match began at p - 1.
  uint64_t links = enc.chainLinks[p & kHashMask];
  for (uint32_t q = p + 1; q <= last; ++q) InsertInRun(enc, q, links);
}

// The parameters of one search.
struct Search {
  uint32_t scanPos;
  uint32_t heldLength;
  uint32_t stopLength;
  uint32_t chainCutLength;
  uint32_t chainLimit;
  uint32_t inputBase; // candidates at or below it stand for none
};

// Walks the chain from candidate; returns the best length, at least the held one, and
// sets matchPosition to where the first longest match found begins, if it is longer.
inline uint32_t LongestMatch(const EncoderState &enc, const Search &s, uint32_t candidate,
                             uint32_t &matchPosition) {
  const uint8_t *const windowBuffer = enc.windowBuffer;
  const uint64_t *const chainLinks = enc.chainLinks;
  const uint8_t *scan = windowBuffer + s.scanPos;
  uint32_t best = s.heldLength;
  // The chain ends at the first candidate at or below limit: too far back, or none.
  const uint32_t limit =
      s.scanPos - s.inputBase > kMaxDistance ? s.scanPos - kMaxDistance : s.inputBase;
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

// Ends the current block, whose input runs from blockStart to blockEnd, and starts the next
// one there. Returns the compressed bytes of the run so far.
inline uint32_t EndBlock(EncoderState &enc, uint32_t blockEnd, int32_t isLast) {
  const uint8_t *data = enc.blockStart >= 0 ? enc.windowBuffer + enc.blockStart : nullptr;
  const uint32_t result =
      FlushBlock(enc, data, blockEnd - static_cast<uint32_t>(enc.blockStart), isLast);
  enc.blockStart = static_cast<int32_t>(blockEnd);
  return result;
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
  std::memcpy(enc.windowHashes, enc.windowHashes + kHalfWindow, kHalfWindow * sizeof(uint16_t));
  enc.matchPos -= kHalfWindow;
  enc.scanPos -= kHalfWindow;
  enc.blockStart = static_cast<int32_t>(static_cast<uint32_t>(enc.blockStart) - kHalfWindow);
  for (uint16_t &v : enc.hashHeads) v = Rebase(v);
  for (uint64_t &v : enc.chainLinks) v = RebaseLinks(v);
}

} // namespace

void InitMatcher(EncoderState &enc, int32_t level) {
  (void)level; // the encoder runs at one level only
  const uint32_t n = enc.sourceCursor.sourceSize - enc.sourceCursor.sourcePos;
  uint32_t base = 0;
  if (enc.nextBase != kNoBase && n <= kHalfWindow - enc.nextBase) {
    // Small inputs follow each other through the lower half of the window: each one's
    // positions lie above every head written before, so none needs clearing.
    base = enc.nextBase;
    if (base == 0) {
      // A fresh record: its heads are zero already. Written now, their pages become the
      // record's own at once; read first, they would be the system's shared zero page until
      // the first insertion into each copied it, and with other threads running that copy
      // stops every core for a flush of its address cache.
      std::memset(enc.hashHeads, 0, sizeof enc.hashHeads);
    }
  } else {
    enc.hashHeads[kHalfWindow - 1] = 0;
    std::memset(enc.hashHeads, 0, (kHalfWindow - 1) * sizeof enc.hashHeads[0]);
  }
  enc.nextBase = kNoBase;
  enc.inputBase = base;
  enc.chainCutLength = 8;
  enc.lazyLimit = 16;
  enc.stopLength = 128;
  enc.chainLimit = 128;
  enc.scanPos = base;
  enc.blockStart = static_cast<int32_t>(base);
  enc.lookahead = ReadSource(enc, enc.windowBuffer + base, kWindowSize - base);
  HashPositions(enc, base, base + enc.lookahead);
  if (enc.lookahead == 0) {
    enc.inputEnded = true;
    return;
  }
  enc.inputEnded = false;
  if (enc.lookahead < kMinLookahead) RefillWindow(enc);
}

uint32_t InsertPosition(EncoderState &enc) {
  return Insert(enc, enc.scanPos);
}

void RefillWindow(EncoderState &enc) {
  do {
    uint32_t free = kWindowSize - enc.lookahead - enc.scanPos;
    if (enc.scanPos >= kSlidePosition) {
      SlideWindow(enc);
      free += kHalfWindow;
    }
    if (enc.inputEnded) return;
    const uint32_t at = enc.scanPos + enc.lookahead;
    uint32_t n = ReadSource(enc, enc.windowBuffer + at, free);
    if (n == 0) {
      enc.inputEnded = true;
    } else {
      enc.lookahead += n;
      // The positions whose third byte this read brought, and those after them.
      HashPositions(enc, at >= 2 ? at - 2 : 0, at + n);
    }
  } while (enc.lookahead < kMinLookahead && !enc.inputEnded);
}

namespace {

// The search at scanPos that may replace a held match of heldLength (kMinMatch - 1 for
// none): the length found, limited to the look bytes of input left, with a match of 3
// bytes that lies too far back dropped; sets matchPosition to where it begins.
__attribute__((always_inline)) inline uint32_t SearchAt(const EncoderState &enc, Search &s,
                                                        uint32_t look, uint32_t &matchPosition,
                                                        uint32_t candidate, uint32_t heldLength) {
  s.heldLength = heldLength;
  if (s.stopLength > look) s.stopLength = look;
  uint32_t length = LongestMatch(enc, s, candidate, matchPosition);
  if (length > look) length = look;
  // Without a branch: the outcome is as good as random.
  length -= static_cast<uint32_t>(length == kMinMatch) &
            static_cast<uint32_t>(s.scanPos - matchPosition > kTooFar);
  return length;
}

// Inserts the positions from first + 1 to last, the rest of a match at distance distance
// whose first position (first) has been inserted.
//
// Most matches are short, so their next two positions go in without a branch on the
// length, whose end a loop would mispredict on nearly every match: Insert with active
// false inserts nothing. That is correct because a position q that is not inserted now
// (q > last) changes no head, only its own chain entry, which then holds links of
// q - 32,768; no search follows that position, being too far back, and q's own
// insertion, when the parse comes to it, writes the entry anew. q lies at most two bytes
// past scanPos, inside the window, whose refill keeps 262 bytes ahead of scanPos.
__attribute__((always_inline)) inline void InsertMatchPositions(EncoderState &enc, uint32_t first,
                                                                uint32_t last, uint32_t distance) {
  if (__builtin_expect(distance != 1, 1)) {
    Insert(enc, first + 1, first + 1 <= last);
    Insert(enc, first + 2, first + 2 <= last);
    for (uint32_t q = first + 3; q <= last; ++q) Insert(enc, q);
  } else {
    InsertRun(enc, first, last);
  }
}

// Emits the match of length bytes held at scanPos - 1, which begins at matchStart, inserts
// its other positions and moves scanPos and look past it; ends the block when the tally
// says so.
__attribute__((always_inline)) inline void EmitHeldMatch(EncoderState &enc, uint32_t &scanPos,
                                                         uint32_t &look, uint32_t length,
                                                         uint32_t matchStart) {
  const uint32_t at = scanPos;
  const uint32_t distance = at - 1 - matchStart;
  // The last of the match's positions that have three bytes of input.
  const uint32_t lastInsertable = at + look - kMinMatch;
  const int32_t flush = TallySymbol(enc, at, static_cast<int32_t>(distance),
                                    static_cast<int32_t>(length - kMinMatch));
  look -= length - 1;
  uint32_t last = at + length - 2;
  if (last > lastInsertable) last = lastInsertable;
  InsertMatchPositions(enc, at, last, distance);
  scanPos = at + length - 1;
  if (flush != 0) EndBlock(enc, scanPos, 0);
}

} // namespace

uint32_t DeflateAll(EncoderState &enc) {
  Search s = {enc.scanPos, 0, enc.stopLength, enc.chainCutLength, enc.chainLimit, enc.inputBase};
  const uint32_t base = enc.inputBase;
  uint32_t look = enc.lookahead;
  uint32_t matchPosition = enc.matchPos;
  const uint32_t lazy = enc.lazyLimit;

  // The parse keeps the positions in locals; the record's copies are brought up to date
  // where a refill reads them and at the end. A refill also reads back what a slide has
  // moved. It is needed when the lookahead is low, unless the input has ended and the
  // window need not slide yet.
  const auto writeBack = [&] {
    enc.scanPos = s.scanPos;
    enc.lookahead = look;
    enc.matchPos = matchPosition;
    enc.stopLength = s.stopLength;
  };
  const auto refill = [&] {
    writeBack();
    RefillWindow(enc);
    s.scanPos = enc.scanPos;
    look = enc.lookahead;
    matchPosition = enc.matchPos;
  };
  const auto refillIfLow = [&] {
    if (look < kMinLookahead && (!enc.inputEnded || s.scanPos >= kSlidePosition)) refill();
  };

  // The parse has two states, each a loop of its own, so that which one it is in costs
  // no test: either no symbol is pending, or the byte before scanPos is, together with
  // the match found there (currentLength, matchPosition), which the search at scanPos
  // may replace.
  bool literalPending = false;
  uint32_t currentLength = kMinMatch - 1;
  while (look != 0) {
    // Nothing pending: scanPos's match is searched and held.
    currentLength = kMinMatch - 1;
    if (look >= kMinMatch) {
      const uint32_t candidate = Insert(enc, s.scanPos);
      if (candidate > base && s.scanPos - candidate <= kMaxDistance) {
        currentLength = SearchAt(enc, s, look, matchPosition, candidate, kMinMatch - 1);
      }
    }
    ++s.scanPos;
    --look;
    refillIfLow();

    literalPending = true;
    while (look != 0) {
      // The byte before scanPos is pending.
      const uint32_t heldLength = currentLength;
      const uint32_t heldMatchPos = matchPosition;
      currentLength = kMinMatch - 1;
      const uint32_t candidate = look >= kMinMatch ? Insert(enc, s.scanPos) : 0;
      if (candidate > base && heldLength < lazy && s.scanPos - candidate <= kMaxDistance) {
        currentLength = SearchAt(enc, s, look, matchPosition, candidate, heldLength);
      }
      if (heldLength >= kMinMatch && currentLength <= heldLength) {
        EmitHeldMatch(enc, s.scanPos, look, heldLength, heldMatchPos);
        literalPending = false;
        refillIfLow();
        break;
      }
      // The pending byte goes out as a literal; scanPos's match is held in its place.
      if (TallySymbol(enc, s.scanPos, 0, enc.windowBuffer[s.scanPos - 1]) != 0) {
        EndBlock(enc, s.scanPos, 0);
      }
      ++s.scanPos;
      --look;
      refillIfLow();
    }
  }
  writeBack();
  // An input that ended inside the window's lower half has written no head or link at
  // or above its end.
  const uint32_t end = enc.inputBase + enc.sourceCursor.sourceSize;
  if (end <= kHalfWindow) enc.nextBase = end;
  if (literalPending) TallySymbol(enc, enc.scanPos, 0, enc.windowBuffer[enc.scanPos - 1]);
  return EndBlock(enc, enc.scanPos, 1);
}

} // namespace velk::flate
