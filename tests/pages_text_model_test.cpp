// pages_text_model_test.cpp - text runs against a byte-at-a-time model of their rules.
//
// VELK_EmitText copies stretches of bytes that need no escape in one piece. This test
// replays seeded random calls (plain bytes, tabs, the three escaped bytes, zero bytes,
// bytes above 127, and columns written by the caller, negative or past 80) through the
// library and through a model that takes every byte alone, and compares the appended
// text, the result and the column after each call.
#include "support/open_document.h"
#include "velk.h"

#include <climits>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>

using namespace velk::test;

namespace {

// What one call appends to a page whose text object is open, byte by byte: the wrap
// before a byte once 80 columns are filled or the run might not hold the widest column,
// tabs to the next multiple of 4, escapes of ( ) \ and of zero bytes.
std::string ModelRun(int32_t &column, const std::string &bytes) {
  std::string out = "(";
  size_t used = 1;
  for (unsigned char b : bytes) {
    if (column >= 80 || used + 4 > 321) {
      out += ") Tj\nT*\n(";
      column = 0;
      used = 1;
    }
    if (b == '\t') {
      int32_t blanks = 4 - column % 4;
      if (blanks > 4) blanks -= 4;
      out.append(static_cast<size_t>(blanks), ' ');
      used += static_cast<size_t>(blanks);
      column += blanks;
      continue;
    }
    if (b == '(' || b == ')' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
      used += 2;
    } else if (b == 0) {
      out += "\\000";
      used += 4;
    } else {
      out += static_cast<char>(b);
      used += 1;
    }
    ++column;
  }
  return out + ") Tj\n";
}

std::string RandomBytes(std::mt19937 &random, size_t length, int plainPercent) {
  std::string bytes;
  for (size_t i = 0; i < length; ++i) {
    int kind = static_cast<int>(random() % 100);
    if (kind < plainPercent) {
      // Mostly letters; now and then a plain byte one bit or one step from an escaped
      // one, which a test of several bytes at a time must not take for it.
      static const char kNearEscaped[] = {'\x01', '\x08', '\x0a', '\x19', '\'',   '*',    '+',
                                          '[',    ']',    '|',    '\x7f', '\x81', '\xa8', '\xdc'};
      if (random() % 16 == 0)
        bytes += kNearEscaped[random() % sizeof kNearEscaped];
      else
        bytes += static_cast<char>('a' + random() % 26);
    } else {
      static const char kSpecial[] = {'\t', '(', ')', '\\', '\0', ' ', '\x80', '\xff'};
      bytes += kSpecial[random() % sizeof kSpecial];
    }
  }
  return bytes;
}

TEST(TextRunModel, RandomCallsAppendWhatTheModelAppends) {
  OpenDocument doc;
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_NewLine(doc), 0); // opens the text object, so that every call is a run
  VELK_DocObject *contents = doc->currentContents;
  std::mt19937 random(20240607);
  const int32_t kColumns[] = {-1000, -7, -1, 0, 3, 79, 80, 81, 500, INT32_MIN, INT32_MIN + 3};
  // The whole text as the model has it. Each call's piece is compared as it is appended;
  // the text before it, which no call may change, every 50 calls and at the end (a full
  // comparison after every call would make the test quadratic in the text's length).
  std::string model = Text(contents);
  for (int call = 0; call < 3000; ++call) {
    if (call % 50 == 0) {
      ASSERT_TRUE(Text(contents) == model) << "earlier text changed before call " << call;
      contents->column = kColumns[(call / 50) % (sizeof kColumns / sizeof kColumns[0])];
    }
    size_t length = random() % 3 == 0 ? random() % 8 : random() % 700;
    int plainPercent = call % 3 == 0 ? 100 : call % 3 == 1 ? 95 : 60;
    std::string bytes = RandomBytes(random, length, plainPercent);
    int32_t column = contents->column;
    std::string expected = ModelRun(column, bytes);
    const size_t before = contents->textLength;
    ASSERT_EQ(VELK_EmitText(doc, bytes.data(), static_cast<uint32_t>(bytes.size())), 0)
        << "call " << call;
    ASSERT_EQ(contents->textLength, before + expected.size()) << "call " << call;
    ASSERT_EQ(std::string(contents->text + before, expected.size()), expected) << "call " << call;
    ASSERT_EQ(contents->column, column) << "call " << call;
    model += expected;
  }
  EXPECT_TRUE(Text(contents) == model) << "earlier text changed";
}

} // namespace
