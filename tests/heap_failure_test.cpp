// heap_failure_test.cpp - what each document operation gives and leaves behind when an
// allocation fails at each of its steps. In the sanitizer build LeakSanitizer checks at
// exit that no failure path leaked.
#include "support/document_view.h"
#include "support/fault_seams.h"
#include "support/open_document.h"
#include "velk.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace velk::test;

namespace {

// Each test arms a FailAllocation(n), which makes the nth allocation after its construction fail,
// then runs one library call and compares its result, the text written and the mode with what
// should remain. Some tests walk n through every step of a call, others pick the one step that
// matters. The order counts: set-up calls must come before the FailAllocation, or they would use
// up its count. The expected texts are built from kHeader, which opens a text object, and kPlace,
// which positions a text box.
const std::string kHeader = "BT\n1 0 0 1 50 760 Tm\n/F1 12 Tf\n0 -12.0 TD\n";
// The last two numbers are the position, so this fits only boxes emitted at 3, 4, as the tests
// below do.
const std::string kPlace = "\n1.000000 0.000000 0.000000 1.000000 3 4 Tm\n";

std::string Xs(int n) {
  return std::string(static_cast<size_t>(n), 'x');
}

// Raises n until a run makes fewer than n allocations, which means nothing failed and VELK_Init
// had to succeed. With ten allocations, n = 1 to 10 each give null and n = 11 gives a document, so
// failed ends at 10.
TEST(InitUnderHeapFailure, FailsAtEveryAllocation) {
  uint64_t failed = 0;
  for (uint64_t n = 1;; ++n) {
    FailAllocation fail(n);
    VELK_Document *doc = VELK_Init();
    if (fail.Attempts() < n) {
      ASSERT_NE(doc, nullptr);
      VELK_Done(doc);
      break;
    }
    EXPECT_EQ(doc, nullptr) << "attempt " << n;
    EXPECT_EQ(fail.Attempts(), n) << "went on after the failure";
    ++failed;
    // Ends the loop if VELK_Init never gets through, which would otherwise repeat for ever.
    ASSERT_LT(n, 100u);
  }
  // The record, six objects and three texts.
  EXPECT_EQ(failed, 10u);
}

class HeapFailure : public ::testing::Test {
protected:
  OpenDocument doc;
  // Read anew on each call because VELK_StartPage replaces the current contents; it is null until
  // the first page has started.
  VELK_DocObject *Contents() const { return doc->currentContents; }
};

TEST_F(HeapFailure, NewObjectLeavesTheDocumentAsItWas) {
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitText(doc, "a", 1), 0);
  Snapshot before = Snapshot::Of(doc);
  FailAllocation fail(1);
  EXPECT_EQ(VELK_NewObject(doc, OBJ_INFO), nullptr);
  EXPECT_TRUE(Snapshot::Of(doc) == before); // MODE_TEXT kept, no number used
}

// The page object is the first allocation of VELK_StartPage, so failing it leaves nothing to keep,
// and even the open text object of the previous page stays open.
TEST_F(HeapFailure, StartPageWithoutItsPageObjectChangesNothing) {
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitText(doc, "a", 1), 0);
  Snapshot before = Snapshot::Of(doc);
  FailAllocation fail(1);
  EXPECT_EQ(VELK_StartPage(doc), nullptr);
  EXPECT_TRUE(Snapshot::Of(doc) == before);
}

// The second allocation is the contents object. By then the page object is in the chain and has
// used a number, which is not given back.
TEST_F(HeapFailure, StartPageWithoutItsContentsKeepsThePageObject) {
  {
    FailAllocation fail(2);
    EXPECT_EQ(VELK_StartPage(doc), nullptr);
  }
  // Six objects from VELK_Init and the page object that stayed behind.
  EXPECT_EQ(doc->objectCount, 7);
  EXPECT_EQ(Chain(doc).back()->kind, OBJ_PAGE);
  EXPECT_EQ(doc->currentContents, nullptr);

  VELK_DocObject *first = VELK_StartPage(doc);
  ASSERT_NE(first, nullptr);
  // The page object took 8 and its contents 9; the failed start below then uses 10, so the last
  // page gets 11 and 12.
  EXPECT_EQ(first->number, 9);
  ASSERT_EQ(VELK_EmitText(doc, "a", 1), 0);
  const std::string text = Text(first);
  {
    FailAllocation fail(2);
    EXPECT_EQ(VELK_StartPage(doc), nullptr);
  }
  EXPECT_EQ(doc->objectCount, 10);
  EXPECT_EQ(Chain(doc).back()->kind, OBJ_PAGE);
  EXPECT_EQ(doc->currentContents, first);
  EXPECT_EQ(doc->mode, MODE_IDLE);
  EXPECT_EQ(Text(first), text); // the open text object was not closed
  // The page still takes operators, and the next page takes the next numbers.
  EXPECT_EQ(VELK_EmitText(doc, "b", 1), 0);
  EXPECT_EQ(Text(first), text + kHeader + "(b) Tj\n");
  VELK_DocObject *second = VELK_StartPage(doc);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->number, 12);
}

