// document_test.cpp - the document record, its object chain, appends, the compression
// flag, and a written document read back by independent readers.
#include "document/document.h"
#include "support/document_view.h"
#include "support/open_document.h"
#include "support/pdf_readers.h"
#include "velk.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace velk::test;

namespace {

// Compared as a whole string with the fifth object's text, so the order of the keys, the spacing
// and the final newline all count.
const char kFontText[] =
    "/Type /Font /Subtype /Type1 /Name /F1 /BaseFont /Courier /Encoding /WinAnsiEncoding\n";

// A new document is already idle, with compression on and no page. Its six objects exist before
// the first call, which is why the other tests count from 7 upwards.
TEST(Document, InitMakesTheRecordAndSixFixedObjects) {
  OpenDocument doc;
  ASSERT_NE(doc, nullptr);
  const VELK_Document &r = Record(doc);
  EXPECT_EQ(r.self, doc);
  EXPECT_EQ(r.objectCount, 6);
  EXPECT_EQ(r.currentContents, nullptr);
  EXPECT_EQ(r.mode, MODE_IDLE);
  EXPECT_EQ(r.fontNumber, 1);
  EXPECT_EQ(r.fontSize, 12);
  EXPECT_EQ(r.angle, 0);
  EXPECT_EQ(r.compress, 1);

  std::vector<VELK_DocObject *> chain = Chain(doc);
  // This has to stop the test on failure, because the loop and the checks after it index the chain
  // up to 5.
  ASSERT_EQ(chain.size(), 6u);
  const int32_t kinds[] = {OBJ_CATALOG, OBJ_OUTLINES, OBJ_PAGES, OBJ_PROCSET, OBJ_FONT, OBJ_INFO};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chain[i]->kind, kinds[i]);
    // Numbers start at 1, since PDF reserves object 0 for the head of the free list. chain[0], the
    // catalog, is therefore object 1 and chain[5], the info object, is 6.
    EXPECT_EQ(chain[i]->number, i + 1);
    EXPECT_EQ(chain[i]->fileOffset, 0);
  }
  // The record's shortcut pointers must lead to the chain's own objects, not to copies, so these
  // compare addresses.
  EXPECT_EQ(r.firstObject, chain[0]);
  EXPECT_EQ(r.procSetObject, chain[3]);
  EXPECT_EQ(r.fontObject, chain[4]);
  EXPECT_EQ(chain[0]->text, nullptr);
  EXPECT_EQ(chain[1]->text, nullptr);
  EXPECT_EQ(chain[2]->text, nullptr);
  EXPECT_EQ(Text(chain[3]), "[/PDF /Text]\n");
  EXPECT_EQ(Text(chain[4]), kFontText);

  // One line naming the library and its home; the address must stay a valid PDF string.
  const std::string info = Text(chain[5]);
  const std::string head = "/Producer (VELKLib - ", tail = ")\n";
  ASSERT_EQ(info.compare(0, head.size(), head), 0) << info;
  // The prefix has 21 characters and the tail 2, so at least 24 are needed to leave one for the
  // address. A shorter text would let the unsigned subtraction for its length wrap round.
  ASSERT_GE(info.size(), head.size() + tail.size() + 1);
  ASSERT_EQ(info.compare(info.size() - tail.size(), tail.size(), tail), 0) << info;
  const std::string address = info.substr(head.size(), info.size() - head.size() - tail.size());
  EXPECT_EQ(address, velk::document::kProducerAddress);
  for (char c : address) {
    // Parentheses delimit a PDF literal string and the backslash starts an escape, so an address
    // holding one would need escaping. Spaces, control characters and bytes above 126 are refused
    // too.
    EXPECT_TRUE(c > ' ' && c < 127 && c != '(' && c != ')' && c != '\\') << address;
  }
}

// Starting a page appends a page object and then its contents object, and returns the contents.
// With six fixed objects, the first page takes 7 and 8 and the second 9 and 10.
TEST(Document, PagesTakeTheNextTwoNumbers) {
  OpenDocument doc;
  VELK_DocObject *first = VELK_StartPage(doc);
  ASSERT_NE(first, nullptr);
  VELK_DocObject *second = VELK_StartPage(doc);
  ASSERT_NE(second, nullptr);
  std::vector<VELK_DocObject *> chain = Chain(doc);
  ASSERT_EQ(chain.size(), 10u);
  EXPECT_EQ(doc->objectCount, 10);
  EXPECT_EQ(chain[6]->kind, OBJ_PAGE);
  EXPECT_EQ(chain[7], first);
  EXPECT_EQ(chain[8]->kind, OBJ_PAGE);
  EXPECT_EQ(chain[9], second);
  for (VELK_DocObject *contents : {first, second}) {
    EXPECT_EQ(contents->kind, OBJ_CONTENTS);
    EXPECT_EQ(contents->text, nullptr);
    EXPECT_EQ(contents->column, 0);
    EXPECT_EQ(contents->paletteIndex, -1);
  }
  EXPECT_EQ(first->number, 8);
  EXPECT_EQ(second->number, 10);
  EXPECT_EQ(second->next, nullptr);
  EXPECT_EQ(doc->currentContents, second);
}

