// embedded_fonts_test.cpp - fonts added to documents: TrueType and CFF subsets made by
// HarfBuzz from Debian's fonts, shown on pages of several sizes, read back by poppler,
// mupdf, ghostscript and qpdf; the ink of rendered glyphs against their outlines; fonts and
// runs that are refused.
#include "base/heap.h"
#include "base/worker_pool.h"
#include "fonts/font_subset.h"
#include "support/document_view.h"
#include "support/open_document.h"
#include "support/pdf_readers.h"
#include "velk.h"
#include "writer/contents_prefetch.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace velk::test;

namespace {

// One line of text per script, in the font that has it.
struct Line {
  const char *script;
  const char *text;
  bool cjk;
};
const Line kLines[] = {
    {"Greek", "Καλημέρα κόσμε, ξεσκεπάζω την ψυχοφθόρα βδελυγμία", false},
    {"Cyrillic", "Съешь же ещё этих мягких французских булок", false},
    {"Vietnamese", "Tiếng Việt có dấu: Đây là một câu thử", false},
    {"Polish", "Zażółć gęślą jaźń — Źdźbło", false},
    {"Box drawing", "┌──┬──┐ │ ╔═╗ ║ └──┴──┘", false},
    {"Japanese", "日本語のテキストを表示します。カタカナ", true},
    {"Chinese", "中文文本，简体字与繁體字", true},
};

std::string AllText(bool cjk) {
  std::string all;
  for (const Line &line : kLines)
    if (line.cjk == cjk) all += line.text;
  return all;
}

// Subsets of the two fonts for the lines, made once.
const std::string &LatinSubset() {
  static const std::string font =
      SubsetFont(kDejaVuSans, 0, AllText(false) + "ΕλληνικάЖΩAΑfi\xEF\xAC\x81");
  return font;
}
const std::string &CjkSubset() {
  static const std::string font = SubsetFont(kNotoSansCjk, 0, AllText(true) + "日本語");
  return font;
}

// A CFF font that is not CID-keyed (URW's Nimbus Sans, from the fonts that ghostscript uses).
const char kNimbusSans[] = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
const std::string &NameKeyedSubset() {
  static const std::string font = SubsetFont(kNimbusSans, 0, "Hello, Ωμέγα world! Hg");
  return font;
}

int32_t AddFont(VELK_Document *doc, const std::string &font) {
  return VELK_AddFont(doc, font.data(), font.size());
}

int32_t Show(VELK_Document *doc, double x, double y, const std::string &font,
             const std::string &text) {
  const std::vector<uint16_t> glyphs = NominalGlyphs(font, text);
  return VELK_EmitGlyphs(doc, x, y, glyphs.data(), static_cast<uint32_t>(glyphs.size()),
                         text.c_str());
}

// A reader's run: its exit status, and what it printed on standard error (stdout is kept
// apart, in *out).
struct ReaderRun {
  int status;
  std::string errors;
};
ReaderRun RunReader(const std::string &command, const std::string &dir, std::string *out) {
  const std::string errors = dir + "/stderr.txt";
  ReaderRun run;
  run.status = Run(command + " 2>'" + errors + "'", out);
  run.errors = ReadFile(errors);
  // mupdf's Debian build says this of every file it draws, whatever the file.
  const std::string icc = "warning: ICC support is not available\n";
  for (size_t at; (at = run.errors.find(icc)) != std::string::npos;)
    run.errors.erase(at, icc.size());
  return run;
}

// Every reader opens the file without a word on standard error; ghostscript, which prints
// its warnings on standard output, prints nothing at all.
void ExpectReadersQuiet(const std::string &path, const std::string &dir, int pages) {
  std::string report;
  EXPECT_TRUE(QpdfCheck(path, &report)) << report;
  const std::string p = "'" + path + "'";
  const std::string last = std::to_string(pages);
  for (const std::string &command :
       {"pdftotext " + p + " -", "pdffonts " + p, "pdfinfo -f 1 -l " + last + " " + p,
        "pdftoppm -r 20 -f 1 -l " + last + " " + p + " " + dir + "/page", "mutool info " + p,
        "mutool draw -q -o " + dir + "/m%d.png -r 20 " + p,
        "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage " + p}) {
    SCOPED_TRACE(command);
    std::string out;
    const ReaderRun run = RunReader(command, dir, &out);
    EXPECT_EQ(run.status, 0) << out;
    EXPECT_EQ(run.errors, "");
    if (command.compare(0, 2, "gs") == 0) {
      EXPECT_EQ(out, "");
    }
  }
}

TEST(EmbeddedFonts, SubsetsOfBothKindsAreMade) {
  ASSERT_GT(LatinSubset().size(), 1000u) << "no subset of " << kDejaVuSans;
  ASSERT_GT(CjkSubset().size(), 1000u) << "no subset of " << kNotoSansCjk;
  EXPECT_EQ(LatinSubset().compare(0, 4, std::string("\0\1\0\0", 4)), 0);
  EXPECT_EQ(CjkSubset().compare(0, 4, "OTTO"), 0);
}

// A reader's text with the empty lines that it puts between paragraphs taken out.
std::string WithoutBlankLines(const std::string &text) {
  std::string out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) out += line == "\f" ? "\f" : line + "\n";
  return out;
}

// pdffonts' table: one line per font with its name, type, encoding, and whether it is
// embedded, a subset, and has a ToUnicode map.
std::string PdfFonts(const std::string &path) {
  std::string out;
  Run("pdffonts '" + path + "' 2>&1", &out);
  return out;
}

// A document of four pages: Latin lines on A4, CJK lines on Letter landscape, a page of
// Courier alone at the default size, and both fonts on a small page of its own size.
struct MadeFile {
  std::string path;
  std::vector<std::string> pageTexts;
};

