// Match finder and parsing loops: how whole inputs are parsed into literals and
// matches (lazy evaluation, the distance and 3-byte limits, the window slide) and where
// blocks end. Each stream is read back symbol by symbol by a decoder of the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "flate/encoder_state.h"
#include "flate/match_finder.h"
#include "flate/zlib_stream.h"
#include "support/zlib_inflate.h"

namespace velk::flate {
namespace {

// The record that CompressToZlib works on, whose window and chains are looked at.
EncoderState &enc = StaticEncoder();

using Bytes = std::vector<uint8_t>;
using test::DeflateBlock;
using test::DeflateSymbol;

Bytes FromString(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

// Compresses input and decodes the DEFLATE data inside the stream.
std::vector<DeflateBlock> Parse(const Bytes &input) {
  Bytes target(input.size() + input.size() / 8 + 64);
  int32_t length = CompressToZlib(target.data(), static_cast<uint32_t>(target.size()), input.data(),
                                  static_cast<uint32_t>(input.size()));
  EXPECT_LE(static_cast<size_t>(length), target.size());
  std::vector<DeflateBlock> blocks;
  Bytes out;
  EXPECT_EQ(test::DecodeDeflate(target.data() + 2, length - 6, &blocks, &out), "");
  EXPECT_EQ(out, input);
  return blocks;
}

std::vector<DeflateSymbol> Symbols(const std::vector<DeflateBlock> &blocks) {
  std::vector<DeflateSymbol> all;
  for (const DeflateBlock &b : blocks) all.insert(all.end(), b.symbols.begin(), b.symbols.end());
  return all;
}

// "L" for a literal, "M<length>/<distance>" for a match, in order.
std::string Describe(const std::vector<DeflateSymbol> &symbols) {
  std::string s;
  for (const DeflateSymbol &x : symbols) {
    if (!s.empty()) s += ' ';
    s += x.length == 0 ? std::string(1, static_cast<char>(x.literal))
                       : "M" + std::to_string(x.length) + "/" + std::to_string(x.distance);
  }
  return s;
}

const DeflateSymbol *SymbolAt(const std::vector<DeflateSymbol> &symbols, size_t offset) {
  for (const DeflateSymbol &s : symbols) {
    if (s.offset == offset) return &s;
  }
  return nullptr;
}

// Random bytes from 0x90 up, so that tokens of lower bytes occur only where placed.
Bytes Filler(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (uint8_t &x : b) x = static_cast<uint8_t>(0x90 + random() % 0x70);
  return b;
}

void Place(Bytes *data, size_t at, const std::string &token) {
  std::copy(token.begin(), token.end(), data->begin() + static_cast<long>(at));
}

// The encoder's hash of the three bytes at p.
uint32_t HashAt(const Bytes &data, size_t p) {
  return ((data[p] << 10) ^ (data[p + 1] << 5) ^ data[p + 2]) & 0x7FFF;
}

// Changes filler bytes in [from, to) until no position there hashes like the one at
// token: a search then meets the token's earlier occurrence as its first candidate.
void RemoveHashTwins(Bytes *data, size_t token, size_t from, size_t to) {
  uint32_t hash = HashAt(*data, token);
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t p = from; p < to; ++p) {
      if (HashAt(*data, p) == hash) {
        (*data)[p] = static_cast<uint8_t>((*data)[p] == 0x90 ? 0x91 : 0x90);
        changed = true;
      }
    }
  }
}

TEST(FlateMatchFinderTest, SmallInputsParseExactlyThus) {
  struct Case {
    std::string input;
    std::string parse;
  };
  const Case cases[] = {
      {"", ""},
      {"q", "q"},
      // Position 0 is never a match source: the first match starts at position 2.
      {"xxxxxxxxxx", "x x M8/1"},
      {"abcXabc", "a b c X a b c"},
      {"_abcXabc", "_ a b c X M3/4"},
      // The match at 4 runs to the end of the input, clamped to the lookahead.
      {"abcabcabc", "a b c a M5/3"},
      // A longer match at the next position replaces the held one, which goes out as a
      // literal.
      {"#abc$bcde%abcde", "# a b c $ b c d e % a M4/6"},
      // An equally long match at the next position does not: the held one is emitted.
      {"#abc$bcd%abcd", "# a b c $ b c d % M3/8 d"},
      // A match runs to 258 bytes when the first byte that differs is its 259th.
      {std::string(260, 'a') + "b", "a a M258/1 b"},
  };
  for (const Case &c : cases) {
    std::vector<DeflateBlock> blocks = Parse(FromString(c.input));
    ASSERT_EQ(blocks.size(), 1u) << c.input;
    EXPECT_TRUE(blocks[0].isFinal);
    EXPECT_EQ(Describe(Symbols(blocks)), c.parse) << c.input;
  }
}

TEST(FlateMatchFinderTest, RunsOfOneByteAreMatchesOfTheLongestLength) {
  std::string parse = Describe(Symbols(Parse(Bytes(1000, 'a'))));
  EXPECT_EQ(parse, "a a M258/1 M258/1 M258/1 M224/1");

  std::vector<DeflateSymbol> symbols = Symbols(Parse(Bytes(1500000, 'z')));
  ASSERT_GT(symbols.size(), 3u);
  for (size_t i = 2; i + 1 < symbols.size(); ++i) {
    ASSERT_EQ(symbols[i].length, 258u) << i;
    ASSERT_EQ(symbols[i].distance, 1u) << i;
  }
}

TEST(FlateMatchFinderTest, ThreeByteMatchesReachBackAtMost4096Bytes) {
  for (size_t distance : {4095u, 4096u, 4097u, 5000u}) {
    Bytes data = Filler(distance + 300, 1);
    Place(&data, 99, "\x01#@!\x02");
    Place(&data, 99 + distance, "\x03#@!\x04");
    std::vector<DeflateSymbol> symbols = Symbols(Parse(data));
    const DeflateSymbol *s = SymbolAt(symbols, 100 + distance);
    ASSERT_NE(s, nullptr) << distance;
    if (distance <= 4096) {
      EXPECT_EQ(s->length, 3u) << distance;
      EXPECT_EQ(s->distance, distance);
    } else {
      EXPECT_EQ(s->length, 0u) << distance;
      EXPECT_EQ(s->literal, '#');
      ASSERT_NE(SymbolAt(symbols, 101 + distance), nullptr);
      ASSERT_NE(SymbolAt(symbols, 102 + distance), nullptr);
    }
  }
  // A longer match has no such limit.
  Bytes data = Filler(9000, 2);
  Place(&data, 99, "\x01#@!$\x02");
  Place(&data, 8099, "\x03#@!$\x04");
  std::vector<DeflateSymbol> symbols = Symbols(Parse(data));
  const DeflateSymbol *s = SymbolAt(symbols, 8100);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->length, 4u);
  EXPECT_EQ(s->distance, 8000u);
}

