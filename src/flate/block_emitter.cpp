// block_emitter.cpp - turns the recorded symbols of one block into DEFLATE output.
//
// The block's cost with dynamic codes and with the fixed codes is known exactly once
// its trees are built, so the block type is chosen by comparing byte-rounded sizes
// (stored before fixed before dynamic on ties) and the symbols are encoded only once.
// The code lengths of a dynamic block are sent as runs of the code-length alphabet; one
// walk over the runs first counts them, so that the code-length tree and its cost are
// known before anything is sent, and then sends them. The running length of the output is kept in
// bytes and leftover bits, so that the final block's count is the exact DEFLATE length.
#include "flate/block_emitter.h"

#include <cassert>
#include <cstring>

#include "flate/bit_writer.h"

namespace velk::flate {

namespace {
constexpr int32_t kRepeatPrevious = 16; // 3 to 6 more of the previous length
constexpr int32_t kRepeatZero = 17;     // 3 to 10 zeros
constexpr int32_t kRepeatZeroLong = 18; // 11 to 138 zeros
constexpr uint16_t kEndMarker = 0xFFFF;

// The most bits that a tree description and one symbol can take.
constexpr uint64_t kMostTreeDescriptionBits = 5 + 5 + 4 + 19 * 3 + (286 + 30) * (7 + 7);
constexpr uint64_t kMostSymbolBits = 15 + 5 + 15 + 13;

// Walks the code lengths of tree[0..largestCode], which CountCodeLengthRuns has ended with
// a marker at tree[largestCode + 1], as the runs of the code-length alphabet that describe
// them, and hands each code-length symbol to emit(symbol, times, extra, extraBits): a
// length sent as itself, times times in a row, or a repeat symbol with its extra bits.
// A run of one length ends at its longest (138 zeros; 6 more of the length just sent; 7
// of any other length) or where the length changes; a run of 3 or more zeros, of 3 or
// more of the length just sent, or of 4 or more of another length (sent once first, then
// repeated) becomes a repeat symbol; a shorter one is sent length by length.
template <class Emit>
inline void WalkCodeLengthRuns(const TreeNode *tree, int32_t largestCode, Emit &&emit) {
  int32_t prevLen = -1;
  int32_t nextLen = tree[0].parentOrLength;
  int32_t count = 0;
  int32_t maxRun, minRun;
  // The bounds of the run that begins with nextLen after a run of curLen (-1 before the
  // first).
  const auto setBounds = [&](int32_t curLen) {
    if (nextLen == 0) {
      maxRun = 138;
      minRun = 3;
    } else if (curLen == nextLen) {
      maxRun = 6;
      minRun = 3;
    } else {
      maxRun = 7;
      minRun = 4;
    }
  };
  setBounds(-1);

  for (int32_t n = 0; n <= largestCode; ++n) {
    const int32_t curLen = nextLen;
    nextLen = tree[n + 1].parentOrLength;
    if (++count < maxRun && curLen == nextLen) continue;
    if (count < minRun) {
      emit(curLen, count, 0, 0);
    } else if (curLen != 0) {
      if (curLen != prevLen) {
        emit(curLen, 1, 0, 0);
        --count;
      }
      emit(kRepeatPrevious, 1, count - 3, 2);
    } else if (count <= 10) {
      emit(kRepeatZero, 1, count - 3, 3);
    } else {
      emit(kRepeatZeroLong, 1, count - 11, 7);
    }
    count = 0;
    prevLen = curLen;
    setBounds(curLen);
  }
}

template <class Writer> inline void SendSymbol(Writer &w, const TreeNode *tree, uint32_t s) {
  w.Put(tree[s].countOrCode, tree[s].parentOrLength);
}

// Sends the lengths of tree[0..largestCode] as CountCodeLengthRuns counted them, with the
// codes of codeLengthTree.
template <class Writer>
void SendCodeLengths(Writer &w, const TreeNode *codeLengthTree, const TreeNode *tree,
                     int32_t largestCode) {
  WalkCodeLengthRuns(tree, largestCode,
                     [&](int32_t symbol, int32_t times, int32_t extra, int32_t extraBits) {
                       do SendSymbol(w, codeLengthTree, static_cast<uint32_t>(symbol));
                       while (--times != 0);
                       if (extraBits != 0) w.Put(static_cast<uint32_t>(extra), extraBits);
                     });
}

template <class Writer>
void SendTreeDescriptionWith(Writer &w, const EncoderState &enc, int32_t literalCodes,
                             int32_t distanceCodes, int32_t codeLengthCodes) {
  w.Put(static_cast<uint32_t>(literalCodes - 257), 5);
  w.Put(static_cast<uint32_t>(distanceCodes - 1), 5);
  w.Put(static_cast<uint32_t>(codeLengthCodes - 4), 4);
  for (int32_t i = 0; i < codeLengthCodes; ++i) {
    w.Put(enc.codeLengthTree[codeLengthOrder[i]].parentOrLength, 3);
  }
  SendCodeLengths(w, enc.codeLengthTree, enc.literalTree, literalCodes - 1);
  SendCodeLengths(w, enc.codeLengthTree, enc.distanceTree, distanceCodes - 1);
}

// Sends a code of a tree followed by extra bits: with the pair-wise writer as two
// fields, with the wide writer as one long field (a code and its extra bits together).
inline void SendWithExtra(LocalBitWriter &w, const TreeNode &node, uint32_t extra,
                          int32_t extraBits) {
  w.Put(node.countOrCode, node.parentOrLength);
  if (extraBits != 0) w.Put(extra, extraBits);
}
inline void SendWithExtra(WideBitWriter &w, const TreeNode &node, uint32_t extra,
                          int32_t extraBits) {
  w.PutLong(node.countOrCode | (extra << node.parentOrLength), node.parentOrLength + extraBits);
}

// Sends the symbols from symbol k on, whose first match has the distance at
// distanceIndex, and the end-of-block code: a literal or a match at a time.
template <class Writer>
void EmitBlockSymbolsWith(Writer &w, const EncoderState &enc, const TreeNode *litTree,
                          const TreeNode *distTree, uint32_t k, uint32_t distanceIndex) {
  const uint8_t *const literalBuffer = enc.literalBuffer;
  const uint16_t *const distanceBuffer = enc.distanceBuffer;
  const uint8_t *const flagBuffer = enc.flagBuffer;
  const uint32_t symbolCount = enc.symbolCount;
  uint32_t flagByte = flagBuffer[k >> 3] >> (k & 7);
  for (; k < symbolCount; ++k) {
    if ((k & 7) == 0) flagByte = flagBuffer[k >> 3];
    uint32_t v = literalBuffer[k];
    if ((flagByte & 1) == 0) {
      SendWithExtra(w, litTree[v], 0, 0);
    } else {
      uint32_t c = lengthCodeOf[v];
      SendWithExtra(w, litTree[kEndOfBlock + 1 + c], v - static_cast<uint32_t>(lengthBase[c]),
                    lengthExtraBits[c]);
      uint32_t d = distanceBuffer[distanceIndex++];
      uint32_t dc = DistanceCode(d);
      SendWithExtra(w, distTree[dc], d - static_cast<uint32_t>(distanceBase[dc]),
                    distanceExtraBits[dc]);
    }
    flagByte >>= 1;
  }
  SendWithExtra(w, litTree[kEndOfBlock], 0, 0);
}

// Below this many symbols, building the tables of SendManySymbols costs more than they
// save.
constexpr uint32_t kFewSymbols = 192;
// SendManySymbols prepares the second fields of this many matches at a time.
constexpr uint32_t kMatchChunk = 256;

// The packed layouts of the fields that SendManySymbols joins.
// A tree node read as one 32-bit word: the code in the low bits, its length above.
constexpr uint32_t kNodeCodeMask = 0xFFFF;
constexpr uint32_t kNodeLengthShift = 16;
// A first field (a literal's code, or a length code with its extra bits): the bits in the
// low 24 bits, their number above.
constexpr uint32_t kFirstBitsMask = 0xFFFFFF;
constexpr uint32_t kFirstLengthShift = 24;
// Per distance code: in the low 32 bits the code less the code's first distance - 1
// shifted past the code (modulo 2^32), so that adding distance - 1 shifted the same way
// gives the code and its extra bits; the code's length at bit 32; the field's at bit 40.
constexpr uint32_t kDistanceCodeLengthShift = 32;
constexpr uint32_t kDistanceFieldLengthShift = 40;
// A second field ready for one match (a distance code with its extra bits): the bits in
// the low 32 bits, their number above.
constexpr uint32_t kSecondLengthShift = 32;

// The tables of one block from which SendManySymbols makes every symbol's fields.
struct SymbolFields {
  // By the literal, or by 256 + match length - 3.
  uint32_t first[2 * 256];
  // By distance code.
  uint64_t distance[kDistanceCodes];
};

// Fills the tables for the block's trees. The shifts are masked only because the symbols
// without a code have any length (their entries are never read).
void BuildSymbolFields(const EncoderState &enc, const TreeNode *litTree, const TreeNode *distTree,
                       SymbolFields &fields) {
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t node;
    std::memcpy(&node, &litTree[v], sizeof node);
    fields.first[v] = (node & kNodeCodeMask) | ((node >> kNodeLengthShift) << kFirstLengthShift);
  }
  // Only for the length codes that the block uses: those up to the largest code, with a
  // length; the entries of the others are never read.
  const int32_t largestCode =
      litTree == enc.literalTree ? enc.literalDescriptor.largestCode : kLiteralCodes - 1;
  for (uint32_t c = 0, v = 0; c < 29 && static_cast<int32_t>(kEndOfBlock + 1 + c) <= largestCode;
       ++c) {
    const TreeNode code = litTree[kEndOfBlock + 1 + c];
    const uint32_t extraBits = static_cast<uint32_t>(lengthExtraBits[c]);
    const uint32_t lengths = (code.parentOrLength + extraBits) << kFirstLengthShift;
    // Code 27 stops short of length 258, which has code 28 of its own.
    const uint32_t end = c == 28 ? 256 : c == 27 ? 255 : v + (1u << extraBits);
    if (code.parentOrLength == 0) v = end;
    for (uint32_t extra = 0; v < end; ++v, ++extra) {
      fields.first[256 + v] = (code.countOrCode | (extra << (code.parentOrLength & 31))) | lengths;
    }
  }
  for (uint32_t c = 0; c < kDistanceCodes; ++c) {
    const uint32_t length = distTree[c].parentOrLength;
    const uint32_t offset =
        distTree[c].countOrCode - (static_cast<uint32_t>(distanceBase[c]) << (length & 31));
    fields.distance[c] =
        offset | (static_cast<uint64_t>(length) << kDistanceCodeLengthShift) |
        (static_cast<uint64_t>(length + static_cast<uint32_t>(distanceExtraBits[c]))
         << kDistanceFieldLengthShift);
  }
}

// Sends the block's symbols from the first on while the eight bytes of a store stay
// before storeLimit; returns the index of the first symbol not sent and sets
// distanceIndex to that of its first match's distance.
//
// Whether a symbol is a literal or a match is as unpredictable as the text, so each
// symbol goes out without a test of its kind: as a first field and a second one (masked
// to no bits for a literal), both from the block's tables, joined and sent with one
// store.
uint32_t SendManySymbols(WideBitWriter &writer, const EncoderState &enc, const SymbolFields &fields,
                         uint32_t storeLimit, uint32_t &distanceIndex) {
  const uint32_t *const firstField = fields.first;
  const uint64_t *const secondField = fields.distance;
  // A copy that nothing else can see, so that it stays in registers across the stores.
  WideBitWriter w = writer;
  const uint8_t *const literalBuffer = enc.literalBuffer;
  const uint16_t *const distanceBuffer = enc.distanceBuffer;
  const uint8_t *const flagBuffer = enc.flagBuffer;
  const uint32_t symbolCount = enc.symbolCount;
  const uint32_t matchCount = enc.matchCount;
  uint32_t k = 0;
  uint32_t j = 0;
  w.Settle();
  while (k < symbolCount && w.Position() < storeLimit) {
    // The second fields of the next matches, ready before the symbols that need them.
    // One more entry, 0, serves the literals after the last match.
    uint64_t secondFields[kMatchChunk + 1];
    const uint32_t first = j;
    const uint32_t count = matchCount - j < kMatchChunk ? matchCount - j : kMatchChunk;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t d = distanceBuffer[first + i];
      const uint64_t fields = secondField[DistanceCode(d)];
      secondFields[i] =
          (static_cast<uint32_t>(fields) + (d << ((fields >> kDistanceCodeLengthShift) & 31))) |
          ((fields >> kDistanceFieldLengthShift) << kSecondLengthShift);
    }
    secondFields[count] = 0;
    // Up to the end of the chunk's matches, or of the block when they are its last.
    const uint32_t matchEnd = first + count == matchCount ? ~0u : first + count;
    const auto send = [&](uint32_t isMatch) {
      const uint32_t firstFields = firstField[literalBuffer[k] | (isMatch << 8)];
      // A literal takes the entry of the next match, or the 0 after the last, and masks
      // it to no bits.
      const uint64_t second = secondFields[j - first] & (0 - static_cast<uint64_t>(isMatch));
      j += isMatch;
      ++k;
      const uint32_t firstLength = firstFields >> kFirstLengthShift;
      w.PutAndStore((firstFields & kFirstBitsMask) |
                        (static_cast<uint64_t>(static_cast<uint32_t>(second)) << firstLength),
                    static_cast<int32_t>(firstLength + (second >> kSecondLengthShift)));
    };
    for (;;) {
      // The eight symbols of a flag byte without a test between them, while they stay
      // inside the block, the chunk, and with at most 6 bytes each, before storeLimit.
      while ((k & 7) == 0 && symbolCount - k >= 8 && matchEnd - j >= 8 &&
             static_cast<uint64_t>(w.Position()) + 48 < storeLimit) {
        const uint32_t flags = flagBuffer[k >> 3];
        send(flags & 1);
        send((flags >> 1) & 1);
        send((flags >> 2) & 1);
        send((flags >> 3) & 1);
        send((flags >> 4) & 1);
        send((flags >> 5) & 1);
        send((flags >> 6) & 1);
        send(flags >> 7);
      }
      if (k >= symbolCount || w.Position() >= storeLimit || j >= matchEnd) break;
      send((flagBuffer[k >> 3] >> (k & 7)) & 1);
    }
  }
  writer = w;
  distanceIndex = j;
  return k;
}