MadeFile MakeDocument(const TempDir &dir, bool compress, const std::string &name) {
  OpenDocument doc;
  EXPECT_EQ(VELK_Compress(doc, compress ? 1 : 0), compress ? 1 : 0);
  const int32_t latin = AddFont(doc, LatinSubset());
  const int32_t cjk = AddFont(doc, CjkSubset());
  EXPECT_EQ(latin, 2);
  EXPECT_EQ(cjk, 3);
  MadeFile made;
  std::string expected;

  EXPECT_NE(VELK_StartPage(doc), nullptr);
  EXPECT_EQ(VELK_SetPageSize(doc, 595.28, 841.89), VELK_OK);
  EXPECT_EQ(VELK_SelectFont(doc, latin, 14), VELK_OK);
  double y = 780;
  for (const Line &line : kLines) {
    if (line.cjk) continue;
    EXPECT_EQ(Show(doc, 40, y, LatinSubset(), line.text), VELK_OK) << line.script;
    expected += std::string(line.text) + "\n";
    y -= 30;
  }
  made.pageTexts.push_back(expected);

  expected.clear();
  EXPECT_NE(VELK_StartPage(doc), nullptr);
  EXPECT_EQ(VELK_SetPageSize(doc, 792, 612), VELK_OK);
  EXPECT_EQ(VELK_SelectFont(doc, cjk, 20.5), VELK_OK);
  y = 560;
  for (const Line &line : kLines) {
    if (!line.cjk) continue;
    EXPECT_EQ(Show(doc, 50.25, y, CjkSubset(), line.text), VELK_OK) << line.script;
    expected += std::string(line.text) + "\n";
    y -= 40;
  }
  made.pageTexts.push_back(expected);

  EXPECT_NE(VELK_StartPage(doc), nullptr);
  const char courier[] = "Courier alone";
  EXPECT_EQ(VELK_EmitText(doc, courier, sizeof courier - 1), VELK_OK);
  EXPECT_EQ(VELK_EndPage(doc), VELK_OK);
  made.pageTexts.push_back(std::string(courier) + "\n");

  EXPECT_NE(VELK_StartPage(doc), nullptr);
  EXPECT_EQ(VELK_SetPageSize(doc, 300, 200), VELK_OK);
  EXPECT_EQ(VELK_SelectFont(doc, latin, 12), VELK_OK);
  EXPECT_EQ(Show(doc, 10, 150, LatinSubset(), "Ελληνικά"), VELK_OK);
  EXPECT_EQ(VELK_SelectFont(doc, cjk, 12), VELK_OK);
  EXPECT_EQ(Show(doc, 10, 100, CjkSubset(), "日本語"), VELK_OK);
  made.pageTexts.push_back("Ελληνικά\n日本語\n");

  made.path = dir.File(name);
  EXPECT_EQ(VELK_WriteFile(doc, made.path.c_str()), VELK_OK);
  return made;
}

TEST(EmbeddedFonts, DocumentsReadBackInEveryReader) {
  TempDir dir;
  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    const MadeFile made = MakeDocument(dir, compress, compress ? "c.pdf" : "p.pdf");
    ASSERT_FALSE(HasFailure());
    ExpectReadersQuiet(made.path, dir.Path(), 4);
    for (size_t page = 0; page < made.pageTexts.size(); ++page) {
      SCOPED_TRACE("page " + std::to_string(page + 1));
      EXPECT_EQ(WithoutBlankLines(PdfToText(made.path, static_cast<int>(page + 1))),
                made.pageTexts[page] + "\f");
      std::string mupdf;
      velk::test::Run("mutool draw -q -F txt -o - '" + made.path + "' " + std::to_string(page + 1) +
                          " 2>/dev/null",
                      &mupdf);
      EXPECT_EQ(WithoutBlankLines(mupdf), made.pageTexts[page] + "\f");
    }
    std::string info;
    velk::test::Run("pdfinfo -f 1 -l 4 '" + made.path + "'", &info);
    for (const char *size :
         {"Page    1 size:  595.28 x 841.89 pts", "Page    2 size:  792 x 612 pts",
          "Page    3 size:  594 x 840 pts", "Page    4 size:  300 x 200 pts"})
      EXPECT_NE(info.find(size), std::string::npos) << size << "\n" << info;
    const std::string fonts = PdfFonts(made.path);
    std::istringstream lines(fonts);
    std::string line;
    int embedded = 0;
    while (std::getline(lines, line)) {
      if (line.find("Identity-H") == std::string::npos) continue;
      EXPECT_NE(line.find("yes"), std::string::npos) << line;
      ++embedded;
    }
    EXPECT_EQ(embedded, 2) << fonts;
    EXPECT_NE(fonts.find("CID TrueType"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("CID Type 0C"), std::string::npos) << fonts;
    EXPECT_EQ(ReadFile(made.path).compare(0, 10, "%PDF-1.4\n\n"), 0);
  }
}

// A page rendered by poppler at 72 dpi in grey, one pixel per point.
struct Raster {
  int width = 0, height = 0;
  std::string pixels;
  bool Ink(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height &&
           static_cast<unsigned char>(pixels[static_cast<size_t>(y) * width + x]) < 128;
  }
};

Raster Render(const std::string &path, const std::string &dir) {
  Raster r;
  EXPECT_EQ(velk::test::Run("pdftoppm -gray -r 72 -singlefile '" + path + "' '" + dir + "/ink'"),
            0);
  const std::string pgm = ReadFile(dir + "/ink.pgm");
  std::istringstream in(pgm);
  std::string magic;
  int maxValue = 0;
  in >> magic >> r.width >> r.height >> maxValue;
  in.get();
  r.pixels = pgm.substr(static_cast<size_t>(in.tellg()));
  EXPECT_EQ(magic, "P5");
  EXPECT_EQ(r.pixels.size(), static_cast<size_t>(r.width) * r.height);
  return r;
}

