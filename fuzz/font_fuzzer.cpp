// font_fuzzer.cpp - font files through the font reader and the calls that embed them.
//
// The input is a header byte (bit 0: compress; bit 1: a page size of its own; bit 2: glyph
// numbers taken modulo the font's count), a 16-bit little-endian length L, L bytes of a
// program of glyph runs, and then the font file itself: the seeds are subsets of Debian's
// DejaVu (TrueType) and Noto CJK (CFF) fonts, which the fuzzer mutates. It checks that the
// reader and VELK_AddFont agree (a file the reader refuses is refused with VELK_ERR_FONT;
// nothing else but a font number comes back), reads every glyph's width of a font taken,
// runs the program (each run: a count byte, that many 16-bit glyph numbers, a byte that
// picks its text, well-formed UTF-8 or not) checking each result against what the run's
// glyphs and text decide, writes the document and checks the file's cross-reference table,
// and that the document gave back every block it took. Sanitizers watch every read.
#include "base/heap.h"
#include "document/document.h"
#include "document/font_tables.h"
#include "velk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void Check(bool condition, const char *what) {
  if (condition) return;
  std::fprintf(stderr, "font_fuzzer: %s\n", what);
  std::abort();
}

std::string ReadAll(const std::string &path) {
  std::string bytes;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

// The file's frame: the header, startxref naming "xref 0 K", each in-use entry at "N 0 obj".
void CheckFile(const std::string &pdf, int32_t objects) {
  // Version 1.6 marks a file with an OpenType font file (a CFF font that is not CID-keyed).
  Check(pdf.compare(0, 10, "%PDF-1.4\n\n") == 0 || pdf.compare(0, 10, "%PDF-1.6\n\n") == 0,
        "no header");
  const size_t sx = pdf.rfind("startxref\n");
  Check(sx != std::string::npos, "no startxref");
  const long xref = std::strtol(pdf.c_str() + sx + 10, nullptr, 10);
  Check(xref > 0 && static_cast<size_t>(xref) < pdf.size(), "startxref outside the file");
  const std::string head = "xref 0 " + std::to_string(objects + 1) + "\n0000000000 65535 f \n";
  Check(pdf.compare(static_cast<size_t>(xref), head.size(), head) == 0, "no table at startxref");
  for (int32_t n = 1; n <= objects; ++n) {
    const size_t e = static_cast<size_t>(xref) + head.size() + 20 * static_cast<size_t>(n - 1);
    Check(e + 20 <= pdf.size(), "table cut short");
    const long offset = std::strtol(pdf.c_str() + e, nullptr, 10);
    const std::string obj = std::to_string(n) + " 0 obj\n";
    Check(offset > 0 && pdf.compare(static_cast<size_t>(offset), obj.size(), obj) == 0,
          "an entry that does not point at its object");
  }
  Check(pdf.size() >= 6 && pdf.compare(pdf.size() - 6, 6, "%%EOF\n") == 0, "no end marker");
}

// Texts of runs: one glyph per code point or not, across the planes, and broken UTF-8.
const char *const kTexts[] = {"",         "a",
                              "fi",       "Ελληνικά",
                              "日本語",   "\xF0\x9F\x98\x80",
                              "a\xC3",    "\xED\xA0\x80",
                              "\xC0\xAF", "abcd",
                              "☃",        "\xF4\x8F\xBF\xBF"};

bool ValidText(const char *t) {
  return std::strcmp(t, "a\xC3") != 0 && std::strcmp(t, "\xED\xA0\x80") != 0 &&
         std::strcmp(t, "\xC0\xAF") != 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  size_t programLength = data[1] | size_t{data[2]} << 8;
  if (programLength > size - 3) programLength = size - 3;
  const uint8_t *program = data + 3;
  const uint8_t *font = program + programLength;
  const size_t fontLength = size - 3 - programLength;

  velk::document::FontFacts facts;
  const bool readable = velk::document::ReadFontFacts(font, fontLength, &facts);
  if (readable) {
    Check(facts.numGlyphs > 0 && facts.numberOfHMetrics > 0 &&
              facts.numberOfHMetrics <= facts.numGlyphs,
          "counts out of their ranges");
    Check(facts.unitsPerEm >= 16 && facts.unitsPerEm <= 16384, "units per em out of range");
    Check(std::strlen(facts.name) <= velk::document::kMaxFontName, "name too long");
    for (uint32_t g = 0; g < facts.numGlyphs; ++g)
      (void)velk::document::AdvanceWidth(font, facts, static_cast<uint16_t>(g));
  }

  const int64_t blocks = velk::heap::LiveBlocks();
  VELK_Document *doc = VELK_Init();
  Check(doc != nullptr, "no document");
  VELK_Compress(doc, flags & 1);
  const int32_t number = VELK_AddFont(doc, font, fontLength);
  if (!readable) Check(number == VELK_ERR_FONT, "a refused file was taken");
  Check(number == 2 || number == VELK_ERR_FONT, "an unexpected result of VELK_AddFont");
  Check(VELK_StartPage(doc) != nullptr, "no page");
  if (flags & 2) Check(VELK_SetPageSize(doc, 200 + flags, 300) == VELK_OK, "page size refused");
  if (number == 2) {
    Check(VELK_SelectFont(doc, 2, 1 + flags % 50) == VELK_OK, "font not selected");
    size_t at = 0;
    double y = 800;
    // Runs of their own, or in the text object that the page's text opens.
    const bool inText = (flags & 8) != 0;
    if (inText) Check(VELK_EmitText(doc, "x", 1) == VELK_OK, "no text object");
    while (at < programLength) {
      const uint32_t count = program[at++] % 32;
      std::vector<uint16_t> glyphs;
      bool inside = true;
      for (uint32_t i = 0; i < count; ++i, at += 2) {
        uint16_t g =
            at + 1 < programLength ? static_cast<uint16_t>(program[at] | program[at + 1] << 8) : 0;
        if (flags & 4) g = static_cast<uint16_t>(g % facts.numGlyphs);
        inside = inside && g < facts.numGlyphs;
        glyphs.push_back(g);
      }
      const char *text =
          kTexts[(at < programLength ? program[at++] : 0) % (sizeof kTexts / sizeof *kTexts)];
      const int32_t result = inText ? VELK_ShowGlyphs(doc, glyphs.data(), count, text)
                                    : VELK_EmitGlyphs(doc, 10, y, glyphs.data(), count, text);
      const int32_t expected = !ValidText(text) ? VELK_ERR_TEXT : inside ? VELK_OK : VELK_ERR_GLYPH;
      Check(result == expected, "a glyph run's result differs from what it should be");
      y -= 5;
    }
  } else {
    const uint16_t one[] = {1};
    Check(VELK_EmitGlyphs(doc, 10, 10, one, 1, "a") == VELK_ERR_FONT_NUMBER, "a run without font");
  }
  const char *folder = std::getenv("TMPDIR");
  std::string where = std::string(folder && *folder ? folder : "/tmp") + "/velk-font-fuzz-XXXXXX";
  std::vector<char> path(where.begin(), where.end());
  path.push_back('\0');
  const int fd = mkstemp(path.data());
  Check(fd >= 0, "no temporary file");
  close(fd);
  Check(VELK_WriteFile(doc, path.data()) == VELK_OK, "the document was not written");
  const int32_t objects = doc->objectCount;
  VELK_Done(doc);
  CheckFile(ReadAll(path.data()), objects);
  std::remove(path.data());
  Check(velk::heap::LiveBlocks() == blocks, "blocks not given back");
  return 0;
}
