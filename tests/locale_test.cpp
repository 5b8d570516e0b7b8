// locale_test.cpp - numbers in content streams and files use '.' whatever LC_NUMERIC the
// calling program has set.
//
// The machine may have no locale with a decimal comma installed, so the test compiles
// de_DE.UTF-8 from the system's locale sources into a temporary folder and points
// LOCPATH at it. LOCPATH has to be in the environment before the first setlocale that
// needs it, which is why this test has a program of its own.
#include "support/open_document.h"
#include "support/pdf_readers.h"
#include "velk.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

using namespace velk::test;

namespace {

// Builds the same small document and returns its page's contents text; writes it to
// path, plain, when a path is given.
std::string BuildDocument(const std::string &path) {
  OpenDocument doc;
  if (VELK_StartPage(doc) == nullptr) return "<no page>";
  VELK_SetFontAngle(doc, 30);
  VELK_EmitTextBox(doc, 100, 200, "Komma");
  VELK_EmitColorRGB(doc, 255, 128, 0);
  VELK_EmitStrokeColorRGB(doc, 300, -5, 0);
  VELK_EmitColor(doc, 14);
  VELK_EmitCircle(doc, 100, 100, 50);
  std::string contents = doc.Contents();
  if (!path.empty()) {
    VELK_Compress(doc, 0);
    if (VELK_WriteFile(doc, path.c_str()) != 0) return "<not written>";
  }
  return contents;
}

// A document with a page size, a font and a glyph run, all with decimals, written to path;
// returns the file.
std::string BuildExtensionDocument(const std::string &path) {
  const std::string font = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf");
  OpenDocument doc;
  const uint16_t glyphs[] = {36, 37};
  if (VELK_SetDocumentPageSize(doc, 595.28, 841.89) != VELK_OK || VELK_StartPage(doc) == nullptr ||
      VELK_AddFont(doc, font.data(), font.size()) != 2 ||
      VELK_SelectFont(doc, 2, 20.5) != VELK_OK ||
      VELK_EmitGlyphs(doc, 40.25, 700.5, glyphs, 2, "AB") != VELK_OK ||
      VELK_Compress(doc, 0) != 0 || VELK_WriteFile(doc, path.c_str()) != VELK_OK)
    return "<not written>";
  return ReadFile(path);
}

TEST(Locale, DecimalCommaLocaleDoesNotReachTheOutput) {
  TempDir dir;
  const std::string plainFile = dir.File("c.pdf"), commaFile = dir.File("de.pdf");
  const std::string inC = BuildDocument(plainFile);
  const std::string extensionInC = BuildExtensionDocument(dir.File("ext-c.pdf"));

  std::string log;
  const std::string command = "localedef -i de_DE -f UTF-8 '" + dir.File("de_DE.UTF-8") + "' 2>&1";
  const int status = velk::test::Run(command, &log);
  ASSERT_EQ(velk::test::Run("test -f '" + dir.File("de_DE.UTF-8") + "/LC_NUMERIC'"), 0)
      << "could not make the de_DE.UTF-8 locale (localedef exit " << status
      << "; the Debian package 'locales' provides its sources):\n"
      << log;
  ASSERT_EQ(setenv("LOCPATH", dir.Path().c_str(), 1), 0);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr)
      << "setlocale refused de_DE.UTF-8 from " << dir.Path();
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  ASSERT_STREQ(probe, "0,5") << "the locale is not in force, so the test would prove nothing";

  const std::string inGerman = BuildDocument(commaFile);
  const std::string extensionInGerman = BuildExtensionDocument(dir.File("ext-de.pdf"));
  std::setlocale(LC_NUMERIC, "C");

  // Beyond the base interface: page sizes, font sizes, positions and font metrics.
  EXPECT_NE(extensionInGerman.find("/MediaBox [0 0 595.28 841.89]"), std::string::npos);
  EXPECT_NE(extensionInGerman.find("/F2 20.5 Tf\n40.25 700.5 Td\n"), std::string::npos);
  EXPECT_NE(extensionInGerman.find("/ItalicAngle -11 "), std::string::npos);
  EXPECT_EQ(Difference(extensionInGerman, extensionInC), "");

  EXPECT_NE(inGerman.find("\n0.866025 0.500000 -0.500000 0.866025 100 200 Tm\n"), std::string::npos)
      << inGerman;
  EXPECT_NE(inGerman.find("\n1.000 0.502 0.000 rg "), std::string::npos) << inGerman;
  EXPECT_NE(inGerman.find("\n1.176 -0.020 0.000 RG "), std::string::npos) << inGerman;
  EXPECT_EQ(inGerman.find(','), std::string::npos) << inGerman;
  EXPECT_EQ(inGerman, inC);
  const std::string written = ReadFile(commaFile);
  EXPECT_FALSE(written.empty());
  EXPECT_EQ(written, ReadFile(plainFile));
}

} // namespace