// Where the rendered page has ink inside a box of pixels: the bounds of the inked pixels.
struct Box {
  int x0, y0, x1, y1;
};
Box InkWithin(const Raster &r, Box area) {
  Box found{area.x1, area.y1, area.x0 - 1, area.y0 - 1};
  for (int y = area.y0; y < area.y1; ++y)
    for (int x = area.x0; x < area.x1; ++x)
      if (r.Ink(x, y)) {
        if (x < found.x0) found.x0 = x;
        if (y < found.y0) found.y0 = y;
        if (x > found.x1) found.x1 = x;
        if (y > found.y1) found.y1 = y;
      }
  return found;
}

// Glyphs of each font drawn large, two to a run, so that the second one's place also
// depends on the first one's width: the ink of each, as poppler renders it, lies where its
// outline's bounds in the font say, within a pixel or two.
TEST(EmbeddedFonts, RenderedGlyphsHaveTheirOutlinesInk) {
  TempDir dir;
  const double size = 144, pageHeight = 500;
  struct Sample {
    const std::string *font;
    const char *text;
    double x, y;
  };
  const Sample samples[] = {{&LatinSubset(), "Жλ", 30, 330},
                            {&LatinSubset(), "ąΩ", 330, 330},
                            {&CjkSubset(), "語の", 30, 90},
                            {&NameKeyedSubset(), "Hg", 400, 90}};
  OpenDocument doc;
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_SetPageSize(doc, 640, pageHeight), VELK_OK);
  const int32_t latin = AddFont(doc, LatinSubset()), cjk = AddFont(doc, CjkSubset());
  const int32_t nimbus = AddFont(doc, NameKeyedSubset());
  for (const Sample &s : samples) {
    const int32_t font = s.font == &CjkSubset() ? cjk : s.font == &LatinSubset() ? latin : nimbus;
    ASSERT_EQ(VELK_SelectFont(doc, font, size), VELK_OK);
    ASSERT_EQ(Show(doc, s.x, s.y, *s.font, s.text), VELK_OK) << s.text;
  }
  const std::string path = dir.File("ink.pdf");
  ASSERT_EQ(VELK_WriteFile(doc, path.c_str()), VELK_OK);
  const Raster raster = Render(path, dir.Path());
  ASSERT_EQ(raster.width, 640);
  ASSERT_EQ(raster.height, 500);
  int checked = 0;
  for (const Sample &s : samples) {
    const std::vector<uint16_t> glyphs = NominalGlyphs(*s.font, s.text);
    const double scale = size / UnitsPerEm(*s.font);
    double pen = s.x;
    for (uint16_t glyph : glyphs) {
      SCOPED_TRACE(std::string(s.text) + " glyph " + std::to_string(glyph));
      ASSERT_NE(glyph, 0) << "not in the subset";
      const GlyphBox g = GlyphExtents(*s.font, glyph);
      // The outline's bounds on the page, in pixels from the top left.
      const Box want{static_cast<int>(std::floor(pen + g.xMin * scale)),
                     static_cast<int>(std::floor(pageHeight - (s.y + g.yMax * scale))),
                     static_cast<int>(std::ceil(pen + g.xMax * scale)) - 1,
                     static_cast<int>(std::ceil(pageHeight - (s.y + g.yMin * scale))) - 1};
      const Box got = InkWithin(raster, {want.x0 - 6, want.y0 - 6, want.x1 + 7, want.y1 + 7});
      EXPECT_NEAR(got.x0, want.x0, 2);
      EXPECT_NEAR(got.y0, want.y0, 2);
      EXPECT_NEAR(got.x1, want.x1, 2);
      EXPECT_NEAR(got.y1, want.y1, 2);
      pen += g.advance * scale;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 8);
}

// A CFF font that is not CID-keyed goes in as its whole OpenType file, its glyphs shown by
// glyph number.
TEST(EmbeddedFonts, NameKeyedCffFontsGoInAsOpenType) {
  TempDir dir;
  OpenDocument doc;
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  const int32_t font = AddFont(doc, NameKeyedSubset());
  ASSERT_EQ(font, 2);
  ASSERT_EQ(VELK_SelectFont(doc, font, 30), VELK_OK);
  ASSERT_EQ(Show(doc, 40, 700, NameKeyedSubset(), "Hello, Ωμέγα world!"), VELK_OK);
  const std::string path = dir.File("opentype.pdf");
  ASSERT_EQ(VELK_WriteFile(doc, path.c_str()), VELK_OK);
  ExpectReadersQuiet(path, dir.Path(), 1);
  EXPECT_EQ(WithoutBlankLines(PdfToText(path, 1)), "Hello, Ωμέγα world!\n\f");
  EXPECT_NE(PdfFonts(path).find("CID Type 0C (OT)"), std::string::npos) << PdfFonts(path);
  EXPECT_NE(ReadFile(path).find("/Subtype /OpenType"), std::string::npos);
  EXPECT_EQ(ReadFile(path).compare(0, 10, "%PDF-1.6\n\n"), 0);
}

// What a run stands for when it is not one glyph per character: a ligature, a glyph that
// stood for another character before, the missing glyph. The readers give the caller's
// text back in each case.
TEST(EmbeddedFonts, RunsThatAreNotOneGlyphPerCharacterKeepTheirText) {
  TempDir dir;
  OpenDocument doc;
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  const int32_t latin = AddFont(doc, LatinSubset());
  ASSERT_EQ(VELK_SelectFont(doc, latin, 12), VELK_OK);
  const std::vector<uint16_t> ligature = NominalGlyphs(LatinSubset(), "\xEF\xAC\x81");
  const std::vector<uint16_t> latinA = NominalGlyphs(LatinSubset(), "A");
  const uint16_t missing[] = {0, 0};
  ASSERT_EQ(ligature.size(), 1u);
  ASSERT_NE(ligature[0], 0);
  ASSERT_EQ(VELK_EmitGlyphs(doc, 40, 700, ligature.data(), 1, "fi"), VELK_OK);
  ASSERT_EQ(VELK_EmitGlyphs(doc, 40, 670, latinA.data(), 1, "A"), VELK_OK);
  ASSERT_EQ(VELK_EmitGlyphs(doc, 40, 640, latinA.data(), 1, "Α"), VELK_OK); // Greek capital
  ASSERT_EQ(VELK_EmitGlyphs(doc, 40, 610, missing, 2, "☃?"), VELK_OK);
  ASSERT_EQ(VELK_EmitGlyphs(doc, 40, 580, latinA.data(), 1, nullptr), VELK_OK);
  ASSERT_EQ(Show(doc, 40, 550, LatinSubset(), "fin"), VELK_OK);
  const std::string path = dir.File("runs.pdf");
  ASSERT_EQ(VELK_WriteFile(doc, path.c_str()), VELK_OK);
  ExpectReadersQuiet(path, dir.Path(), 1);
  EXPECT_EQ(WithoutBlankLines(PdfToText(path, 1)), "fi\nA\nΑ\n☃?\nfin\n\f");
}

