// smoke_test.cpp - a first document written and read back by independent readers.
#include "support/pdf_readers.h"
#include "velk.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace velk::test;

// Takes one document through the whole call order, from init through page, text, page end and
// write to release, then has three readers judge the file left on disk. The text holds parentheses
// because they also delimit PDF strings.
TEST(Smoke, OnePageOfTextReadsBack) {
  TempDir dir;
  VELK_Document *doc = VELK_Init();
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  const char *text = "Hello (PDF) world";
  ASSERT_EQ(VELK_EmitText(doc, text, std::strlen(text)), 0);
  ASSERT_EQ(VELK_EndPage(doc), 0);
  ASSERT_EQ(VELK_WriteFile(doc, dir.File("a.pdf").c_str()), 0);
  VELK_Done(doc);
  std::string report;
  EXPECT_TRUE(QpdfCheck(dir.File("a.pdf"), &report)) << report;
  EXPECT_NE(PdfToText(dir.File("a.pdf")).find("Hello (PDF) world"), std::string::npos);
  EXPECT_EQ(CheckXref(ReadFile(dir.File("a.pdf"))), "");
}