// Sends the block's symbols and its end-of-block code with the wide writer: the most
// with SendManySymbols, the last ones, whose stores would reach past the block's end at
// storeLimit, the exact way.
void EmitBlockSymbolsWide(EncoderState &enc, const TreeNode *litTree, const TreeNode *distTree,
                          uint32_t storeLimit) {
  WideBitWriter w(enc.bitWriter);
  uint32_t k = 0;
  uint32_t distanceIndex = 0;
  if (enc.symbolCount >= kFewSymbols) {
    SymbolFields fields;
    BuildSymbolFields(enc, litTree, distTree, fields);
    k = SendManySymbols(w, enc, fields, storeLimit, distanceIndex);
  }
  EmitBlockSymbolsWith(w, enc, litTree, distTree, k, distanceIndex);
  w.Finish();
}

// Each of these takes the wide writer when its fields certainly fit the area (by the
// block's exact size, which FlushBlock knows, or by the most that the fields can take),
// and otherwise the exact pair-wise one, which handles a full area.

// Sends HLIT, HDIST, HCLEN, the code-length lengths and both trees' lengths. fits tells
// that the whole rest of the block is known to fit the area.
void SendTreeDescription(EncoderState &enc, int32_t literalCodes, int32_t distanceCodes,
                         int32_t codeLengthCodes, bool fits) {
  if (fits || BitsFit(enc.bitWriter, kMostTreeDescriptionBits)) {
    WideBitWriter w(enc.bitWriter);
    SendTreeDescriptionWith(w, enc, literalCodes, distanceCodes, codeLengthCodes);
    w.Finish();
  } else {
    LocalBitWriter w(enc.bitWriter);
    SendTreeDescriptionWith(w, enc, literalCodes, distanceCodes, codeLengthCodes);
    w.Finish();
  }
}

