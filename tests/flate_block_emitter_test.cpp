// Block emission: the block type chosen by exact size, the exact bytes of small blocks,
// the block-end rules of TallySymbol, the code-length runs, and recorded symbol
// sequences that zlib must decode back to the bytes they describe.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "flate/bit_writer.h"
#include "flate/block_emitter.h"
#include "flate/encoder_state.h"
#include "flate/huffman_tree.h"
#include "flate/zlib_stream.h"
#include "support/zlib_inflate.h"

namespace velk::flate {
namespace {

// The record that the stages under test work on.
EncoderState &enc = StaticEncoder();

using Bytes = std::vector<uint8_t>;

// A literal (length 0) or a match of length 3 to 258 at distance 1 to 32,768.
struct Symbol {
  uint32_t length;
  uint32_t distance;
  uint8_t literal;
};
Symbol Literal(uint8_t byte) {
  return {0, 0, byte};
}
Symbol Match(uint32_t length, uint32_t distance) {
  return {length, distance, 0};
}

class FlateBlockEmitterTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitTrees(enc);
    StartBlock(enc);
    output_.assign(1 << 20, 0);
    InitBitWriter(enc.bitWriter, output_.data(), static_cast<uint32_t>(output_.size()));
    enc.scanPos = 0;
    enc.blockStart = 0;
  }
  void TearDown() override { StartBlock(enc); }

  // Records the symbols in the current block and appends the bytes they stand for.
  void Record(const std::vector<Symbol> &symbols) {
    for (const Symbol &s : symbols) {
      if (s.length == 0) {
        TallySymbol(enc, enc.scanPos, 0, s.literal);
        input_.push_back(s.literal);
      } else {
        ASSERT_LE(s.distance, input_.size());
        TallySymbol(enc, enc.scanPos, static_cast<int32_t>(s.distance),
                    static_cast<int32_t>(s.length - 3));
        for (uint32_t i = 0; i < s.length; ++i)
          input_.push_back(input_[input_.size() - s.distance]);
      }
    }
  }
  // Ends the block that began at input offset blockOffset, with or without its data.
  uint32_t Flush(size_t blockOffset, bool withData, bool isLast) {
    const uint8_t *data = withData ? input_.data() + blockOffset : nullptr;
    return FlushBlock(enc, data, static_cast<uint32_t>(input_.size() - blockOffset),
                      isLast ? 1 : 0);
  }
  Bytes Written() const {
    return Bytes(output_.begin(), output_.begin() + enc.bitWriter.writePosition);
  }

  std::vector<test::DeflateBlock> Decode() {
    std::vector<test::DeflateBlock> blocks;
    Bytes out;
    Bytes written = Written();
    std::string error = test::DecodeDeflate(written.data(), written.size(), &blocks, &out);
    EXPECT_EQ(error, "");
    EXPECT_EQ(out, input_);
    return blocks;
  }
  void ExpectZlibInflatesToInput() {
    Bytes written = Written();
    Bytes out;
    ASSERT_TRUE(test::InflateRawDeflate(written.data(), written.size(), &out));
    ASSERT_EQ(out, input_);
  }

  Bytes output_;
  Bytes input_;
};

Bytes Concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes FromHex(const char *hex) {
  Bytes bytes;
  for (; hex[0] != 0 && hex[1] != 0; hex += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex, 2), nullptr, 16)));
  }
  return bytes;
}

