// make_font_seeds.cpp - writes the seed corpus of the font target: small subsets of
// Debian's DejaVu fonts (TrueType outlines: sans, mono, serif italic) and of Noto Sans CJK
// (CFF outlines, CID-keyed), each behind a header and a program of glyph runs in the
// target's input format. Run as make_font_seeds FOLDER; the seeds are kept in
// fuzz/corpus/font/.
#include "fonts/font_subset.h"

#include <cstdio>
#include <string>

using namespace velk::test;

namespace {

void Write(const std::string &folder, const std::string &name, uint8_t flags,
           const std::string &font, const std::string &text, uint8_t textChoice) {
  std::string program;
  const std::vector<uint16_t> glyphs = NominalGlyphs(font, text);
  program += static_cast<char>(glyphs.size());
  for (uint16_t g : glyphs) {
    program += static_cast<char>(g & 0xFF);
    program += static_cast<char>(g >> 8);
  }
  program += static_cast<char>(textChoice);
  program += static_cast<char>(2); // a run of two glyphs
  program += std::string("\x01\x00\x02\x00", 4);
  program += static_cast<char>(2); // "fi"
  std::string input;
  input += static_cast<char>(flags);
  input += static_cast<char>(program.size() & 0xFF);
  input += static_cast<char>(program.size() >> 8);
  input += program + font;
  if (FILE *f = std::fopen((folder + "/" + name).c_str(), "wb")) {
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
    std::printf("%s: %zu bytes\n", name.c_str(), input.size());
  }
}

} // namespace

int main(int argc, char **argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";
  // The texts' indexes in the target's table: 3 "Ελληνικά", 4 "日本語".
  Write(folder, "dejavu-sans-greek", 1, SubsetFont(dejavu + "DejaVuSans.ttf", 0, "Ελληνικά"),
        "Ελληνικά", 3);
  Write(folder, "dejavu-sans-mono", 2, SubsetFont(dejavu + "DejaVuSansMono.ttf", 0, "abcd┌─┐"),
        "abcd", 9);
  Write(folder, "dejavu-serif-italic", 5,
        SubsetFont(dejavu + "DejaVuSerif-Italic.ttf", 0, "Zażółć fi"), "fi", 2);
  Write(folder, "noto-cjk-japanese", 1, SubsetFont(kNotoSansCjk, 0, "日本語"), "日本語", 4);
  Write(folder, "noto-cjk-plain", 4, SubsetFont(kNotoSansCjk, 0, "語の"), "語の", 1);
  return 0;
}