TEST(Document, NewObjectNumbersAndLinksAnyKind) {
  OpenDocument doc;
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  const int32_t kinds[] = {0, 42, -7, OBJ_CONTENTS};
  // Six fixed objects and the two of the page come first, so the next number is 9.
  int32_t number = 9;
  for (int32_t kind : kinds) {
    SCOPED_TRACE(kind);
    // The old tail is fetched before the new object is made, so the check below proves that the
    // link was added to it.
    VELK_DocObject *tail = Chain(doc).back();
    VELK_DocObject *o = VELK_NewObject(doc, kind);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(tail->next, o);
    EXPECT_EQ(o->next, nullptr);
    EXPECT_EQ(o->kind, kind);
    EXPECT_EQ(o->number, number);
    EXPECT_EQ(o->fileOffset, 0);
    EXPECT_EQ(o->text, nullptr);
    EXPECT_EQ(doc->objectCount, number);
    ++number;
  }
  // A contents object made by hand does not become the current page.
  EXPECT_EQ(doc->currentContents->number, 8);
}

TEST(Document, NewObjectEndsTheModeWithoutClosingTheTextObject) {
  OpenDocument doc;
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitText(doc, "a", 1), 0);
  ASSERT_EQ(doc->mode, MODE_TEXT);
  // Kept as a string copy, so it can be compared after later calls have changed or moved the
  // contents text.
  const std::string before = doc.Contents();
  ASSERT_NE(VELK_NewObject(doc, OBJ_INFO), nullptr);
  EXPECT_EQ(doc->mode, MODE_IDLE);
  EXPECT_EQ(doc.Contents(), before);

  ASSERT_EQ(VELK_EmitLineTo(doc, 1, 1), 0);
  ASSERT_EQ(doc->mode, MODE_PATH);
  ASSERT_NE(VELK_NewObject(doc, 0), nullptr);
  EXPECT_EQ(doc->mode, MODE_IDLE);
  // Text can follow on the same page again, in a new text object.
  EXPECT_EQ(VELK_EmitText(doc, "b", 1), 0);
}

TEST(Document, FindObjectSearchesFromTheStartObjectOn) {
  OpenDocument doc;
  std::vector<VELK_DocObject *> chain = Chain(doc);
  EXPECT_EQ(VELK_FindObject(nullptr, OBJ_CATALOG), nullptr);
  EXPECT_EQ(VELK_FindObject(chain[0], OBJ_CATALOG), chain[0]);
  EXPECT_EQ(VELK_FindObject(chain[0], OBJ_FONT), chain[4]);
  EXPECT_EQ(VELK_FindObject(chain[4], OBJ_FONT), chain[4]);
  // The search only follows next pointers. Starting at the second object, it never sees the
  // catalog before it and ends with null.
  EXPECT_EQ(VELK_FindObject(chain[1], OBJ_CATALOG), nullptr);
  EXPECT_EQ(VELK_FindObject(chain[0], OBJ_PAGE), nullptr);

  VELK_DocObject *second = VELK_NewObject(doc, OBJ_INFO);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(VELK_FindObject(doc->firstObject, OBJ_INFO), chain[5]);
  // To reach a later object of the same kind, the search must restart after the match, because
  // starting at the match itself returns it again.
  EXPECT_EQ(VELK_FindObject(chain[5]->next, OBJ_INFO), second);
  VELK_DocObject *odd = VELK_NewObject(doc, 42);
  EXPECT_EQ(VELK_FindObject(doc->firstObject, 42), odd);
}