// Sends the block's symbols and its end-of-block code with the given trees. fits tells
// that they are known to fit the area; blockEnd is the bit position where the block ends.
void EmitBlockSymbols(EncoderState &enc, const TreeNode *litTree, const TreeNode *distTree,
                      bool fits, uint64_t blockEnd) {
  if (fits || BitsFit(enc.bitWriter, (enc.symbolCount + 1) * kMostSymbolBits)) {
    uint64_t endByte = (blockEnd + 7) >> 3;
    // The wide writer's stores stay before endByte. By the block's exact size, the block
    // ends inside the area. (Otherwise the area has filled and begun again during the tree
    // description, so blockEnd no longer says where the block ends; the stores then stay
    // inside the area, which the most that the symbols can take still fits.)
    assert(!fits || endByte <= enc.bitWriter.targetCapacity);
    if (endByte > enc.bitWriter.targetCapacity) endByte = enc.bitWriter.targetCapacity;
    EmitBlockSymbolsWide(enc, litTree, distTree,
                         endByte >= 8 ? static_cast<uint32_t>(endByte - 7) : 0);
  } else {
    LocalBitWriter w(enc.bitWriter);
    EmitBlockSymbolsWith(w, enc, litTree, distTree, 0, 0);
    w.Finish();
  }
}