// Whole streams of inputs that make one small block, compressed by the encoder: the zlib
// header 78 9C, the block, and the Adler-32 of the input.
TEST_F(FlateBlockEmitterTest, SmallFinalBlocksHaveTheseExactBytes) {
  Bytes ascending(256);
  for (int i = 0; i < 256; ++i) ascending[i] = static_cast<uint8_t>(i);
  struct Case {
    const char *name;
    Bytes input;
    Bytes expected;
  };
  const Case cases[] = {
      // BFINAL 1, BTYPE 01, end-of-block 0000000, padding.
      {"empty", {}, FromHex("789c030000000001")},
      {"a", {'a'}, FromHex("789c4b040000620062")},
      {"abc", {'a', 'b', 'c'}, FromHex("789c4b4c4a0600024d0127")},
      // Fixed 272 bytes, dynamic 285, stored 256 + 4: stored; header byte 01, LEN, NLEN.
      {"ascending stored", ascending,
       Concat(Concat(FromHex("789c010001fffe"), ascending), FromHex("adf67f81"))},
      // The fixed and the dynamic block take the same whole bytes: fixed.
      {"fixed and dynamic tie", FromHex("000000000300030100000100010100010000"),
       FromHex("789c6360606060666066646060646004220606000081000c")},
      // Fixed 346 bits, dynamic 345: both 44 bytes, the dynamic block's last byte holding one
      // bit; the tie still goes to fixed.
      {"fixed and dynamic tie, dynamic shorter in bits",
       FromHex("00000000000000010100000001000101010000010000000100010000000001010101000001010001"
               "01010000010101000100000001000001000001000001000001000000010101010101010100010000"
               "00010100000000010001010000010100000101010101000001010101000001010000010101000100"
               "010101"),
       FromHex("789c6360000346461001a4184114980911060bc0241819a1922808ac8a112e09d1c800d508914432"
               "096a0a9004000d8a003e")},
      // Fixed 168 bits, exactly 21 bytes, dynamic 166 bits: fixed.
      {"fixed and dynamic tie, fixed in whole bytes",
       FromHex("000203030002000203010201030303010000020302"),
       FromHex("789c63606266666062606266646264666666640032990001970025")},
      // Stored 10 + 4 bytes, fixed 13: fixed.
      {"stored one byte longer", FromHex("e119b2a651e7f3a7b093"),
       FromHex("789c7b28b96959e0f3cfcb374c060021ec0668")},
      // The stored block takes as many bytes as the smaller compressed one: stored.
      {"stored and compressed tie",
       FromHex("1cc98f98218771b64cd595b5d079a14aa81b05742cc79a3152ca35c7c802227331bb26d3"),
       FromHex("789c012400dbff1cc98f98218771b64cd595b5d079a14aa81b05742cc79a3152ca35c7c80222733"
               "1bb26d341eb10d1")},
  };
  for (const Case &c : cases) {
    Bytes stream(c.input.size() + 64, 0);
    const int32_t length = CompressToZlib(enc, stream.data(), static_cast<uint32_t>(stream.size()),
                                          c.input.data(), static_cast<uint32_t>(c.input.size()));
    ASSERT_GE(length, 0) << c.name;
    stream.resize(static_cast<size_t>(length));
    EXPECT_EQ(stream, c.expected) << c.name;
    Bytes inflated;
    ASSERT_TRUE(test::InflateZlibStream(stream, &inflated)) << c.name;
    EXPECT_EQ(inflated, c.input) << c.name;
  }
}

TEST_F(FlateBlockEmitterTest, WithoutDataTheSmallestBlockIsNotStored) {
  std::vector<Symbol> symbols;
  for (int i = 0; i < 256; ++i) symbols.push_back(Literal(static_cast<uint8_t>(i)));
  Record(symbols);
  uint32_t result = Flush(0, false, true);
  EXPECT_EQ(result, 272u);
  EXPECT_EQ(enc.bitWriter.writePosition, 272u);
  std::vector<test::DeflateBlock> blocks = Decode();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].type, 1);
  ExpectZlibInflatesToInput();
}

TEST_F(FlateBlockEmitterTest, BlockWithoutMatchesSendsTwoDistanceCodesOfOneBit) {
  std::mt19937 random(3);
  std::vector<Symbol> symbols;
  for (int i = 0; i < 2000; ++i)
    symbols.push_back(Literal(static_cast<uint8_t>("etao"[random() % 4])));
  Record(symbols);
  Flush(0, true, true);
  std::vector<test::DeflateBlock> blocks = Decode();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].type, 2);
  EXPECT_EQ(blocks[0].distanceCodes, 2) << "HDIST 1";
  EXPECT_EQ(blocks[0].distanceLengths, (std::vector<int>{1, 1}));
  EXPECT_EQ(blocks[0].literalCodes, 257) << "nothing above end-of-block";
  ExpectZlibInflatesToInput();
}