TEST(Document, AppendDataGrowsTheCurrentContents) {
  OpenDocument doc;
  VELK_DocObject *contents = VELK_StartPage(doc);
  ASSERT_NE(contents, nullptr);
  // An empty piece gives an object without text the empty text.
  ASSERT_EQ(VELK_AppendData(doc, ""), 0);
  ASSERT_NE(contents->text, nullptr);
  EXPECT_STREQ(contents->text, "");
  EXPECT_EQ(VELK_AppendData(doc, "q "), 0);
  EXPECT_EQ(VELK_AppendData(doc, "1 0 0 1 0 0 cm "), 0);
  EXPECT_EQ(VELK_AppendData(doc, ""), 0);
  EXPECT_EQ(Text(contents), "q 1 0 0 1 0 0 cm ");
  // textLength leaves out the terminator. Here both sides are 17: 2 characters from the first
  // piece and 15 from the second.
  EXPECT_EQ(std::strlen(contents->text), contents->textLength);
  // A piece that is the object's own text is read before the block can move.
  EXPECT_EQ(VELK_AppendData(doc, contents->text), 0);
  EXPECT_EQ(Text(contents), "q 1 0 0 1 0 0 cm q 1 0 0 1 0 0 cm ");
}

TEST(Document, AppendDataWorksInEveryModeAndLeavesIt) {
  OpenDocument doc;
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitText(doc, "a", 1), 0);
  std::string before = doc.Contents();
  EXPECT_EQ(VELK_AppendData(doc, "0 Tc "), 0);
  EXPECT_EQ(doc->mode, MODE_TEXT);
  ASSERT_EQ(VELK_EmitLineWidth(doc, 1), 0);
  EXPECT_EQ(VELK_AppendData(doc, "h "), 0);
  EXPECT_EQ(doc->mode, MODE_PATH);
  // The append in text mode adds only its own bytes. The line width then closes the text object
  // with ET before writing its operator, and the last append lands after that in path mode.
  EXPECT_EQ(doc.Contents(), before + "0 Tc ET\n\n1 w h ");
}

TEST(Document, AppendDataNeedsAPageAndAText) {
  OpenDocument doc;
  Snapshot before = Snapshot::Of(doc);
  EXPECT_EQ(VELK_AppendData(doc, "x"), -2);
  // With both the page and the text missing, the missing page decides the result: -2, not -1.
  EXPECT_EQ(VELK_AppendData(doc, nullptr), -2);
  EXPECT_TRUE(Snapshot::Of(doc) == before);

  VELK_DocObject *contents = VELK_StartPage(doc);
  EXPECT_EQ(VELK_AppendData(doc, nullptr), -1);
  // A refused null leaves the text null, unlike an empty piece, which would have created an empty
  // string.
  EXPECT_EQ(contents->text, nullptr);
  ASSERT_EQ(VELK_AppendData(doc, "x"), 0);
  EXPECT_EQ(VELK_AppendData(doc, nullptr), -1);
  EXPECT_EQ(Text(contents), "x");
}

// The object is passed directly, so no page is needed and none is started here.
TEST(Document, AppendToObjectTakesAnyObject) {
  OpenDocument doc;
  VELK_DocObject *o = VELK_NewObject(doc, OBJ_PROCSET);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(velk::document::AppendToObject(nullptr, "x"), -1);
  EXPECT_EQ(velk::document::AppendToObject(o, ""), 0);
  ASSERT_NE(o->text, nullptr);
  EXPECT_STREQ(o->text, "");
  EXPECT_EQ(velk::document::AppendToObject(o, "[/PDF]"), 0);
  EXPECT_EQ(velk::document::AppendToObject(o, "\n"), 0);
  EXPECT_EQ(Text(o), "[/PDF]\n");
}

TEST(Document, CompressSetsTheFlagOnlyWhileIdle) {
  OpenDocument doc;
  EXPECT_EQ(VELK_Compress(doc, 0), 0); // no page needed
  EXPECT_EQ(doc->compress, 0);
  // The result is the new flag, reduced to 0 or 1, so 7 and -1 both give 1. Outside idle mode it
  // is -3 and the flag keeps its value.
  EXPECT_EQ(VELK_Compress(doc, 7), 1);
  EXPECT_EQ(doc->compress, 1);
  EXPECT_EQ(VELK_Compress(doc, -1), 1);
  EXPECT_EQ(VELK_Compress(doc, 0), 0);

  ASSERT_NE(VELK_StartPage(doc), nullptr);
  // A new line is enough to leave idle mode, although no text has been written.
  ASSERT_EQ(VELK_NewLine(doc), 0);
  EXPECT_EQ(VELK_Compress(doc, 1), -3);
  EXPECT_EQ(doc->compress, 0);
  ASSERT_EQ(VELK_EndPage(doc), 0);
  EXPECT_EQ(VELK_Compress(doc, 1), 1);

  ASSERT_EQ(VELK_EmitMoveTo(doc, 0, 0), 0);
  EXPECT_EQ(VELK_Compress(doc, 0), -3);
  ASSERT_EQ(VELK_EndPage(doc), 0); // a path stays open across the end of the page
  EXPECT_EQ(VELK_Compress(doc, 0), -3);
  EXPECT_EQ(doc->compress, 1);
  // The text box ends the open path and leaves the document idle, so the flag can change again.
  ASSERT_EQ(VELK_EmitTextBox(doc, 0, 0, "t"), 0);
  EXPECT_EQ(VELK_Compress(doc, 0), 0);
}