// Relies on every append asking for memory, even one of a few bytes to a text that already has a
// block. A failed append must keep the old block and its bytes, which is why all three calls can
// run in turn against the same "q ".
TEST_F(HeapFailure, FailedAppendsLeaveTheTextAsItWas) {
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  {
    FailAllocation fail(1);
    EXPECT_EQ(VELK_AppendData(doc, "q "), -1); // first text: a new block
  }
  EXPECT_EQ(Contents()->text, nullptr);
  ASSERT_EQ(VELK_AppendData(doc, "q "), 0);
  const struct {
    const char *name;
    std::function<int32_t()> call;
  } appends[] = {
      {"AppendData", [&] { return VELK_AppendData(doc, "Q "); }},
      {"EmitColorRGB", [&] { return VELK_EmitColorRGB(doc, 1, 2, 3); }},
      {"EmitStrokeColorRGB", [&] { return VELK_EmitStrokeColorRGB(doc, 1, 2, 3); }},
  };
  for (const auto &a : appends) {
    SCOPED_TRACE(a.name);
    FailAllocation fail(1);
    EXPECT_EQ(a.call(), -1);
    EXPECT_EQ(Text(Contents()), "q ");
    EXPECT_EQ(doc->mode, MODE_IDLE);
  }
}

// A header that cannot be written gives -3, where a failed append inside an open text object gives
// -1. Nothing changes on failure, so the second opener starts from the same empty page as the
// first.
TEST_F(HeapFailure, TextObjectThatCannotOpen) {
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  const struct {
    const char *name;
    std::function<int32_t()> call;
  } openers[] = {
      {"NewLine", [&] { return VELK_NewLine(doc); }},
      {"EmitText", [&] { return VELK_EmitText(doc, "abc", 3); }},
  };
  for (const auto &o : openers) {
    SCOPED_TRACE(o.name);
    FailAllocation fail(1);
    EXPECT_EQ(o.call(), -3);
    EXPECT_EQ(Contents()->text, nullptr);
    EXPECT_EQ(doc->mode, MODE_IDLE);
    EXPECT_EQ(Contents()->column, 0);
  }
}

TEST_F(HeapFailure, NewLineWithoutItsBreak) {
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitText(doc, "abc", 3), 0);
  FailAllocation fail(1);
  EXPECT_EQ(VELK_NewLine(doc), -1);
  EXPECT_EQ(Text(Contents()), kHeader + "(abc) Tj\n");
  // The column was 3 after "abc".
  EXPECT_EQ(Contents()->column, 0); // reset before the append
  EXPECT_EQ(doc->mode, MODE_TEXT);
}