// Runs of more code points than a line holds keep every character as readers take it: from
// the font's map when each glyph stands for one, from the run's span when the text has one
// code point more (from beyond the Basic Multilingual Plane, as a surrogate pair), in a run
// of its own and in the text object, at and around 256 code points.
TEST(EmbeddedFonts, LongRunsKeepTheirText) {
  TempDir dir;
  OpenDocument doc;
  const int32_t latin = AddFont(doc, LatinSubset());
  ASSERT_EQ(VELK_SetDocumentPageSize(doc, 3000, 800), VELK_OK);
  const std::string letters[] = {"Κ", "α", "λ", "η", "μ", "έ", "ρ", "Ж", "A"};
  std::vector<std::string> expected;
  for (size_t n : {1, 255, 256, 257, 700}) {
    for (bool spanned : {false, true}) {
      for (bool inTextObject : {false, true}) {
        SCOPED_TRACE(std::to_string(n) + (spanned ? " spanned" : "") +
                     (inTextObject ? " in the text object" : ""));
        std::string text;
        for (size_t i = 0; i < n; ++i) text += letters[(i * 7 + n) % 9];
        const std::vector<uint16_t> glyphs = NominalGlyphs(LatinSubset(), text);
        ASSERT_EQ(glyphs.size(), n);
        if (spanned) text += "\xF0\x9F\x98\x80"; // U+1F600
        ASSERT_NE(VELK_StartPage(doc), nullptr);
        ASSERT_EQ(VELK_SelectFont(doc, latin, 6), VELK_OK);
        if (inTextObject) {
          ASSERT_EQ(VELK_EmitText(doc, "", 0), VELK_OK);
          ASSERT_EQ(VELK_ShowGlyphs(doc, glyphs.data(), static_cast<uint32_t>(n), text.c_str()),
                    VELK_OK);
        } else {
          ASSERT_EQ(
              VELK_EmitGlyphs(doc, 20, 50, glyphs.data(), static_cast<uint32_t>(n), text.c_str()),
              VELK_OK);
        }
        expected.push_back(text);
      }
    }
  }
  const std::string path = dir.File("long.pdf");
  ASSERT_EQ(VELK_WriteFile(doc, path.c_str()), VELK_OK);
  for (size_t page = 0; page < expected.size(); ++page) {
    std::string text = WithoutBlankLines(PdfToText(path, static_cast<int>(page + 1)));
    text.erase(0, text.find_first_not_of(' '));
    // Compared as a whole, and reported by page and length only.
    EXPECT_TRUE(text == expected[page] + "\n\f")
        << "page " << page + 1 << ": " << text.size() << " bytes read, " << expected[page].size()
        << " expected";
  }
  std::string report;
  EXPECT_TRUE(QpdfCheck(path, &report)) << report;
}

std::string FileOfCourierPage(const std::string &path) {
  OpenDocument doc;
  EXPECT_NE(VELK_StartPage(doc), nullptr);
  EXPECT_EQ(VELK_EmitText(doc, "plain", 5), VELK_OK);
  EXPECT_EQ(VELK_EndPage(doc), VELK_OK);
  EXPECT_EQ(VELK_WriteFile(doc, path.c_str()), VELK_OK);
  return ReadFile(path);
}

// A page that shows no added font keeps the resources of the base interface exactly, and
// one that does names only the fonts it shows.
TEST(EmbeddedFonts, OnlyPagesThatShowAFontNameIt) {
  TempDir dir;
  OpenDocument doc;
  const int32_t latin = AddFont(doc, LatinSubset()), cjk = AddFont(doc, CjkSubset());
  ASSERT_EQ(VELK_SelectFont(doc, cjk, 12), VELK_OK);
  ASSERT_NE(VELK_StartPage(doc), nullptr); // objects 17 and 18
  ASSERT_EQ(Show(doc, 40, 700, CjkSubset(), "日本語"), VELK_OK);
  ASSERT_NE(VELK_StartPage(doc), nullptr); // 19 and 20
  ASSERT_EQ(VELK_EmitText(doc, "plain", 5), VELK_OK);
  ASSERT_EQ(VELK_EndPage(doc), VELK_OK);
  ASSERT_NE(VELK_StartPage(doc), nullptr); // 21 and 22
  ASSERT_EQ(VELK_SelectFont(doc, latin, 12), VELK_OK);
  ASSERT_EQ(Show(doc, 40, 700, LatinSubset(), "Ελληνικά"), VELK_OK);
  ASSERT_EQ(VELK_SelectFont(doc, cjk, 12), VELK_OK);
  ASSERT_EQ(Show(doc, 40, 670, CjkSubset(), "日本語"), VELK_OK);
  const std::string path = dir.File("resources.pdf");
  ASSERT_EQ(VELK_WriteFile(doc, path.c_str()), VELK_OK);
  const std::string file = ReadFile(path);
  EXPECT_NE(
      file.find("17 0 obj\n<<\n/Type /Page /Parent 3 0 R /MediaBox [0 0 594 840] /Contents 18 "
                "0 R\n/Resources << /ProcSet 4 0 R /Font << /F1 5 0 R /F3 12 0 R >> >>\n"),
      std::string::npos);
  EXPECT_NE(
      file.find("19 0 obj\n<<\n/Type /Page /Parent 3 0 R /MediaBox [0 0 594 840] /Contents 20 "
                "0 R\n/Resources << /ProcSet 4 0 R /Font << /F1 5 0 R >> >>\n>>"),
      std::string::npos);
  EXPECT_NE(file.find("/Contents 22 0 R\n/Resources << /ProcSet 4 0 R /Font << /F1 5 0 R /F2 7 0 "
                      "R /F3 12 0 R >> >>\n"),
            std::string::npos);
  // The Courier page's contents are those of a document without added fonts.
  const std::string alone = FileOfCourierPage(dir.File("alone.pdf"));
  std::string here, there;
  for (const StreamObject &stream : FindStreams(file))
    if (stream.number == 20) here = stream.dictionary + stream.data;
  for (const StreamObject &stream : FindStreams(alone))
    if (stream.number == 8) there = stream.dictionary + stream.data;
  EXPECT_NE(here, "");
  EXPECT_EQ(here, there);
  ExpectReadersQuiet(path, dir.Path(), 3);
}

