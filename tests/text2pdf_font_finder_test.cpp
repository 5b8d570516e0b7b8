// Fonts for each character from fontconfig: the main font first, fallbacks that cover
// what it lacks, fonts that fontconfig offers but cannot be used passed over, and no
// fonts at all. The system's configuration is used where the fonts the tests install
// (DejaVu, Noto CJK) are enough; a private configuration over a folder of copies where a
// test needs to know every font there is, or to damage one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "font_finder.h"
#include "support/pdf_readers.h"

namespace {

using text2pdf::FontFinder;
using text2pdf::FontHit;
using velk::test::TempDir;

const char kDejaVuDir[] = "/usr/share/fonts/truetype/dejavu/";

// Whether fontconfig's own reading of the file (fc-list over the configuration in force)
// gives it the character.
bool FileHasCharacter(const std::string &path, uint32_t character) {
  char command[64];
  std::snprintf(command, sizeof command, "fc-list ':charset=%x' file", character);
  std::string out;
  velk::test::Run(command, &out);
  return out.find(path + ":") != std::string::npos;
}

// FONTCONFIG_FILE set to a configuration of its own for the life of the object: the
// fonts copied into a folder of its own, and a cache folder beside them.
class PrivateFonts {
public:
  PrivateFonts() {
    velk::test::Run("mkdir -p '" + dir_.File("fonts") + "' '" + dir_.File("cache") + "'");
    const char *old = std::getenv("FONTCONFIG_FILE");
    if (old) saved_ = old, hadOld_ = true;
  }
  ~PrivateFonts() {
    if (hadOld_) {
      setenv("FONTCONFIG_FILE", saved_.c_str(), 1);
    } else {
      unsetenv("FONTCONFIG_FILE");
    }
  }
  // Copies a font file in under the name given.
  void Add(const std::string &from, const std::string &name) {
    velk::test::WriteFile(Font(name), velk::test::ReadFile(from));
  }
  std::string Font(const std::string &name) const { return dir_.File("fonts/" + name); }
  // Writes the configuration and makes it the one fontconfig loads.
  void Use() {
    velk::test::WriteFile(dir_.File("fonts.conf"),
                          "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" + dir_.File("fonts") +
                              "</dir>\n  <cachedir>" + dir_.File("cache") +
                              "</cachedir>\n</fontconfig>\n");
    setenv("FONTCONFIG_FILE", dir_.File("fonts.conf").c_str(), 1);
  }

private:
  TempDir dir_;
  std::string saved_;
  bool hadOld_ = false;
};

uint32_t NominalGlyph(hb_font_t *font, uint32_t character) {
  hb_codepoint_t glyph = 0;
  return hb_font_get_nominal_glyph(font, character, &glyph) ? glyph : 0;
}

TEST(FontFinder, SystemMonospaceThenFallbacks) {
  FontFinder finder;
  ASSERT_TRUE(finder.Open("monospace"));
  ASSERT_GT(finder.CandidateCount(), 0);
  struct {
    uint32_t character;
    const char *family; // the family the font must have
  } cases[] = {
      {'A', "DejaVu Sans Mono"},
      {0x0416, "DejaVu Sans Mono"}, // Cyrillic
      {0x03C9, "DejaVu Sans Mono"}, // Greek
      {0x2502, "DejaVu Sans Mono"}, // box drawing
      {0x01B0, "DejaVu Sans Mono"}, // Vietnamese u with horn
      {0x0142, "DejaVu Sans Mono"}, // Polish l with stroke
      {0x1EBF, "DejaVu"},           // Vietnamese e with circumflex and acute: not in the
                                    // monospace font, but in another DejaVu
      {0x65E5, "Noto Sans"},        // CJK ideograph: a fallback (Noto Sans CJK/Mono CJK)
      {0x3042, "Noto Sans"},        // Hiragana
      {0xAC00, "Noto Sans"},        // Hangul
  };
  for (const auto &c : cases) {
    const FontHit hit = finder.Find(c.character);
    ASSERT_TRUE(hit.found()) << std::hex << c.character;
    EXPECT_NE(finder.Family(hit.font).find(c.family), std::string::npos)
        << std::hex << c.character << " from " << finder.Family(hit.font);
    EXPECT_TRUE(FileHasCharacter(finder.Path(hit.font), c.character))
        << std::hex << c.character << " from " << finder.Path(hit.font);
    EXPECT_EQ(hit.glyph, NominalGlyph(finder.Font(hit.font), c.character));
    EXPECT_NE(hit.glyph, 0u);
    // Asked again, the same answer.
    const FontHit again = finder.Find(c.character);
    EXPECT_EQ(again.font, hit.font);
    EXPECT_EQ(again.glyph, hit.glyph);
  }
  // The main font is the monospace one, and every character it has comes from it.
  EXPECT_EQ(finder.Find(0x0416).font, finder.Find('A').font);
  // No installed font has these: the last private-use plane and an unassigned code.
  EXPECT_FALSE(finder.Find(0x10FFFD).found());
  EXPECT_FALSE(finder.Find(0x0378).found());
}

TEST(FontFinder, PatternNamesTheMainFont) {
  FontFinder finder;
  ASSERT_TRUE(finder.Open("DejaVu Serif:bold"));
  const FontHit hit = finder.Find('A');
  ASSERT_TRUE(hit.found());
  EXPECT_EQ(finder.Family(hit.font), "DejaVu Serif");
  EXPECT_NE(finder.Path(hit.font).find("DejaVuSerif-Bold"), std::string::npos)
      << finder.Path(hit.font);
}

TEST(FontFinder, NoFontsAtAll) {
  PrivateFonts fonts;
  fonts.Use();
  FontFinder finder;
  ASSERT_TRUE(finder.Open("monospace"));
  EXPECT_EQ(finder.CandidateCount(), 0);
  EXPECT_FALSE(finder.Find('A').found());
  EXPECT_FALSE(finder.Find(0x65E5).found());
}

// A font that fontconfig offers but that cannot be read when it is needed (damaged after
// fontconfig indexed it), and one that is not TrueType or CFF at all: both passed over
// for the next font that has the character.
TEST(FontFinder, UnreadableFontsPassedOver) {
  PrivateFonts fonts;
  fonts.Add(std::string(kDejaVuDir) + "DejaVuSansMono.ttf", "mono.ttf");
  fonts.Add(std::string(kDejaVuDir) + "DejaVuSans.ttf", "sans.ttf");
  fonts.Use();
  FontFinder finder;
  ASSERT_TRUE(finder.Open("DejaVu Sans Mono"));
  ASSERT_EQ(finder.CandidateCount(), 2);
  // Damage the main font: same size, every byte zero.
  const std::string mono = velk::test::ReadFile(fonts.Font("mono.ttf"));
  velk::test::WriteFile(fonts.Font("mono.ttf"), std::string(mono.size(), '\0'));
  const FontHit hit = finder.Find('A');
  ASSERT_TRUE(hit.found());
  EXPECT_EQ(finder.Path(hit.font), fonts.Font("sans.ttf"));
  // Truncated to its table directory, the file is no better.
  velk::test::WriteFile(fonts.Font("mono.ttf"), mono.substr(0, 300));
  FontFinder again;
  ASSERT_TRUE(again.Open("DejaVu Sans Mono"));
  const FontHit other = again.Find(0x0416);
  ASSERT_TRUE(other.found());
  EXPECT_EQ(again.Path(other.font), fonts.Font("sans.ttf"));
}

TEST(FontFinder, RejectedFontPassedOver) {
  PrivateFonts fonts;
  fonts.Add(std::string(kDejaVuDir) + "DejaVuSansMono.ttf", "mono.ttf");
  fonts.Add(std::string(kDejaVuDir) + "DejaVuSans.ttf", "sans.ttf");
  fonts.Use();
  FontFinder finder;
  ASSERT_TRUE(finder.Open("DejaVu Sans Mono"));
  const FontHit first = finder.Find(0x0416);
  ASSERT_TRUE(first.found());
  EXPECT_EQ(finder.Path(first.font), fonts.Font("mono.ttf"));
  finder.Reject(first.font);
  const FontHit second = finder.Find(0x0416);
  ASSERT_TRUE(second.found());
  EXPECT_EQ(finder.Path(second.font), fonts.Font("sans.ttf"));
  EXPECT_EQ(second.glyph, NominalGlyph(finder.Font(second.font), 0x0416));
  finder.Reject(second.font);
  EXPECT_FALSE(finder.Find(0x0416).found());
  EXPECT_FALSE(finder.Find('A').found());
}

} // namespace