// 85 bytes on a fresh page take four appends: header, first run, line break, last run.
TEST_F(HeapFailure, WrappedTextKeepsTheRunsBeforeTheFailure) {
  // The column is updated before the append it belongs to: at attempt 2 it is already 80 although
  // the run is missing, at attempt 3 it is 0 without the line break, and at attempt 4 it is 5
  // without the last run. Attempt 5 is never reached by the four appends, so that row is the
  // success case.
  const struct {
    uint64_t attempt;
    int32_t result;
    std::string text;
    int32_t column;
    int32_t mode;
  } steps[] = {
      {1, -3, "", 0, MODE_IDLE},
      {2, -1, kHeader, 80, MODE_TEXT},
      {3, -1, kHeader + "(" + Xs(80) + ") Tj\n", 0, MODE_TEXT},
      {4, -1, kHeader + "(" + Xs(80) + ") Tj\nT*\n", 5, MODE_TEXT},
      {5, 0, kHeader + "(" + Xs(80) + ") Tj\nT*\n(xxxxx) Tj\n", 5, MODE_TEXT},
  };
  const std::string text = Xs(85);
  for (const auto &s : steps) {
    SCOPED_TRACE(s.attempt);
    // A new document for each row, since a failed call leaves its partial text, column and mode
    // behind.
    OpenDocument fresh;
    ASSERT_NE(VELK_StartPage(fresh), nullptr);
    FailAllocation fail(s.attempt);
    EXPECT_EQ(VELK_EmitText(fresh, text.data(), 85), s.result);
    EXPECT_EQ(Text(fresh->currentContents), s.text);
    EXPECT_EQ(fresh->currentContents->column, s.column);
    EXPECT_EQ(fresh->mode, s.mode);
  }
}

// A text box after an open text object takes five appends: "ET", header, positioning
// line, run, closing "ET"; each failure has its own result and mode.
TEST_F(HeapFailure, TextBoxAtEachStep) {
  const std::string open = kHeader + "(ab) Tj\n";
  // The result tells the step: -3 for closing the old text object or writing the header, -5 for
  // the positioning line, -6 for the text, -1 for the closing "ET". The column stays at 2 from
  // "ab" until the box's text starts, then counts from zero, giving 3 for "box" and not 5. The
  // mode turns idle only once the first "ET" is written, but before the closing one is.
  const struct {
    uint64_t attempt;
    int32_t result;
    std::string appended;
    int32_t column;
    int32_t mode;
  } steps[] = {
      {1, -3, "", 2, MODE_TEXT},
      {2, -3, "ET\n", 2, MODE_IDLE},
      {3, -5, "ET\n" + kHeader, 2, MODE_TEXT},
      {4, -6, "ET\n" + kHeader + kPlace, 3, MODE_TEXT},
      {5, -1, "ET\n" + kHeader + kPlace + "(box) Tj\n", 3, MODE_IDLE},
      {6, 0, "ET\n" + kHeader + kPlace + "(box) Tj\n\nET\n", 3, MODE_IDLE},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.attempt);
    OpenDocument fresh;
    ASSERT_NE(VELK_StartPage(fresh), nullptr);
    ASSERT_EQ(VELK_EmitText(fresh, "ab", 2), 0);
    FailAllocation fail(s.attempt);
    EXPECT_EQ(VELK_EmitTextBox(fresh, 3, 4, "box"), s.result);
    EXPECT_EQ(Text(fresh->currentContents), open + s.appended);
    EXPECT_EQ(fresh->currentContents->column, s.column);
    EXPECT_EQ(fresh->mode, s.mode);
  }
}

TEST_F(HeapFailure, TextBoxFromPathModeAndInsideAWrap) {
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitLineWidth(doc, 1), 0);
  const std::string before = Text(Contents());
  {
    FailAllocation fail(1); // the header: there is no text object to close first
    EXPECT_EQ(VELK_EmitTextBox(doc, 3, 4, "box"), -3);
  }
  EXPECT_EQ(Text(Contents()), before);
  // Path mode was left before the header was tried.
  EXPECT_EQ(doc->mode, MODE_IDLE);
  {
    // Header, positioning line and a run of 80 are the first three appends; the 81st byte forces
    // the break. The call returns at once, so the box's text object stays open.
    FailAllocation fail(4); // the line break inside the box's text
    EXPECT_EQ(VELK_EmitTextBox(doc, 3, 4, Xs(81).c_str()), -6);
  }
  EXPECT_EQ(Text(Contents()), before + kHeader + kPlace + "(" + Xs(80) + ") Tj\n");
  EXPECT_EQ(doc->mode, MODE_TEXT);
}

// The mode is switched before "ET" is appended, so a second VELK_EndPage sees no open text object,
// writes nothing and returns 0.
TEST_F(HeapFailure, EndPageHasLeftTextModeWhenItsAppendFails) {
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitText(doc, "a", 1), 0);
  const std::string before = Text(Contents());
  {
    FailAllocation fail(1);
    EXPECT_EQ(VELK_EndPage(doc), -1);
  }
  EXPECT_EQ(doc->mode, MODE_IDLE);
  EXPECT_EQ(Text(Contents()), before);
  EXPECT_EQ(VELK_EndPage(doc), 0); // nothing left to close
  EXPECT_EQ(Text(Contents()), before);
}

