// block_emitter.h - records the literals and matches of the current DEFLATE block,
// decides when a block should end, and writes each finished block as a stored, fixed
// or dynamic block, whichever is smallest in whole bytes.
#ifndef VELK_FLATE_BLOCK_EMITTER_H
#define VELK_FLATE_BLOCK_EMITTER_H

#include <cstdint>

#include "flate/encoder_state.h"
#include "flate/huffman_tree.h"

namespace velk::flate {

// A block ends at this many symbols, so its partial flag byte stays inside flagBuffer.
constexpr uint32_t kBlockSymbolLimit = kSymbolBufferSize - 1;

// The current block's symbol buffers, their counters and the run's output counters are
// in the encoder's record.

// Starts a compression run: zeroes the output counters and, on the record's first run, binds its
// tree descriptors and starts the first block.
void InitTrees(EncoderState &enc);

// Empties the block state for the next block.
void StartBlock(EncoderState &enc);

// A guess at the current block's compressed size in bytes for the early end test: 8
// bits per symbol, plus each distance's code and extra bits at 5 bits per code.
uint32_t EarlyEndEstimate(const EncoderState &enc);

// Records a literal (distance 0, lengthOrLiteral the byte) or a match (distance 1 to
// 32,506, lengthOrLiteral its length - 3); the block's input has been parsed up to window
// position inputEnd. Returns 1 when the block should end now.
inline int32_t TallySymbol(EncoderState &enc, uint32_t inputEnd, int32_t distance,
                           int32_t lengthOrLiteral) {
  const uint32_t k = enc.symbolCount++;
  enc.literalBuffer[k] = static_cast<uint8_t>(lengthOrLiteral);
  uint32_t flags = enc.pendingFlags;
  if (distance == 0) {
    ++enc.literalTree[lengthOrLiteral].countOrCode;
  } else {
    uint32_t d = static_cast<uint32_t>(distance) - 1;
    ++enc.literalTree[kEndOfBlock + 1 + lengthCodeOf[lengthOrLiteral]].countOrCode;
    ++enc.distanceTree[DistanceCode(d)].countOrCode;
    enc.distanceBuffer[enc.matchCount++] = static_cast<uint16_t>(d);
    flags |= 1u << (k & 7);
  }
  // The symbol's flag byte is stored as it stands after every symbol, and emptied after
  // its eighth, so that no branch waits for that one.
  enc.flagBuffer[k >> 3] = static_cast<uint8_t>(flags);
  enc.pendingFlags = static_cast<uint8_t>((k & 7) == 7 ? 0 : flags);
  static_assert(compressLevel > 2, "the early block end below is that of levels above 2");
  if ((enc.symbolCount & 0xFFF) == 0) {
    // Ends a block early that is well compressed and mostly literals.
    uint32_t estimate = EarlyEndEstimate(enc);
    uint32_t inputLength = inputEnd - static_cast<uint32_t>(enc.blockStart);
    if (enc.matchCount < enc.symbolCount / 2 && estimate < inputLength / 2) return 1;
  }
  // The block ends at the symbol limit; matchCount, never above symbolCount, cannot fill
  // distanceBuffer first.
  return enc.symbolCount == kBlockSymbolLimit ? 1 : 0;
}

// Ends the current block: data points to its input bytes, or is null when they have
// left the window (then it cannot be stored); storedLength is their number; isLast 1
// marks the final block, which is also padded to a byte. Returns the compressed bytes
// of the run so far.
uint32_t FlushBlock(EncoderState &enc, const uint8_t *data, uint32_t storedLength, int32_t isLast);

// Counts the runs of equal lengths of tree[0..largestCode] into codeLengthTree; leaves
// an end marker at tree[largestCode + 1] for SendCodeLengths.
void CountCodeLengthRuns(EncoderState &enc, TreeNode *tree, int32_t largestCode);

} // namespace velk::flate

#endif