TEST(FlateMatchFinderTest, MatchesReachBackAtMost32506Bytes) {
  struct Case {
    size_t distance;
    bool twinBetween; // a later position with the same hash heads the chain
    bool afterMatch;  // a match ends right before the second token, no literal pending
    uint32_t expectedLength;
  };
  const Case cases[] = {
      {32506, false, false, 8}, {32507, false, false, 0},
      {32505, true, false, 8}, // reached through the chain
      {32506, true, false, 0}, // only the first candidate may lie exactly 32,506 back
      {32506, false, true, 8},  {32507, false, true, 0},
  };
  for (const Case &c : cases) {
    Bytes data = Filler(c.distance + 1000, 3);
    Place(&data, 199, "\x01TOKEN-12\x02");
    Place(&data, 199 + c.distance, "\x03TOKEN-12\x04");
    RemoveHashTwins(&data, 200, 198, 200);
    RemoveHashTwins(&data, 200, 208, 199 + c.distance);
    if (c.twinBetween) Place(&data, 20000, "\x05tOK\x06"); // 't' hashes like 'T'
    // Ten bytes 07: a literal, then a match of 9 at distance 1 that ends before the token.
    if (c.afterMatch) Place(&data, 190 + c.distance, std::string(10, '\x07'));
    std::vector<DeflateSymbol> symbols = Symbols(Parse(data));
    if (c.afterMatch) {
      const DeflateSymbol *run = SymbolAt(symbols, 191 + c.distance);
      ASSERT_NE(run, nullptr);
      ASSERT_EQ(run->length, 9u);
    }
    const DeflateSymbol *s = SymbolAt(symbols, 200 + c.distance);
    ASSERT_NE(s, nullptr) << c.distance;
    EXPECT_EQ(s->length, c.expectedLength) << c.distance << (c.twinBetween ? " with twin" : "")
                                           << (c.afterMatch ? " after a match" : "");
    if (c.expectedLength != 0) {
      EXPECT_EQ(s->distance, c.distance);
    }
  }
}