// Counts the code-length symbols of both trees' lengths, builds their tree, adds the
// cost of the whole code description to dynamicBits, and returns the index into
// codeLengthOrder of the last code-length length that must be sent.
int32_t BuildCodeLengthTree(EncoderState &enc) {
  CountCodeLengthRuns(enc, enc.literalTree, enc.literalDescriptor.largestCode);
  CountCodeLengthRuns(enc, enc.distanceTree, enc.distanceDescriptor.largestCode);
  BuildTree(enc, &enc.codeLengthDescriptor);
  // The end-of-block length is never 0, so some length from 1 to 15 has a code; those
  // sit at positions 3 to 18 of the order.
  int32_t lastIndex = kCodeLengthCodes - 1;
  while (lastIndex > 3 && enc.codeLengthTree[codeLengthOrder[lastIndex]].parentOrLength == 0) {
    --lastIndex;
  }
  enc.dynamicBits += 3 * static_cast<uint32_t>(lastIndex + 1) + 5 + 5 + 4;
  return lastIndex;
}

} // namespace

void InitTrees(EncoderState &enc) {
  enc.compressedBytes = 0;
  enc.compressedBitRemainder = 0;
  if (enc.literalDescriptor.dynamicTree != nullptr) return;
  BindTreeDescriptors(enc);
  StartBlock(enc);
}