// Bytes that are not a font that can be embedded, each refused with VELK_ERR_FONT, with the
// document, its chain and the library's blocks as they were.
TEST(EmbeddedFonts, BadFontFilesAreRefusedWithNothingAdded) {
  const std::string ttf = LatinSubset(), otf = CjkSubset();
  auto u16 = [](std::string &s, size_t at, unsigned v) {
    s[at] = static_cast<char>(v >> 8);
    s[at + 1] = static_cast<char>(v);
  };
  auto u32 = [&](std::string &s, size_t at, uint32_t v) {
    u16(s, at, v >> 16);
    u16(s, at + 2, v & 0xFFFF);
  };
  auto get32 = [](const std::string &s, size_t at) {
    return uint32_t{static_cast<unsigned char>(s[at])} << 24 |
           uint32_t{static_cast<unsigned char>(s[at + 1])} << 16 |
           uint32_t{static_cast<unsigned char>(s[at + 2])} << 8 |
           static_cast<unsigned char>(s[at + 3]);
  };
  // The directory record of a table, by tag.
  auto record = [&](const std::string &s, const char *tag) -> size_t {
    const unsigned n = static_cast<unsigned char>(s[4]) << 8 | static_cast<unsigned char>(s[5]);
    for (unsigned i = 0; i < n; ++i)
      if (s.compare(12 + i * 16, 4, tag) == 0) return 12 + i * 16;
    ADD_FAILURE() << "no table " << tag;
    return 0;
  };
  struct Case {
    const char *what;
    std::string bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", ""});
  cases.push_back({"text", "This is not a font file at all, only some text."});
  cases.push_back({"a collection of fonts", ReadFile(kNotoSansCjk).substr(0, 1 << 16)});
  for (size_t cut : {size_t{4}, size_t{12}, size_t{40}, ttf.size() / 2, ttf.size() - 4})
    cases.push_back({"truncated TrueType", ttf.substr(0, cut)});
  // The last table is padded to four bytes; cutting four takes at least one of its own.
  cases.push_back({"truncated CFF", otf.substr(0, otf.size() - 4)});
  {
    std::string s = ttf;
    u16(s, 4, 0xFFFF);
    cases.push_back({"absurd table count", s});
  }
  {
    std::string s = ttf;
    u16(s, 4, 0);
    cases.push_back({"no tables", s});
  }
  {
    std::string s = ttf;
    const size_t r = record(s, "hmtx");
    u32(s, r + 12, static_cast<uint32_t>(s.size()));
    cases.push_back({"table past the end", s});
  }
  {
    std::string s = ttf;
    u32(s, record(s, "hmtx") + 8, 0xFFFFFFF0u);
    cases.push_back({"table offset that wraps", s});
  }
  {
    std::string s = ttf;
    const size_t head = record(s, "head"), maxp = record(s, "maxp");
    u32(s, maxp + 8, get32(s, head + 8));
    cases.push_back({"overlapping tables", s});
  }
  {
    std::string s = ttf;
    u32(s, record(s, "maxp") + 8, 0);
    cases.push_back({"a table over the directory", s});
  }
  {
    std::string s = ttf;
    s.replace(record(s, "post"), 4, "head");
    cases.push_back({"a tag twice", s});
  }
  {
    std::string s = ttf;
    u16(s, get32(s, record(s, "maxp") + 8) + 4, 0);
    cases.push_back({"no glyphs", s});
  }
  {
    std::string s = ttf;
    u16(s, get32(s, record(s, "hhea") + 8) + 34, 0xFFFF);
    cases.push_back({"more metrics than glyphs", s});
  }
  {
    std::string s = ttf;
    u32(s, get32(s, record(s, "head") + 8) + 12, 0);
    cases.push_back({"no head magic", s});
  }
  {
    std::string s = ttf;
    s.replace(record(s, "glyf"), 4, "gluf");
    cases.push_back({"no outlines", s});
  }
  {
    std::string s = otf;
    u16(s, get32(s, record(s, "maxp") + 8) + 4, 3);
    cases.push_back({"CFF outlines for other glyphs than maxp counts", s});
  }
  {
    std::string s = otf;
    s[get32(s, record(s, "CFF ") + 8)] = 2;
    cases.push_back({"a CFF version of another kind", s});
  }
  TempDir dir;
  OpenDocument doc;
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitText(doc, "x", 1), VELK_OK);
  const Snapshot before = Snapshot::Of(doc);
  const int64_t blocks = velk::heap::LiveBlocks();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VELK_AddFont(doc, c.bytes.data(), c.bytes.size()), VELK_ERR_FONT);
  }
  EXPECT_EQ(VELK_AddFont(doc, nullptr, 100), VELK_ERR_FONT);
  EXPECT_TRUE(Snapshot::Of(doc) == before);
  EXPECT_EQ(velk::heap::LiveBlocks(), blocks);
  // The good ones are taken.
  EXPECT_EQ(AddFont(doc, ttf), 2);
  EXPECT_EQ(AddFont(doc, otf), 3);
}