TEST(FlateMatchFinderTest, ASearchStopsAtItsFirstMatchOf128Bytes) {
  // A run of 300 bytes, a copy of its first nearLength bytes, and the run again: the
  // search at the run's second copy meets the nearer copy first, and goes on to the
  // farther, longer one only when the nearer is shorter than 128 bytes.
  for (const uint32_t nearLength : {127u, 128u}) {
    Bytes data = Filler(3000, 5);
    const Bytes run(data.begin() + 2000, data.begin() + 2300);
    std::copy(run.begin(), run.end(), data.begin() + 100);
    std::copy(run.begin(), run.begin() + nearLength, data.begin() + 1000);
    data[1000 + nearLength] = 0x01;
    std::copy(run.begin(), run.end(), data.begin() + 2000);
    const std::vector<DeflateSymbol> symbols = Symbols(Parse(data));
    const DeflateSymbol *s = SymbolAt(symbols, 2000);
    ASSERT_NE(s, nullptr) << nearLength;
    if (nearLength == 128) {
      EXPECT_EQ(s->length, 128u);
      EXPECT_EQ(s->distance, 1000u);
    } else {
      EXPECT_EQ(s->length, 258u);
      EXPECT_EQ(s->distance, 1900u);
    }
  }
}

TEST(FlateMatchFinderTest, AHeldMatchSurvivesTheSlideThatMovesItsSourceOut) {
  // The input ends within 262 bytes of 65,274, so the slide comes right after the step
  // at 65,273 whose match begins at 32,767, the last byte of the lower half.
  Bytes data = Filler(65400, 4);
  Place(&data, 32766, "\x01TOKEN-12\x02");
  Place(&data, 65272, "\x03TOKEN-12\x04");
  RemoveHashTwins(&data, 32767, 32776, 65272);
  std::vector<DeflateSymbol> symbols = Symbols(Parse(data));
  const DeflateSymbol *s = SymbolAt(symbols, 65273);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->length, 8u);
  EXPECT_EQ(s->distance, 32506u);
}

TEST(FlateMatchFinderTest, BlocksEndAtTheSymbolLimit) {
  std::mt19937 random(6);
  Bytes letters(100000);
  for (uint8_t &b : letters) b = static_cast<uint8_t>('a' + random() % 26);
  std::vector<DeflateBlock> blocks = Parse(letters);
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].type, 2);
  EXPECT_EQ(blocks[0].symbols.size(), 32767u);
}