// The early end test at the 4096th symbol: mostly literals, and the guessed size below
// half the block's input size.
TEST_F(FlateBlockEmitterTest, TheFourThousandNinetySixthSymbolMayEndTheBlock) {
  // Matches of length 3 at distance 1 (code 0: 5 bits in the guess) or 1,025 (code 20,
  // 9 extra bits: 14 bits in the guess).
  auto estimate = [](uint32_t matches, uint32_t bitsPerMatch = 5) {
    return (4096 * 8 + matches * bitsPerMatch) >> 3;
  };
  struct Case {
    uint32_t matches;
    uint32_t distance;
    uint32_t inputLength;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 1, 2 * estimate(0) + 2, 1},
      {0, 1, 2 * estimate(0) + 1, 0}, // half rounds down to the guess itself
      {0, 1, 2 * estimate(0), 0},
      {2047, 1, 2 * estimate(2047) + 2, 1},
      {2047, 1, 2 * estimate(2047) + 1, 0},
      {2047, 1025, 2 * estimate(2047, 14) + 2, 1},
      {2047, 1025, 2 * estimate(2047, 14) + 1, 0},
      {2048, 1, 2 * estimate(2048) + 2, 0}, // half of the symbols are matches
      {2048, 1, 100000000, 0},              // however well it compresses
      {0, 1, 0, 0},
  };
  for (const Case &c : cases) {
    SetUp();
    for (uint32_t i = 0; i < 4095; ++i) {
      bool match = i >= 4095 - c.matches;
      ASSERT_EQ(TallySymbol(enc, enc.scanPos, match ? static_cast<int32_t>(c.distance) : 0,
                            match ? 0 : 'x'),
                0)
          << i;
    }
    enc.blockStart = 1000;
    enc.scanPos = 1000 + c.inputLength;
    EXPECT_EQ(TallySymbol(enc, enc.scanPos, 0, 'x'), c.expected)
        << c.matches << " matches at " << c.distance << ", input " << c.inputLength;
    EXPECT_EQ(enc.symbolCount, 4096u);
    TearDown();
  }
}

TEST_F(FlateBlockEmitterTest, TheEarlyTestCountsAnInputThatBeganBeforeTheWindow) {
  for (uint32_t i = 0; i < 4095; ++i) TallySymbol(enc, enc.scanPos, 0, 'x');
  enc.blockStart = -20000; // the block began 20,000 bytes before window position 0
  enc.scanPos = 10;
  EXPECT_EQ(TallySymbol(enc, enc.scanPos, 0, 'x'), 1) << "20,010 bytes in, 4,096 guessed";
}

TEST_F(FlateBlockEmitterTest, TheBlockEndsAtTheSymbolLimit) {
  enc.blockStart = 0;
  enc.scanPos = 0; // the early test never fires on an empty input size
  for (uint32_t i = 1; i < 32767; ++i) {
    ASSERT_EQ(TallySymbol(enc, enc.scanPos, i % 3 == 0 ? 1 : 0, 7), 0) << i;
  }
  EXPECT_EQ(TallySymbol(enc, enc.scanPos, 0, 7), 1);
  EXPECT_EQ(enc.symbolCount, 32767u);
  // One flag a symbol, 1 for each match.
  for (uint32_t k = 0; k < 32767; ++k) {
    ASSERT_EQ((enc.flagBuffer[k >> 3] >> (k & 7)) & 1, (k + 1) % 3 == 0 && k < 32766 ? 1 : 0) << k;
  }
}

