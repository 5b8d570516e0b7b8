// page_geometry_test.cpp - page sizes: a document default, a page's own size, the sizes
// refused, and what the readers say of the pages.
#include "base/piece_builder.h"
#include "support/document_view.h"
#include "support/open_document.h"
#include "support/pdf_readers.h"
#include "velk.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>

using namespace velk::test;

namespace {

// Copies the builder's bytes out by pointer and length while the builder is still alive, so the
// returned string owns its text.
std::string Hundredths(int64_t value) {
  velk::PieceBuilder piece;
  piece.Hundredths(value);
  return std::string(piece.Data(), piece.Length());
}

// The cases pin the edges of the format: trailing zeros go (150 gives "1.5", 61200 gives "612"), a
// zero stays before the point (5 gives "0.05"), and the sign survives a whole part of zero (-5
// gives "-0.05"). INT64_MIN has no positive counterpart in int64_t, so a plain negation would
// overflow.
TEST(PageGeometry, HundredthsAreWrittenWithTheDecimalsTheyNeed) {
  const struct {
    int64_t value;
    const char *text;
  } cases[] = {{59528, "595.28"},  {61200, "612"},
               {84189, "841.89"},  {150, "1.5"},
               {-150, "-1.5"},     {5, "0.05"},
               {-5, "-0.05"},      {0, "0"},
               {1440000, "14400"}, {INT64_MIN, "-92233720368547758.08"}};
  for (const auto &c : cases) EXPECT_EQ(Hundredths(c.value), c.text) << c.value;
}

// Each page's size as pdfinfo reports it: "595.28 x 841.89".
std::vector<std::string> PageSizes(const std::string &path, int pages) {
  std::string out;
  // The path stands in single quotes for the shell, so it must not contain one itself. Error
  // output is merged into the same text; the line filter below drops what is not a page size.
  EXPECT_EQ(Run("pdfinfo -f 1 -l " + std::to_string(pages) + " '" + path + "' 2>&1", &out), 0);
  std::vector<std::string> sizes;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find(" size: ");
    if (line.compare(0, 5, "Page ") != 0 || at == std::string::npos) continue;
    // The match begins at the space before "size:", so at + 6 is the space after the colon.
    // Skipping blanks from there passes the column padding, and stopping at " pts" leaves out
    // whatever follows the unit.
    const size_t from = line.find_first_not_of(' ', at + 6);
    sizes.push_back(line.substr(from, line.find(" pts", from) - from));
  }
  return sizes;
}

TEST(PageGeometry, EveryPageHasTheSizeItWasGiven) {
  TempDir dir;
  for (bool withDefault : {false, true}) {
    SCOPED_TRACE(withDefault ? "with a document default" : "without a default");
    OpenDocument doc;
    // Sizes of pages 1 to 6: none of its own, A4, Letter landscape, the smallest and largest
    // sides, none of its own again, and a size given twice (the second holds).
    ASSERT_NE(VELK_StartPage(doc), nullptr);
    ASSERT_EQ(VELK_EmitText(doc, "one", 3), VELK_OK);
    ASSERT_NE(VELK_StartPage(doc), nullptr);
    ASSERT_EQ(VELK_SetPageSize(doc, 595.28, 841.89), VELK_OK);
    ASSERT_EQ(VELK_EmitText(doc, "two", 3), VELK_OK);
    ASSERT_NE(VELK_StartPage(doc), nullptr);
    ASSERT_EQ(VELK_SetPageSize(doc, 792, 612), VELK_OK);
    ASSERT_NE(VELK_StartPage(doc), nullptr);
    ASSERT_EQ(VELK_SetPageSize(doc, 3, 14400), VELK_OK);
    ASSERT_NE(VELK_StartPage(doc), nullptr);
    ASSERT_NE(VELK_StartPage(doc), nullptr);
    ASSERT_EQ(VELK_SetPageSize(doc, 100, 100), VELK_OK);
    // 595.276 is 59527.6 hundredths and must come out as 595.28; cutting instead of rounding would
    // give 595.27.
    ASSERT_EQ(VELK_SetPageSize(doc, 419.53, 595.276), VELK_OK); // A5, kept to 2 decimals
    // The default applies to pages made before the call as well.
    if (withDefault) {
      // All six pages exist by now, so only pages 1 and 5, which have no size of their own, may
      // change.
      ASSERT_EQ(VELK_SetDocumentPageSize(doc, 612, 1008), VELK_OK);
    }
    const std::string path = dir.File("sizes.pdf");
    ASSERT_EQ(VELK_WriteFile(doc, path.c_str()), VELK_OK);
    const std::string none = withDefault ? "612 x 1008" : "594 x 840";
    const std::vector<std::string> expected = {none, "595.28 x 841.89", "792 x 612", "3 x 14400",
                                               none, "419.53 x 595.28"};
    EXPECT_EQ(PageSizes(path, 6), expected);
    std::string report;
    EXPECT_TRUE(QpdfCheck(path, &report)) << report;
    const std::string file = ReadFile(path);
    EXPECT_NE(file.find("/MediaBox [0 0 595.28 841.89]"), std::string::npos);
    EXPECT_NE(file.find("/MediaBox [0 0 419.53 595.28]"), std::string::npos);
    // With a default set, no page is left to use 594 x 840, so that box must be absent; without
    // one it must be present.
    EXPECT_EQ(file.find("/MediaBox [0 0 594 840]") != std::string::npos, !withDefault);
    // The text stays where it was.
    EXPECT_EQ(PdfToText(path, 2), "two\n\f");
  }
}