TEST(FlateMatchFinderTest, WellCompressedBlocksEndEarlyAtMultiplesOf4096Symbols) {
  // Two unrelated bytes, then one of 64 phrases: few but long matches.
  std::mt19937 random(5);
  std::vector<Bytes> phrases(64);
  for (Bytes &p : phrases) {
    for (int i = 0; i < 24; ++i) p.push_back(static_cast<uint8_t>(0x30 + random() % 64));
  }
  Bytes data;
  while (data.size() < 300000) {
    data.push_back(static_cast<uint8_t>(0x80 + random() % 128));
    data.push_back(static_cast<uint8_t>(0x80 + random() % 128));
    const Bytes &p = phrases[random() % 64];
    data.insert(data.end(), p.begin(), p.end());
  }
  std::vector<DeflateBlock> blocks = Parse(data);
  int early = 0;
  for (size_t i = 0; i + 1 < blocks.size(); ++i) {
    size_t n = blocks[i].symbols.size();
    EXPECT_TRUE(n % 4096 == 0 || n == 32767) << "block " << i << ": " << n << " symbols";
    early += n % 4096 == 0;
  }
  EXPECT_GT(early, 0);
}

TEST(FlateMatchFinderTest, ABlockWhoseStartSlidOutIsNeverStored) {
  // Random bytes in which no 3 bytes repeat: nothing but literals, so every block but
  // the last ends at 32,767 symbols, and the stored form always wins when possible.
  std::mt19937 generator(7);
  std::vector<bool> seen(1 << 24);
  Bytes data = {1, 2};
  while (data.size() < 100000) {
    uint32_t b, key;
    do {
      b = generator() & 0xFF;
      key = (uint32_t{data[data.size() - 2]} << 16) | (uint32_t{data.back()} << 8) | b;
    } while (seen[key]);
    seen[key] = true;
    data.push_back(static_cast<uint8_t>(b));
  }
  std::vector<DeflateBlock> blocks = Parse(data);
  ASSERT_EQ(blocks.size(), 4u);
  // 0-32,766 is stored from the window. The window slides when the parse passes 65,274
  // and again 32,768 later: 32,767-65,533 and 65,534-98,300 are flushed after their
  // starts have slid out, so they cannot be stored. 98,301 on is still in the window.
  const size_t offsets[4] = {0, 32767, 65534, 98301};
  const int types[4] = {0, 2, 2, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(blocks[i].offset, offsets[i]) << i;
    EXPECT_EQ(blocks[i].type == 0, types[i] == 0) << i;
  }
  EXPECT_EQ(blocks[3].storedLength, 100000u - 98301);
}

class FlateWindowTest : public ::testing::Test {
protected:
  // Starts a run on source from cleared heads, so that it lies at window position 0.
  void Start(const Bytes &source) {
    source_ = source;
    enc.sourceCursor = {source_.data(), static_cast<uint32_t>(source_.size()), 0};
    enc.nextBase = kNoBase;
    InitMatcher(enc, compressLevel);
  }
  Bytes source_;
};

TEST_F(FlateWindowTest, AShortInputIsReadToItsEnd) {
  Start(Bytes(100, 'k'));
  EXPECT_EQ(enc.lookahead, 100u);
  EXPECT_TRUE(enc.inputEnded) << "a second read found the end";
  Start(Bytes());
  EXPECT_EQ(enc.lookahead, 0u);
  EXPECT_TRUE(enc.inputEnded);
  Start(Bytes(70000, 'k'));
  EXPECT_EQ(enc.lookahead, 65536u) << "the first read asks for the whole window";
  EXPECT_FALSE(enc.inputEnded);
  EXPECT_EQ(enc.hashHeads[kHashMask], 0);
}