// Code-length runs as CountCodeLengthRuns counts them into the code-length tree.
TEST_F(FlateBlockEmitterTest, CodeLengthRunsAreCountedAsTheFormatSendsThem) {
  struct Case {
    const char *name;
    std::vector<int> lengths;
    std::vector<std::pair<int, int>> counts; // code-length symbol, frequency
  };
  auto run = [](int n, int len) { return std::vector<int>(n, len); };
  auto join = [](std::vector<std::vector<int>> parts) {
    std::vector<int> all;
    for (auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Case cases[] = {
      {"three of a length stay single", run(3, 5), {{5, 3}}},
      {"four: the length, then 16 for 3 more", run(4, 5), {{5, 1}, {16, 1}}},
      {"seven: the length, then 16 for 6 more", run(7, 5), {{5, 1}, {16, 1}}},
      {"eight: 5, 16(6), then 5 once more", run(8, 5), {{5, 2}, {16, 1}}},
      {"ten: 5, 16(6), then 16(3) repeating 5", run(10, 5), {{5, 1}, {16, 2}}},
      {"two zeros stay single", join({run(2, 0), run(1, 4)}), {{0, 2}, {4, 1}}},
      {"three zeros: 17", join({run(3, 0), run(1, 4)}), {{17, 1}, {4, 1}}},
      {"ten zeros: 17", join({run(10, 0), run(1, 4)}), {{17, 1}, {4, 1}}},
      {"eleven zeros: 18", join({run(11, 0), run(1, 4)}), {{18, 1}, {4, 1}}},
      {"138 zeros: one 18", join({run(138, 0), run(1, 4)}), {{18, 1}, {4, 1}}},
      {"139 zeros: 18 and a zero", join({run(139, 0), run(1, 4)}), {{18, 1}, {0, 1}, {4, 1}}},
      {"a length after zeros goes out once before its repeat",
       join({run(3, 0), run(5, 4)}),
       {{17, 1}, {4, 1}, {16, 1}}},
  };
  for (const Case &c : cases) {
    for (int s = 0; s < kCodeLengthCodes; ++s) enc.codeLengthTree[s].countOrCode = 0;
    TreeNode tree[2 * kLiteralCodes + 1] = {};
    for (size_t i = 0; i < c.lengths.size(); ++i)
      tree[i].parentOrLength = static_cast<uint16_t>(c.lengths[i]);
    CountCodeLengthRuns(enc, tree, static_cast<int32_t>(c.lengths.size()) - 1);
    std::vector<int> expected(kCodeLengthCodes, 0), actual(kCodeLengthCodes, 0);
    for (auto [symbol, count] : c.counts) expected[symbol] += count;
    for (int s = 0; s < kCodeLengthCodes; ++s) actual[s] = enc.codeLengthTree[s].countOrCode;
    EXPECT_EQ(actual, expected) << c.name;
    EXPECT_EQ(tree[c.lengths.size()].parentOrLength, 0xFFFF) << "end marker";
  }
}

// Random literals and matches that together use every length and distance code, with
// their smallest and largest extra values.
std::vector<Symbol> EveryCode(std::mt19937 &random) {
  std::vector<Symbol> symbols;
  for (int i = 0; i < 300; ++i) symbols.push_back(Literal(static_cast<uint8_t>(random())));
  for (int i = 0; i < 130; ++i) symbols.push_back(Match(258, 300)); // 33,540 bytes of history
  for (uint32_t length = 3; length <= 258; ++length) {
    symbols.push_back(Match(length, 1 + random() % 32768));
    symbols.push_back(Literal(static_cast<uint8_t>(random())));
  }
  const uint32_t distanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  for (int c = 0; c < 30; ++c) {
    uint32_t last = c == 29 ? 32768 : distanceBase[c + 1] - 1;
    symbols.push_back(Match(3 + random() % 256, distanceBase[c]));
    symbols.push_back(Match(3 + random() % 256, last));
  }
  return symbols;
}

TEST_F(FlateBlockEmitterTest, RecordedSymbolsDecodeInEveryBlockType) {
  std::mt19937 random(11);
  // Block 1: every code, dynamic. Block 2: a few matches, fixed codes. Block 3: random
  // literals with their data, stored. Block 4: the same without data, fixed or dynamic.
  // Block 5: empty and last.
  std::vector<size_t> starts;
  std::vector<uint32_t> results;
  auto flush = [&](bool withData, bool isLast) {
    results.push_back(Flush(starts.back(), withData, isLast));
    if (!isLast) {
      uint64_t bits = uint64_t{enc.bitWriter.writePosition} * 8 + enc.bitWriter.pendingBitCount;
      EXPECT_EQ(results.back(), bits / 8) << "whole bytes so far after block " << starts.size();
    }
  };
  starts.push_back(input_.size());
  Record(EveryCode(random));
  flush(false, false);

  starts.push_back(input_.size());
  Record({Literal('x'), Match(258, 32768), Match(100, 4097), Match(3, 1), Literal('y')});
  flush(true, false);

  starts.push_back(input_.size());
  std::vector<Symbol> noise;
  for (int i = 0; i < 5000; ++i) noise.push_back(Literal(static_cast<uint8_t>(random())));
  Record(noise);
  flush(true, false);

  starts.push_back(input_.size());
  Record(noise);
  flush(false, false);

  starts.push_back(input_.size());
  flush(true, true);
  EXPECT_EQ(results.back(), enc.bitWriter.writePosition)
      << "the last count includes the partial byte";
  EXPECT_EQ(enc.bitWriter.pendingBitCount, 0);

  std::vector<test::DeflateBlock> blocks = Decode();
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0].type, 2);
  EXPECT_EQ(blocks[1].type, 1);
  EXPECT_EQ(blocks[2].type, 0);
  EXPECT_EQ(blocks[2].storedLength, 5000u);
  EXPECT_NE(blocks[3].type, 0);
  EXPECT_EQ(blocks[4].type, 1);
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].offset, starts[i]) << "block " << i;
    EXPECT_EQ(blocks[i].isFinal, i + 1 == blocks.size()) << "block " << i;
  }
  ExpectZlibInflatesToInput();
}