void StartBlock(EncoderState &enc) {
  // Whole leaves, counts and lengths, in three wide fills: BuildTree wants the lengths 0.
  std::memset(enc.literalTree, 0, kLiteralCodes * sizeof(TreeNode));
  std::memset(enc.distanceTree, 0, kDistanceCodes * sizeof(TreeNode));
  std::memset(enc.codeLengthTree, 0, kCodeLengthCodes * sizeof(TreeNode));
  enc.literalTree[kEndOfBlock].countOrCode = 1;
  enc.fixedBits = 0;
  enc.dynamicBits = 0;
  enc.matchCount = 0;
  enc.symbolCount = 0;
  enc.pendingFlags = 0;
}

uint32_t FlushBlock(EncoderState &enc, const uint8_t *data, uint32_t storedLength, int32_t isLast) {
  BuildTree(enc, &enc.literalDescriptor);
  BuildTree(enc, &enc.distanceDescriptor);
  int32_t lastIndex = BuildCodeLengthTree(enc);

  uint32_t dynamicBytes = (enc.dynamicBits + 3 + 7) >> 3;
  uint32_t fixedBytes = (enc.fixedBits + 3 + 7) >> 3;
  uint32_t bestBytes = fixedBytes <= dynamicBytes ? fixedBytes : dynamicBytes;
  uint32_t last = static_cast<uint32_t>(isLast);

  if (data != nullptr && storedLength + 4 <= bestBytes) {
    PutBits(enc.bitWriter, last, 3);
    enc.compressedBytes += storedLength + ((enc.compressedBitRemainder + 3 + 7) >> 3) + 4;
    enc.compressedBitRemainder = 0;
    CopyStoredBlock(enc.bitWriter, data, storedLength);
  } else if (fixedBytes == bestBytes) {
    PutBits(enc.bitWriter, 2 + last, 3);
    EmitBlockSymbols(enc, fixedLiteralTree, fixedDistanceTree,
                     BitsFit(enc.bitWriter, enc.fixedBits),
                     BitPosition(enc.bitWriter) + enc.fixedBits);
    enc.compressedBitRemainder += enc.fixedBits + 3;
    enc.compressedBytes += enc.compressedBitRemainder >> 3;
    enc.compressedBitRemainder &= 7;
  } else {
    PutBits(enc.bitWriter, 4 + last, 3);
    // The block's exact size tells whether all of it fits, which the worst case per field
    // rarely shows for a target not much larger than the input.
    const bool fits = BitsFit(enc.bitWriter, enc.dynamicBits);
    const uint64_t blockEnd = BitPosition(enc.bitWriter) + enc.dynamicBits;
    SendTreeDescription(enc, enc.literalDescriptor.largestCode + 1,
                        enc.distanceDescriptor.largestCode + 1, lastIndex + 1, fits);
    EmitBlockSymbols(enc, enc.literalTree, enc.distanceTree, fits, blockEnd);
    enc.compressedBitRemainder += enc.dynamicBits + 3;
    enc.compressedBytes += enc.compressedBitRemainder >> 3;
    enc.compressedBitRemainder &= 7;
  }
  StartBlock(enc);
  if (isLast != 0) {
    AlignToByte(enc.bitWriter);
    enc.compressedBitRemainder += 7;
  }
  return enc.compressedBytes + (enc.compressedBitRemainder >> 3);
}

void CountCodeLengthRuns(EncoderState &enc, TreeNode *tree, int32_t largestCode) {
  TreeNode *const codeLengthTree = enc.codeLengthTree;
  tree[largestCode + 1].parentOrLength = kEndMarker;
  WalkCodeLengthRuns(tree, largestCode, [&](int32_t symbol, int32_t times, int32_t, int32_t) {
    codeLengthTree[symbol].countOrCode =
        static_cast<uint16_t>(codeLengthTree[symbol].countOrCode + times);
  });
}

uint32_t EarlyEndEstimate(const EncoderState &enc) {
  uint32_t estimate = enc.symbolCount * 8;
  for (int32_t c = 0; c < kDistanceCodes; ++c) {
    estimate += enc.distanceTree[c].countOrCode * static_cast<uint32_t>(5 + distanceExtraBits[c]);
  }
  return estimate >> 3;
}

} // namespace velk::flate