// Calls refused before anything is appended: glyphs outside the font, no font selected,
// numbers out of range, text that is not UTF-8, handles and pages.
TEST(EmbeddedFonts, RefusedCallsAppendNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  OpenDocument doc;
  const uint16_t one[] = {1};
  EXPECT_EQ(VELK_EmitGlyphs(doc, 1, 1, one, 1, "a"), VELK_ERR_NO_PAGE);
  EXPECT_EQ(VELK_ShowGlyphs(doc, one, 1, "a"), VELK_ERR_NO_PAGE);
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  EXPECT_EQ(VELK_EmitGlyphs(doc, 1, 1, one, 1, "a"), VELK_ERR_FONT_NUMBER);
  EXPECT_EQ(VELK_ShowGlyphs(doc, one, 1, "a"), VELK_ERR_FONT_NUMBER);
  EXPECT_EQ(VELK_SelectFont(doc, 2, 12), VELK_ERR_FONT_NUMBER);
  const int32_t font = AddFont(doc, LatinSubset());
  ASSERT_EQ(font, 2);
  const uint16_t count = static_cast<uint16_t>(GlyphCount(LatinSubset()));
  for (int32_t number : {0, 1, 3, -1, INT32_MAX})
    EXPECT_EQ(VELK_SelectFont(doc, number, 12), VELK_ERR_FONT_NUMBER) << number;
  for (double size : {0.0, 0.99, 1000.01, -12.0, nan, inf})
    EXPECT_EQ(VELK_SelectFont(doc, font, size), VELK_ERR_RANGE) << size;
  ASSERT_EQ(VELK_SelectFont(doc, font, 12), VELK_OK);
  // Glyphs for the open text object, with none open: before the first text, and after the
  // page's text object was closed.
  EXPECT_EQ(VELK_ShowGlyphs(doc, one, 1, "a"), VELK_ERR_MODE);
  ASSERT_EQ(VELK_EmitText(doc, "x", 1), VELK_OK);
  ASSERT_EQ(VELK_EndPage(doc), VELK_OK);
  EXPECT_EQ(VELK_ShowGlyphs(doc, one, 1, "a"), VELK_ERR_MODE);
  ASSERT_EQ(VELK_EmitText(doc, "x", 1), VELK_OK);
  const Snapshot before = Snapshot::Of(doc);
  const uint16_t outside[] = {1, count, 2};
  const uint16_t last[] = {static_cast<uint16_t>(count - 1)};
  EXPECT_EQ(VELK_EmitGlyphs(doc, 1, 1, outside, 3, "abc"), VELK_ERR_GLYPH);
  EXPECT_EQ(VELK_ShowGlyphs(doc, outside, 3, "abc"), VELK_ERR_GLYPH);
  const uint16_t top[] = {0xFFFF};
  EXPECT_EQ(VELK_EmitGlyphs(doc, 1, 1, top, 1, "a"), VELK_ERR_GLYPH);
  EXPECT_EQ(VELK_ShowGlyphs(doc, top, 1, "a"), VELK_ERR_GLYPH);
  for (double place : {nan, inf, -inf, 32767.01, -40000.0}) {
    EXPECT_EQ(VELK_EmitGlyphs(doc, place, 1, one, 1, "a"), VELK_ERR_RANGE) << place;
    EXPECT_EQ(VELK_EmitGlyphs(doc, 1, place, one, 1, "a"), VELK_ERR_RANGE) << place;
  }
  for (const char *bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "a\xFF"
                          "b",
                          "\xE2\x82"}) {
    EXPECT_EQ(VELK_EmitGlyphs(doc, 1, 1, one, 1, bad), VELK_ERR_TEXT);
    EXPECT_EQ(VELK_ShowGlyphs(doc, one, 1, bad), VELK_ERR_TEXT);
  }
  EXPECT_EQ(VELK_EmitGlyphs(doc, 1, 1, nullptr, 1, "a"), VELK_ERR_HANDLE);
  EXPECT_EQ(VELK_ShowGlyphs(doc, nullptr, 1, "a"), VELK_ERR_HANDLE);
  EXPECT_TRUE(Snapshot::Of(doc) == before);
  // A run at the edges of the ranges is taken.
  EXPECT_EQ(VELK_EmitGlyphs(doc, -32767, 32767, last, 1, "\xF4\x8F\xBF\xBF"), VELK_OK);
  EXPECT_EQ(VELK_EmitGlyphs(doc, 0, 0, nullptr, 0, ""), VELK_OK);

  int local = 0;
  for (VELK_Document *handle :
       {static_cast<VELK_Document *>(nullptr), reinterpret_cast<VELK_Document *>(&local)}) {
    EXPECT_EQ(VELK_AddFont(handle, LatinSubset().data(), LatinSubset().size()), VELK_ERR_HANDLE);
    EXPECT_EQ(VELK_SelectFont(handle, 2, 12), VELK_ERR_HANDLE);
    EXPECT_EQ(VELK_EmitGlyphs(handle, 1, 1, one, 1, "a"), VELK_ERR_HANDLE);
    EXPECT_EQ(VELK_ShowGlyphs(handle, one, 1, "a"), VELK_ERR_HANDLE);
  }
}