TEST_F(FlateWindowTest, TheSlideMovesTheUpperHalfDownAndRebasesEveryPosition) {
  Bytes source = Filler(65536, 8);
  Start(source);
  ASSERT_EQ(enc.lookahead, 65536u);
  enc.scanPos = 65300;
  enc.lookahead = 65536 - enc.scanPos;
  enc.blockStart = 100;
  enc.matchPos = 32767;
  enc.hashHeads[5] = 32768;
  enc.hashHeads[6] = 40000;
  enc.hashHeads[7] = 100;
  enc.chainLinks[9] = 0x0000'0001'7FFF'FFFFu; // 65535, 32767, 1, 0
  enc.chainLinks[10] = 0x8000'8001'9000'FFFEu;
  RefillWindow(enc);
  EXPECT_EQ(enc.scanPos, 65300u - 32768);
  EXPECT_EQ(enc.lookahead, 65536u - 65300) << "the read after the slide found the end";
  EXPECT_TRUE(enc.inputEnded);
  EXPECT_EQ(enc.blockStart, 100 - 32768);
  EXPECT_EQ(enc.matchPos, 0xFFFFFFFFu);
  EXPECT_EQ(enc.hashHeads[5], 0) << "position 32,768 becomes 0, which means none";
  EXPECT_EQ(enc.hashHeads[6], 40000 - 32768);
  EXPECT_EQ(enc.hashHeads[7], 0);
  EXPECT_EQ(enc.chainLinks[9], 0x7FFFu) << "32767, 0, 0, 0";
  EXPECT_EQ(enc.chainLinks[10], 0x0000'0001'1000'7FFEu);
  EXPECT_TRUE(std::equal(source.begin() + 32768, source.end(), enc.windowBuffer));

  // Once the input has ended the window still slides, and nothing more is read.
  enc.scanPos = 65280;
  enc.lookahead = 10;
  RefillWindow(enc);
  EXPECT_EQ(enc.scanPos, 65280u - 32768);
  EXPECT_EQ(enc.lookahead, 10u);
}

// Small inputs follow each other through the window's lower half without the heads
// being cleared, and any other input clears them first: either way every run compresses
// exactly as in a fresh record. Sequences of inputs of many sizes through one record:
// several small ones that fill the lower half exactly and one past it, inputs of one and
// two bytes (nothing inserted) and of three, a whole half window, one more, and one whose
// window slides; each compared with a fresh record's stream.
TEST(FlateHeadsTest, EveryRunCompressesAsInAFreshRecord) {
  std::mt19937 random(9);
  // Random bytes, so that most positions have a hash of their own, and some repeats
  // within each input and across inputs (the same bytes at the same offsets).
  auto text = [&](size_t n) {
    Bytes b(n);
    for (uint8_t &x : b) x = static_cast<uint8_t>(random());
    for (size_t i = 64; i + 16 < n; i += 97) std::copy_n(b.begin() + 20, 16, b.begin() + i);
    for (size_t i = 0; i < n && i < 40; ++i) b[i] = static_cast<uint8_t>('a' + i % 7);
    return b;
  };
  auto compress = [](EncoderState &record, const Bytes &input) {
    Bytes target(input.size() + input.size() / 8 + 64);
    int32_t n = CompressToZlib(record, target.data(), static_cast<uint32_t>(target.size()),
                               input.data(), static_cast<uint32_t>(input.size()));
    target.resize(static_cast<size_t>(n));
    return target;
  };
  struct Case {
    const char *name;
    std::vector<size_t> sizes;
  };
  const Case cases[] = {
      {"2 KiB inputs that fill the lower half, then more", std::vector<size_t>(20, 2048)},
      {"tiny inputs between others", {500, 0, 1, 2, 3, 500, 2, 1000, 0, 3000}},
      {"a whole half window, then small ones", {32768, 100, 32767, 1, 3000}},
      {"an input one past the rest of the half", {30000, 2769, 2768, 100}},
      {"one whose window slides, then small ones", {100000, 3000, 40000, 3000}},
  };
  for (const Case &c : cases) {
    auto record = std::make_unique<EncoderState>();
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      const Bytes input = text(c.sizes[i]);
      const Bytes expected = compress(*std::make_unique<EncoderState>(), input);
      ASSERT_EQ(compress(*record, input), expected) << c.name << ", input " << i;
      // The next run starts above every head written so far, or from cleared heads.
      record->sourceCursor = {nullptr, 0, 0};
      InitMatcher(*record, compressLevel);
      const uint32_t base = record->inputBase;
      EXPECT_TRUE(std::all_of(record->hashHeads, record->hashHeads + kHalfWindow,
                              [base](uint16_t head) { return head <= base; }))
          << c.name << ", input " << i;
      record->nextBase = base;
    }
  }
}