TEST(PageGeometry, RefusedSizesChangeNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 2.99 and 14400.01 lie one hundredth outside the accepted range of 3 to 14400. NaN compares
  // false with everything, so a check that only asks whether a side is too small or too large
  // would let it through.
  const double bad[] = {0, -0.0, -1, 2.99, 14400.01, 1e300, inf, -inf, nan, -nan};
  OpenDocument doc;
  EXPECT_EQ(VELK_SetPageSize(doc, 612, 792), VELK_ERR_NO_PAGE);
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  // Valid sizes are set on both the page and the document first, so a refused call that still
  // stored something would show up as a difference.
  ASSERT_EQ(VELK_SetPageSize(doc, 612, 792), VELK_OK);
  ASSERT_EQ(VELK_SetDocumentPageSize(doc, 500, 700), VELK_OK);
  TempDir dir;
  const std::string before = dir.File("before.pdf"), after = dir.File("after.pdf");
  ASSERT_EQ(VELK_WriteFile(doc, before.c_str()), VELK_OK);
  const Snapshot snapshot = Snapshot::Of(doc);
  for (double side : bad) {
    SCOPED_TRACE(side);
    // The other side is a valid 500 each time, so a refusal can only come from the side under
    // test.
    EXPECT_EQ(VELK_SetPageSize(doc, side, 500), VELK_ERR_RANGE);
    EXPECT_EQ(VELK_SetPageSize(doc, 500, side), VELK_ERR_RANGE);
    EXPECT_EQ(VELK_SetDocumentPageSize(doc, side, 500), VELK_ERR_RANGE);
    EXPECT_EQ(VELK_SetDocumentPageSize(doc, 500, side), VELK_ERR_RANGE);
  }
  EXPECT_TRUE(Snapshot::Of(doc) == snapshot);
  ASSERT_EQ(VELK_WriteFile(doc, after.c_str()), VELK_OK);
  EXPECT_EQ(Difference(ReadFile(before), ReadFile(after)), "");

  // Handles that are not documents.
  int local = 0;
  // The second handle is not null but points at an int, so a null check alone would not refuse it.
  for (VELK_Document *handle :
       {static_cast<VELK_Document *>(nullptr), reinterpret_cast<VELK_Document *>(&local)}) {
    EXPECT_EQ(VELK_SetPageSize(handle, 612, 792), VELK_ERR_HANDLE);
    EXPECT_EQ(VELK_SetDocumentPageSize(handle, 612, 792), VELK_ERR_HANDLE);
  }
}

TEST(PageGeometry, ADocumentWithoutTheCallsHasNoExtensionState) {
  OpenDocument doc;
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitText(doc, "x", 1), VELK_OK);
  EXPECT_EQ(Record(doc).extension, nullptr);
  TempDir dir;
  ASSERT_EQ(VELK_WriteFile(doc, dir.File("a.pdf").c_str()), VELK_OK);
  // The match runs through to the line end, so it also fixes that nothing stands between the box
  // and the contents reference or after it.
  EXPECT_NE(ReadFile(dir.File("a.pdf")).find("/MediaBox [0 0 594 840] /Contents 8 0 R\n"),
            std::string::npos);
}

} // namespace