// The glyphs a trace of mupdf shows, in the order shown: "font glyph-name x advance" each,
// x to a hundredth of a point, the advance in ems as the trace gives it.
std::vector<std::string> TracedGlyphs(const std::string &path, int page) {
  std::string trace;
  velk::test::Run("mutool trace '" + path + "' " + std::to_string(page) + " 2>/dev/null", &trace);
  std::vector<std::string> glyphs;
  std::istringstream lines(trace);
  std::string line, font;
  auto attribute = [](const std::string &text, const std::string &name) {
    const size_t at = text.find(" " + name + "=\"");
    if (at == std::string::npos) return std::string();
    const size_t from = at + name.size() + 3;
    return text.substr(from, text.find('"', from) - from);
  };
  while (std::getline(lines, line)) {
    if (line.find("<span ") != std::string::npos) font = attribute(line, "font");
    if (line.find("<g ") == std::string::npos) continue;
    char x[32];
    std::snprintf(x, sizeof x, "%.2f", std::strtod(attribute(line, "x").c_str(), nullptr));
    glyphs.push_back(font + " " + attribute(line, "glyph") + " " + x + " " +
                     attribute(line, "adv"));
  }
  return glyphs;
}

// Glyphs shown in the open text object flow with its Courier text, and reach readers as
// the same glyphs that a run of their own shows: every byte that a literal string escapes
// is among their codes (a zero byte before an octal digit and before others, the
// delimiters, the escape character, a carriage return, a line feed).
TEST(EmbeddedFonts, GlyphsShownInTheTextObjectFlowWithItsText) {
  TempDir dir;
  const std::string font = ReadFile(kDejaVuSans);
  const uint16_t glyphs[] = {13,     40,     41,     92,     48, 256,   0x0528,
                             0x0D0A, 0x0A5C, 0x0100, 0x0531, 36, 0x0D29};
  const uint32_t count = sizeof glyphs / sizeof glyphs[0];
  OpenDocument doc;
  const int32_t number = AddFont(doc, font);
  ASSERT_EQ(number, 2);
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitText(doc, "Courier ", 8), VELK_OK);
  ASSERT_EQ(VELK_SelectFont(doc, number, 10), VELK_OK);
  ASSERT_EQ(VELK_ShowGlyphs(doc, glyphs, count, nullptr), VELK_OK);
  ASSERT_EQ(VELK_AppendData(doc, "/F1 12 Tf\n"), VELK_OK);
  ASSERT_EQ(VELK_EmitText(doc, "after", 5), VELK_OK);
  ASSERT_EQ(VELK_NewLine(doc), VELK_OK);
  const std::string greek = "Ελληνικά";
  const std::vector<uint16_t> nominal = NominalGlyphs(font, greek);
  ASSERT_EQ(
      VELK_ShowGlyphs(doc, nominal.data(), static_cast<uint32_t>(nominal.size()), greek.c_str()),
      VELK_OK);
  // Escapes longer than hex digits, one after the other and with no text to spare room: a
  // zero byte before an octal digit (glyph 48 is 0x0030) takes five bytes, then zero bytes
  // before zero bytes and others.
  std::vector<uint16_t> escapes(600, 48);
  for (int i = 0; i < 100; ++i) escapes.insert(escapes.end(), {0, 48, 0, 0x1030});
  ASSERT_EQ(VELK_NewLine(doc), VELK_OK);
  ASSERT_EQ(VELK_ShowGlyphs(doc, escapes.data(), static_cast<uint32_t>(escapes.size()), nullptr),
            VELK_OK);
  ASSERT_EQ(VELK_EndPage(doc), VELK_OK);
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitGlyphs(doc, 107.6, 748, glyphs, count, nullptr), VELK_OK);
  ASSERT_EQ(
      VELK_EmitGlyphs(doc, 50, 700, escapes.data(), static_cast<uint32_t>(escapes.size()), nullptr),
      VELK_OK);
  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    ASSERT_EQ(VELK_Compress(doc, compress ? 1 : 0), compress ? 1 : 0);
    const std::string path = dir.File(compress ? "c.pdf" : "p.pdf");
    ASSERT_EQ(VELK_WriteFile(doc, path.c_str()), VELK_OK);
    ExpectReadersQuiet(path, dir.Path(), 2);
    std::vector<std::string> shown = TracedGlyphs(path, 1), own = TracedGlyphs(path, 2);
    ASSERT_EQ(own.size(), count + escapes.size());
    ASSERT_EQ(shown.size(), 8 + count + 5 + nominal.size() + escapes.size());
    // The glyphs of the long escapes are the same glyphs (their places differ).
    const auto glyphNames = [](std::vector<std::string> traced, size_t from) {
      std::string names;
      for (size_t i = from; i < traced.size(); ++i)
        names += traced[i].substr(0, traced[i].find(' ', traced[i].find(' ') + 1)) + "\n";
      return names;
    };
    EXPECT_EQ(glyphNames(shown, shown.size() - escapes.size()), glyphNames(own, count));
    shown.resize(shown.size() - escapes.size());
    own.resize(count);
    // "Courier " at 12 points from x = 50, the glyphs right after it, then "after".
    EXPECT_EQ(shown[7], "Courier space 100.40 .6");
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(shown[8 + i], own[i]) << i;
    // "after" starts where the last glyph's advance (at 10 points) ends.
    std::istringstream last(own.back());
    std::string name, glyph;
    double x = 0, advance = 0;
    last >> name >> glyph >> x >> advance;
    char after[64];
    std::snprintf(after, sizeof after, "Courier a %.2f .6", x + 10 * advance);
    EXPECT_EQ(shown[8 + count], after);
    // poppler puts it there too.
    std::string words;
    velk::test::Run("pdftotext -bbox -f 1 -l 1 '" + path + "' - 2>/dev/null", &words);
    const size_t word = words.find(">after<");
    ASSERT_NE(word, std::string::npos) << words;
    const size_t xMin = words.rfind("xMin=\"", word);
    EXPECT_NEAR(std::strtod(words.c_str() + xMin + 6, nullptr), x + 10 * advance, 0.01);
    // The next line starts where lines start, and the mapped run reads back as its text.
    EXPECT_NE(shown[8 + count + 5].find(" 50.00 "), std::string::npos) << shown[8 + count + 5];
    EXPECT_EQ(WithoutBlankLines(PdfToText(path, 1)).substr(0, 6), "Courie");
    EXPECT_NE(PdfToText(path, 1).find("\n" + greek), std::string::npos) << PdfToText(path, 1);
  }
}

