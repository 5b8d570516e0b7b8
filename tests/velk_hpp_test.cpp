// velk.hpp, the C++ interface over velk.h: ownership of a document (made, moved, released
// once), the results of its calls, texts as std::string_view (short and long, with a zero
// byte), and that a document made through it is the file the C calls make.
#include "velk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>

#include "support/pdf_readers.h"

namespace {

using velk::Result;

static_assert(!std::is_copy_constructible_v<velk::Document>);
static_assert(!std::is_copy_assignable_v<velk::Document>);
static_assert(std::is_nothrow_move_constructible_v<velk::Document>);
static_assert(std::is_nothrow_move_assignable_v<velk::Document>);
static_assert(std::is_nothrow_default_constructible_v<velk::Document>);
static_assert(noexcept(std::declval<velk::Document &>().EmitText(std::string_view())));
static_assert(noexcept(std::declval<velk::Document &>().AppendData(std::string_view())));

// A live handle accepts a call; a released one is rejected (the library checks handles).
bool Live(VELK_Document *doc) {
  return VELK_SetFontAngle(doc, 0) != VELK_ERR_HANDLE;
}

TEST(VelkHpp, OwnsTheDocumentAndReleasesItOnce) {
  VELK_Document *handle = nullptr;
  {
    velk::Document doc;
    ASSERT_TRUE(doc);
    handle = doc.get();
    ASSERT_TRUE(Live(handle));

    velk::Document moved(std::move(doc));
    EXPECT_FALSE(doc); // NOLINT: the moved-from document is empty, and says so
    EXPECT_EQ(nullptr, doc.get());
    EXPECT_EQ(handle, moved.get());
    EXPECT_TRUE(Live(handle));

    velk::Document other;
    VELK_Document *replaced = other.get();
    other = std::move(moved); // releases the document other held
    EXPECT_FALSE(Live(replaced));
    EXPECT_EQ(handle, other.get());
    EXPECT_TRUE(Live(handle));
    other = std::move(other); // itself: nothing changes
    EXPECT_EQ(handle, other.get());
  }
  EXPECT_FALSE(Live(handle)); // released at the end of its scope

  velk::Document given(VELK_Init());
  VELK_Document *raw = given.release();
  EXPECT_FALSE(given);
  EXPECT_TRUE(Live(raw)); // released by its new owner, not by given
  VELK_Done(raw);
}

TEST(VelkHpp, ResultsAreTheLibrarys) {
  velk::Document doc;
  EXPECT_EQ(Result::kNoPage, doc.EndPage());
  EXPECT_EQ(Result::kNoPage, doc.EmitText("x"));
  ASSERT_NE(nullptr, doc.StartPage());
  EXPECT_EQ(Result::kBoxEmpty, doc.EmitTextBox(10, 10, ""));
  EXPECT_EQ(Result::kOk, doc.EmitText("open a text object"));
  EXPECT_EQ(Result::kMode, doc.Compress(false)); // not while a text object is open
  EXPECT_EQ(Result::kOk, doc.EndPage());
  EXPECT_EQ(Result::kOk, doc.Compress(false));
  EXPECT_EQ(Result::kOk, doc.MoveTo(1, 2));
  EXPECT_EQ(Result::kHandle, doc.EmitText("text while drawing a path"));
  EXPECT_TRUE(velk::Ok(Result::kOk));
  EXPECT_FALSE(velk::Ok(Result::kMode));
  EXPECT_STREQ("done", velk::Describe(Result::kOk));
  EXPECT_STRNE(velk::Describe(Result::kHandle), velk::Describe(Result::kNoPage));

  // An empty document rejects every call, as the C functions reject a null handle.
  velk::Document empty(nullptr);
  EXPECT_EQ(nullptr, empty.StartPage());
  EXPECT_EQ(Result::kHandle, empty.AppendData("x"));
  EXPECT_EQ(Result::kHandle, empty.EmitText("x"));
  EXPECT_EQ(Result::kHandle, empty.WriteFile("/dev/null"));
}

TEST(VelkHpp, TextsAsStringViews) {
  velk::Document doc;
  VELK_DocObject *contents = doc.StartPage();
  ASSERT_NE(nullptr, contents);
  const std::string line = "a line";
  const std::string long_text(1000, 'x'); // past the header's buffer on the stack
  const std::string with_zero("ab\0cd", 5);
  ASSERT_EQ(Result::kOk, doc.AppendData(std::string_view(line).substr(2, 4)));
  ASSERT_EQ(Result::kOk, doc.AppendData(long_text));
  ASSERT_EQ(Result::kOk, doc.AppendData(with_zero)); // taken up to the zero byte
  EXPECT_EQ("line" + long_text + "ab", std::string(contents->text));

  velk::Document text;
  contents = text.StartPage();
  ASSERT_EQ(Result::kOk, text.EmitText(with_zero)); // all five bytes, the zero escaped
  const std::string written = contents->text;
  EXPECT_NE(std::string::npos, written.find("(ab\\000cd) Tj")) << written;
}

// Page sizes beyond the base interface: the document's default and a page's own, and
// the refusal of a size outside the range.
TEST(VelkHpp, PageSizes) {
  velk::test::TempDir dir;
  velk::Document doc;
  EXPECT_EQ(Result::kNoPage, doc.SetPageSize(612, 792));
  ASSERT_EQ(Result::kOk, doc.SetDocumentPageSize(595.28, 841.89));
  EXPECT_EQ(Result::kRange, doc.SetDocumentPageSize(1, 841.89));
  ASSERT_NE(nullptr, doc.StartPage());
  ASSERT_NE(nullptr, doc.StartPage());
  ASSERT_EQ(Result::kOk, doc.SetPageSize(612, 792));
  EXPECT_EQ(Result::kRange, doc.SetPageSize(612, 1e9));
  ASSERT_EQ(Result::kOk, doc.WriteFile(dir.File("sizes.pdf")));
  const std::string pdf = velk::test::ReadFile(dir.File("sizes.pdf"));
  EXPECT_NE(std::string::npos, pdf.find("/MediaBox [0 0 595.28 841.89]")) << pdf;
  EXPECT_NE(std::string::npos, pdf.find("/MediaBox [0 0 612 792]")) << pdf;
  std::string report;
  EXPECT_TRUE(velk::test::QpdfCheck(dir.File("sizes.pdf"), &report)) << report;
}

// Embedded fonts: a file that is no font is refused, a system font is added as font 2, its
// glyphs shown with their text, and the results name each refusal.
TEST(VelkHpp, EmbeddedFonts) {
  const std::string font =
      velk::test::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  if (font.empty()) GTEST_SKIP() << "no DejaVu Sans Mono (fonts-dejavu-core)";
  velk::test::TempDir dir;
  velk::Document doc;
  std::int32_t number = 0;
  EXPECT_EQ(Result::kFont, doc.AddFont("not a font", 10, &number));
  EXPECT_EQ(0, number);
  ASSERT_EQ(Result::kOk, doc.AddFont(font.data(), font.size(), &number));
  EXPECT_EQ(2, number);
  ASSERT_NE(nullptr, doc.StartPage());
  const std::uint16_t glyphs[] = {36, 37, 38};
  EXPECT_EQ(Result::kFontNumber, doc.EmitGlyphs(100, 700, glyphs, 3, std::string_view("ABC")));
  EXPECT_EQ(Result::kFontNumber, doc.SelectFont(7, 12));
  EXPECT_EQ(Result::kRange, doc.SelectFont(number, 0));
  ASSERT_EQ(Result::kOk, doc.SelectFont(number, 12));
  const std::uint16_t beyond[] = {65535};
  EXPECT_EQ(Result::kGlyph, doc.EmitGlyphs(100, 700, beyond, 1, nullptr));
  EXPECT_EQ(Result::kText, doc.EmitGlyphs(100, 700, glyphs, 1, std::string_view("\xff")));
  ASSERT_EQ(Result::kOk, doc.EmitGlyphs(100, 700, glyphs, 3, std::string_view("ABC")));
  ASSERT_EQ(Result::kOk, doc.WriteFile(dir.File("fonts.pdf")));
  std::string report;
  EXPECT_TRUE(velk::test::QpdfCheck(dir.File("fonts.pdf"), &report)) << report;
  EXPECT_STREQ("not a font file that can be embedded", velk::Describe(Result::kFont));
}

// The same calls through the header and through velk.h make the same file.
TEST(VelkHpp, MakesTheFileTheCCallsMake) {
  velk::test::TempDir dir;
  {
    velk::Document doc;
    ASSERT_NE(nullptr, doc.StartPage());
    ASSERT_EQ(Result::kOk, doc.SetFont(1, 14));
    ASSERT_EQ(Result::kOk, doc.EmitText(std::string_view("Hello (C++)")));
    ASSERT_EQ(Result::kOk, doc.NewLine());
    ASSERT_EQ(Result::kOk, doc.EmitColor(4));
    ASSERT_EQ(Result::kOk, doc.Rect(50, 50, 100, 20));
    ASSERT_EQ(Result::kOk, doc.SetFontAngle(90));
    ASSERT_EQ(Result::kOk, doc.EmitTextBox(300, 300, std::string("up")));
    ASSERT_EQ(Result::kOk, doc.EndPage());
    ASSERT_EQ(Result::kOk, doc.WriteFile(dir.File("hpp.pdf")));
  }
  VELK_Document *doc = VELK_Init();
  ASSERT_NE(nullptr, VELK_StartPage(doc));
  ASSERT_EQ(VELK_OK, VELK_SetFont(doc, 1, 14));
  ASSERT_EQ(VELK_OK, VELK_EmitText(doc, "Hello (C++)", 11));
  ASSERT_EQ(VELK_OK, VELK_NewLine(doc));
  ASSERT_EQ(VELK_OK, VELK_EmitColor(doc, 4));
  ASSERT_EQ(VELK_OK, VELK_EmitRect(doc, 50, 50, 100, 20));
  ASSERT_EQ(VELK_OK, VELK_SetFontAngle(doc, 90));
  ASSERT_EQ(VELK_OK, VELK_EmitTextBox(doc, 300, 300, "up"));
  ASSERT_EQ(VELK_OK, VELK_EndPage(doc));
  ASSERT_EQ(VELK_OK, VELK_WriteFile(doc, dir.File("c.pdf").c_str()));
  VELK_Done(doc);

  const std::string made = velk::test::ReadFile(dir.File("hpp.pdf"));
  EXPECT_EQ(velk::test::ReadFile(dir.File("c.pdf")), made);
  std::string report;
  EXPECT_TRUE(velk::test::QpdfCheck(dir.File("hpp.pdf"), &report)) << report;
  EXPECT_NE(std::string::npos, velk::test::PdfToText(dir.File("hpp.pdf")).find("Hello (C++)"));
}

} // namespace