// A call with the index already recorded returns 0 without appending, so repeating 4 after the
// failure leaves the text null. Only a different index, here 2, writes an operator.
TEST_F(HeapFailure, PaletteIndexIsRecordedBeforeTheAppend) {
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  {
    FailAllocation fail(1);
    EXPECT_EQ(VELK_EmitColor(doc, 4), -1);
  }
  EXPECT_EQ(Contents()->paletteIndex, 4);
  EXPECT_EQ(Contents()->text, nullptr);
  EXPECT_EQ(VELK_EmitColor(doc, 4), 0);
  EXPECT_EQ(Contents()->text, nullptr);
  EXPECT_EQ(VELK_EmitColor(doc, 2), 0);
  EXPECT_EQ(Text(Contents()), "0 1.0 0 rg ");
}

// With a text object open, the first append of each operator is "ET". When that fails the result
// is -3 and the mode stays MODE_TEXT, so the next operator in the loop meets the same state.
TEST_F(HeapFailure, PathOperatorsThatCannotCloseTheTextObject) {
  const struct {
    const char *name;
    std::function<int32_t(VELK_Document *)> call;
  } operators[] = {
      {"MoveTo", [](VELK_Document *d) { return VELK_EmitMoveTo(d, 1, 2); }},
      {"LineTo", [](VELK_Document *d) { return VELK_EmitLineTo(d, 1, 2); }},
      {"LineEnd", [](VELK_Document *d) { return VELK_EmitLineEnd(d); }},
      {"Rect", [](VELK_Document *d) { return VELK_EmitRect(d, 1, 2, 3, 4); }},
      {"Circle", [](VELK_Document *d) { return VELK_EmitCircle(d, 1, 2, 3); }},
      {"CurveTo", [](VELK_Document *d) { return VELK_EmitCurveTo(d, 1, 2, 3, 4, 5, 6); }},
      {"LineWidth", [](VELK_Document *d) { return VELK_EmitLineWidth(d, 2); }},
  };
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitText(doc, "a", 1), 0);
  const std::string before = Text(Contents());
  for (const auto &op : operators) {
    SCOPED_TRACE(op.name);
    {
      FailAllocation fail(1);
      EXPECT_EQ(op.call(doc), -3);
    }
    EXPECT_EQ(doc->mode, MODE_TEXT);
    EXPECT_EQ(Text(Contents()), before);
  }
  // The operator's own piece failing: the text object is closed and the mode switched.
  {
    FailAllocation fail(2);
    EXPECT_EQ(VELK_EmitRect(doc, 1, 2, 3, 4), -1);
  }
  EXPECT_EQ(doc->mode, MODE_PATH);
  EXPECT_EQ(Text(Contents()), before + "ET\n");
}

// The circle is five appends: a move to its rightmost point, 150 100, and four curves back to it,
// with control points 27 from the centre lines. A failure at n leaves the n - 1 pieces before it;
// for n = 3 these are the move and the first curve.
TEST_F(HeapFailure, CircleStopsAtTheFirstFailedPiece) {
  const std::string pieces[] = {"\n150 100 m ", "\n150 127 127 150 100 150 c ",
                                "\n73 150 50 127 50 100 c ", "\n50 73 73 50 100 50 c ",
                                "\n127 50 150 73 150 100 c S "};
  for (uint64_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    OpenDocument fresh;
    ASSERT_NE(VELK_StartPage(fresh), nullptr);
    FailAllocation fail(n);
    EXPECT_EQ(VELK_EmitCircle(fresh, 100, 100, 50), -1);
    EXPECT_EQ(fail.Attempts(), n) << "went on after the failed piece";
    std::string expected;
    for (uint64_t i = 1; i < n; ++i) expected += pieces[i - 1];
    EXPECT_EQ(Text(fresh->currentContents), expected);
    // Only a failure of the first piece leaves no text block at all.
    EXPECT_EQ(fresh->currentContents->text == nullptr, n == 1);
    // Holds for n = 1 too, because the mode is set before the first piece is appended.
    EXPECT_EQ(fresh->mode, MODE_PATH);
  }
}

} // namespace