TEST_F(FlateBlockEmitterTest, EveryCodeDecodesInAFixedBlockToo) {
  std::mt19937 random(12);
  std::vector<Symbol> symbols = EveryCode(random);
  // The first 430 symbols give the history; each later one goes into a tiny block of its
  // own, which the fixed codes win.
  Record(std::vector<Symbol>(symbols.begin(), symbols.begin() + 430));
  Flush(0, false, false);
  int fixedBlocks = 0;
  for (size_t i = 430; i < symbols.size(); ++i) {
    size_t start = input_.size();
    Record({symbols[i]});
    Flush(start, false, i + 1 == symbols.size());
  }
  std::vector<test::DeflateBlock> blocks = Decode();
  for (const test::DeflateBlock &b : blocks) fixedBlocks += b.type == 1;
  EXPECT_EQ(fixedBlocks, static_cast<int>(symbols.size() - 430));
  ExpectZlibInflatesToInput();
}

TEST_F(FlateBlockEmitterTest, SeveralRandomBlocksInARowDecode) {
  std::mt19937 random(5);
  for (int round = 0; round < 10; ++round) {
    SetUp();
    input_.clear();
    int blocks = 1 + static_cast<int>(random() % 6);
    for (int b = 0; b < blocks; ++b) {
      size_t start = input_.size();
      std::vector<Symbol> symbols;
      int count = static_cast<int>(random() % 3000);
      uint32_t alphabet = 1 + random() % 256;
      for (int i = 0; i < count; ++i) {
        if (!input_.empty() && random() % 3 == 0) {
          uint32_t limit = static_cast<uint32_t>(std::min<size_t>(input_.size(), 32768));
          symbols.push_back(Match(3 + random() % 256, 1 + random() % limit));
          Record(symbols);
          symbols.clear();
        } else {
          Record({Literal(static_cast<uint8_t>(random() % alphabet))});
        }
      }
      Flush(start, random() % 2 == 0, b + 1 == blocks);
    }
    Decode();
    ExpectZlibInflatesToInput();
  }
}

TEST_F(FlateBlockEmitterTest, ALaterRunOnlyZeroesTheCounters) {
  Record({Literal('a'), Literal('b')});
  Flush(0, true, true);
  EXPECT_NE(enc.compressedBytes + enc.compressedBitRemainder, 0u);
  TallySymbol(enc, enc.scanPos, 0, 'q');
  InitTrees(enc);
  EXPECT_EQ(enc.compressedBytes, 0u);
  EXPECT_EQ(enc.compressedBitRemainder, 0u);
  EXPECT_EQ(enc.symbolCount, 1u) << "the block state is left as it was";
  EXPECT_EQ(enc.literalTree[static_cast<uint8_t>('q')].countOrCode, 1);
}

} // namespace
} // namespace velk::flate