TEST_F(FlateWindowTest, PositionsInsertedIntoOneChainLinkBackToEachOther) {
  Start(FromString("abcabcabcabc"));
  uint32_t candidates[10];
  for (enc.scanPos = 0; enc.scanPos < 10; ++enc.scanPos)
    candidates[enc.scanPos] = InsertPosition(enc);
  // "abc" at 0, 3, 6, 9; "bca" at 1, 4, 7; "cab" at 2, 5, 8.
  const uint32_t expected[10] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6};
  for (int p = 0; p < 10; ++p) EXPECT_EQ(candidates[p], expected[p]) << p;
  EXPECT_EQ(ChainLink(enc, 9), 6u);
  EXPECT_EQ(ChainLink(enc, 6), 3u);
  EXPECT_EQ(ChainLink(enc, 3), 0u);
  // Each entry also holds the links after the next one, up to where the chain ends (at
  // 0, none, here); what follows that means nothing.
  EXPECT_EQ(enc.chainLinks[9] & 0xFFFF'FFFF'FFFF, 0x0000'0003'0006u);
  EXPECT_EQ(enc.chainLinks[7] & 0xFFFF'FFFF'FFFF, 0x0000'0001'0004u);
}

// The parse inserts the positions inside a match of distance 1 in a way of its own;
// its chains must be exactly those of inserting every position one by one. Runs of one
// byte of many lengths, with other bytes and short repeats between them, so that the
// hash both stays and changes inside runs, and runs end near the end of the input.
TEST_F(FlateWindowTest, ChainsOfTheParseAreThoseOfInsertingEveryPosition) {
  std::mt19937 random(5);
  for (int round = 0; round < 40; ++round) {
    Bytes input;
    size_t size = 200 + random() % 6000;
    while (input.size() < size) {
      uint8_t b = static_cast<uint8_t>('a' + random() % 4);
      size_t run = random() % 3 == 0 ? random() % 300 : random() % 6;
      for (size_t i = 0; i < run && input.size() < size; ++i) input.push_back(b);
      if (random() % 2 == 0) input.push_back(static_cast<uint8_t>(random()));
    }
    Bytes target(input.size() + input.size() / 8 + 64);
    enc.nextBase = kNoBase; // at window position 0, as Start puts it
    ASSERT_LE(CompressToZlib(target.data(), static_cast<uint32_t>(target.size()), input.data(),
                             static_cast<uint32_t>(input.size())),
              static_cast<int32_t>(target.size()));
    ASSERT_EQ(enc.inputBase, 0u);
    std::vector<uint16_t> heads(enc.hashHeads, enc.hashHeads + kHalfWindow);
    std::vector<uint64_t> links(enc.chainLinks, enc.chainLinks + input.size() - 2);

    Start(input);
    for (enc.scanPos = 0; enc.scanPos + 2 < input.size(); ++enc.scanPos) InsertPosition(enc);
    ASSERT_TRUE(std::equal(heads.begin(), heads.end(), enc.hashHeads)) << "round " << round;
    // The links of each entry up to where its chain ends, at 0 (none) here.
    auto chain = [](uint64_t entry) {
      std::vector<uint16_t> lanes;
      for (int lane = 0; lane < 4; ++lane) {
        lanes.push_back(static_cast<uint16_t>(entry >> (16 * lane)));
        if (lanes.back() == 0) break;
      }
      return lanes;
    };
    for (size_t p = 0; p < links.size(); ++p)
      ASSERT_EQ(chain(links[p]), chain(enc.chainLinks[p])) << p;
  }
}

} // namespace
} // namespace velk::flate