// A document of text, text boxes, colours and paths, written plain and compressed, passes
// qpdf's check and gives its text back to pdftotext.
class WrittenDocument : public ::testing::TestWithParam<int> {};

TEST_P(WrittenDocument, ReadsBack) {
  TempDir dir;
  const std::string path = dir.File("doc.pdf");
  {
    OpenDocument doc;
    // The flag is set first, while the document is still idle. The parameter is 0 or 1, so the
    // call returns it unchanged.
    ASSERT_EQ(VELK_Compress(doc, GetParam()), GetParam());
    ASSERT_NE(VELK_StartPage(doc), nullptr);
    // Parentheses and backslash are special in PDF strings, so reading them back unchanged shows
    // that they were escaped properly.
    const char line[] = "First line (with parentheses) and a \\ backslash";
    ASSERT_EQ(VELK_EmitText(doc, line, sizeof line - 1), 0);
    ASSERT_EQ(VELK_NewLine(doc), 0);
    ASSERT_EQ(VELK_EmitColor(doc, 4), 0);
    // The tab counts as one of the 8 characters and is expected back as a space, as in "col umns".
    ASSERT_EQ(VELK_EmitText(doc, "col\tumns", 8), 0);
    ASSERT_EQ(VELK_EmitStrokeColorRGB(doc, 0, 128, 255), 0);
    ASSERT_EQ(VELK_EmitRect(doc, 40, 40, 200, 100), 0);
    ASSERT_EQ(VELK_EmitCircle(doc, 300, 300, 50), 0);
    ASSERT_EQ(VELK_EmitMoveTo(doc, 10, 10), 0);
    ASSERT_EQ(VELK_EmitLineTo(doc, 500, 10), 0);
    ASSERT_EQ(VELK_EmitCurveTo(doc, 500, 10, 550, 60, 500, 110), 0);
    ASSERT_EQ(VELK_EmitLineWidth(doc, 3), 0);
    ASSERT_EQ(VELK_EmitLineEnd(doc), 0);
    // The text box comes straight after path operators, so the switch from path to text is read
    // back as well.
    ASSERT_EQ(VELK_EmitTextBox(doc, 100, 500, "Boxed text"), 0);
    ASSERT_EQ(VELK_EndPage(doc), 0);

    ASSERT_NE(VELK_StartPage(doc), nullptr);
    ASSERT_EQ(VELK_SetFont(doc, 1, 10), 0);
    ASSERT_EQ(VELK_SetFontAngle(doc, 90), 0);
    ASSERT_EQ(VELK_EmitTextBox(doc, 300, 200, "Turned"), 0);
    ASSERT_EQ(VELK_EmitText(doc, "Second page", 11), 0);
    ASSERT_EQ(VELK_EndPage(doc), 0);
    ASSERT_EQ(VELK_WriteFile(doc, path.c_str()), 0);
  }
  std::string report;
  EXPECT_TRUE(QpdfCheck(path, &report)) << report;
  EXPECT_EQ(PageCount(path), 2);
  EXPECT_EQ(CheckXref(ReadFile(path)), "");
  // Each page is extracted separately, so text that landed on the wrong page would be missed in
  // its own.
  const std::string first = PdfToText(path, 1), second = PdfToText(path, 2);
  EXPECT_NE(first.find("First line (with parentheses) and a \\ backslash"), std::string::npos)
      << first;
  EXPECT_NE(first.find("col umns"), std::string::npos) << first;
  EXPECT_NE(first.find("Boxed text"), std::string::npos) << first;
  EXPECT_NE(second.find("Second page"), std::string::npos) << second;
  EXPECT_NE(second.find("Turned"), std::string::npos) << second;
}

INSTANTIATE_TEST_SUITE_P(Compression, WrittenDocument, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                           // The name becomes part of the test's full name, where only letters,
                           // digits and underscores are allowed.
                           return info.param ? "Compressed" : "Plain";
                         });

} // namespace