// Sixty-four fonts fit a document; the next is refused, and adding a font in the middle of
// a text object leaves it open.
TEST(EmbeddedFonts, ADocumentHoldsSixtyFourFonts) {
  OpenDocument doc;
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_NewLine(doc), VELK_OK);
  ASSERT_EQ(Record(doc).mode, MODE_TEXT);
  for (int32_t k = 0; k < 64; ++k) ASSERT_EQ(AddFont(doc, LatinSubset()), k + 2);
  EXPECT_EQ(Record(doc).mode, MODE_TEXT);
  EXPECT_EQ(AddFont(doc, LatinSubset()), VELK_ERR_FONT_NUMBER);
  EXPECT_EQ(Record(doc).objectCount, 8 + 64 * 5);
  for (VELK_DocObject *o : Chain(doc))
    if (o->number > 8) {
      EXPECT_EQ(o->kind, VELK_OBJ_ADDED_FONT);
    }
}

// Threads that make documents with fonts at the same time each make the file that one
// thread makes alone.
TEST(EmbeddedFonts, ThreadsMakeWhatOneThreadMakes) {
  TempDir dir;
  LatinSubset();
  CjkSubset();
  const std::string alone = ReadFile(MakeDocument(dir, true, "alone.pdf").path);
  ASSERT_FALSE(alone.empty());
  constexpr int kThreads = 4;
  std::vector<std::string> files(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        const std::string name = "t" + std::to_string(t) + ".pdf";
        const std::string file = ReadFile(MakeDocument(dir, true, name).path);
        if (file != alone) files[t] = file;
      }
    });
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(Difference(files[t], ""), "") << "thread " << t;
}

// The file of a document with a large font file and many pages is the one that one thread
// writes when the pool's workers go on with the pages while the writer compresses the font
// file (and again while it compresses the ToUnicode map), whatever their number.
TEST(EmbeddedFonts, PagesCompressedBesideALargeFontFileMakeWhatOneThreadMakes) {
  TempDir dir;
  std::string characters;
  for (uint32_t cp = 0x4E00; cp < 0x4E00 + 1500; ++cp) {
    characters += static_cast<char>(0xE0 | cp >> 12);
    characters += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    characters += static_cast<char>(0x80 | (cp & 0x3F));
  }
  const std::string font = SubsetFont(kNotoSansCjk, 0, characters);
  ASSERT_GT(font.size(), 100000u);
  const std::vector<uint16_t> glyphs = NominalGlyphs(font, characters);
  ASSERT_EQ(glyphs.size(), 1500u);
  OpenDocument doc;
  const int32_t number = AddFont(doc, font);
  ASSERT_EQ(number, 2);
  for (int page = 0; page < 80; ++page) {
    ASSERT_NE(VELK_StartPage(doc), nullptr);
    ASSERT_EQ(VELK_SelectFont(doc, number, 10), VELK_OK);
    for (int line = 0; line < 40; ++line) {
      const size_t from = (page * 40 + line) * 37 % 1460;
      ASSERT_EQ(VELK_EmitGlyphs(doc, 20, 800 - 20 * line, glyphs.data() + from, 40, nullptr),
                VELK_OK);
    }
  }
  velk::writer::SetPrefetchThresholdForTesting(1);
  std::string serial;
  for (int32_t limit : {1, 2, 8, 16}) {
    SCOPED_TRACE(std::to_string(limit) + " threads");
    velk::pool::SetLimitForTesting(limit);
    for (int round = 0; round < 3; ++round) {
      const std::string path = dir.File("pages.pdf");
      ASSERT_EQ(VELK_WriteFile(doc, path.c_str()), VELK_OK);
      if (serial.empty()) serial = ReadFile(path);
      EXPECT_EQ(Difference(ReadFile(path), serial), "") << "round " << round;
    }
  }
  velk::pool::SetLimitForTesting(0);
  velk::writer::SetPrefetchThresholdForTesting(0);
  ExpectReadersQuiet(dir.File("pages.pdf"), dir.Path(), 2);
}

// Documents released while workers compress their long font files, at once or a little
// later, and others written meanwhile: every release waits for its worker and gives
// everything back, and every file is the one that one thread writes.
TEST(EmbeddedFonts, DocumentsReleasedWhileTheirFontFilesAreCompressed) {
  TempDir dir;
  const std::string font = ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ASSERT_GT(font.size(), 100000u);
  const uint16_t glyphs[] = {43, 72, 79, 79, 82}; // "Hello" in DejaVu Sans
  std::string first;
  const int64_t blocks = velk::heap::LiveBlocks();
  for (int round = 0; round < 8; ++round) {
    VELK_Document *released = VELK_Init();
    ASSERT_NE(released, nullptr);
    ASSERT_EQ(VELK_AddFont(released, font.data(), font.size()), 2);
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
    VELK_Done(released);
    OpenDocument doc;
    ASSERT_EQ(VELK_AddFont(doc, font.data(), font.size()), 2);
    ASSERT_NE(VELK_StartPage(doc), nullptr);
    ASSERT_EQ(VELK_SelectFont(doc, 2, 18), VELK_OK);
    ASSERT_EQ(VELK_EmitGlyphs(doc, 40, 750, glyphs, 5, "Hello"), VELK_OK);
    const std::string path = dir.File("hello.pdf");
    ASSERT_EQ(VELK_WriteFile(doc, path.c_str()), VELK_OK);
    if (first.empty()) first = ReadFile(path);
    EXPECT_EQ(Difference(ReadFile(path), first), "") << "round " << round;
  }
  EXPECT_EQ(velk::heap::LiveBlocks(), blocks);
}

} // namespace
