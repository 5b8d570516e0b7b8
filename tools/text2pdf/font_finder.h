// font_finder.h - the system's fonts for each character, through fontconfig
//
// A finder asks fontconfig once for every font the system has, ordered by how well each
// matches a pattern ("monospace" by default, or what the user names: "DejaVu Sans
// Mono", "Noto Sans Mono:bold"). The first usable font of that order is the main font;
// a character the main font lacks is drawn from the first font after it that has the
// character, as a terminal does. The answer for a character is remembered, so a text
// pays for its distinct characters only.
//
// A font is opened (with HarfBuzz, mapped from its file) the first time a character
// needs it. One that cannot be read, has no glyph outlines that a PDF can embed
// (TrueType or CFF), or whose character map disagrees with what fontconfig said is
// passed over for the next; the caller can pass over a font itself too (Reject), when
// it cannot subset or embed it.
#ifndef TEXT2PDF_FONT_FINDER_H
#define TEXT2PDF_FONT_FINDER_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <hb.h>

namespace text2pdf {

// Where a character's glyph is: a font of the finder and the glyph's number in it; font
// is kNoFont when no usable font has the character.
struct FontHit {
  static constexpr int kNoFont = -1;
  int font = kNoFont;
  uint32_t glyph = 0;
  bool found() const { return font != kNoFont; }
};

class FontFinder {
public:
  FontFinder() = default;
  FontFinder(const FontFinder &) = delete;
  FontFinder &operator=(const FontFinder &) = delete;
  ~FontFinder();

  // Loads the system's font configuration (FONTCONFIG_FILE, when set, names another)
  // and orders its fonts by the fontconfig pattern. Returns false when the pattern cannot
  // be parsed or fontconfig fails (no memory, a broken configuration). A configuration
  // with no fonts is not a failure: every character is then without a font.
  bool Open(const char *pattern);

  // The font and glyph that draw the character.
  FontHit Find(uint32_t character);

  // Whether any font offered can be opened and used (it is then opened).
  bool AnyUsable();

  // Passes over a font from now on, for every character, as if it lacked them all.
  void Reject(int font);

  // What the finder knows of font (a number that Find returned).
  hb_face_t *Face(int font) const { return candidates_[font].face; }
  hb_font_t *Font(int font) const { return candidates_[font].font; }
  const std::string &Path(int font) const { return candidates_[font].path; }
  const std::string &Family(int font) const { return candidates_[font].family; }

  // Fonts that fontconfig offered, usable or not.
  int CandidateCount() const { return static_cast<int>(candidates_.size()); }

  // Lets go of the fonts and of fontconfig's configuration, as if never opened: the faces
  // and fonts given before are no longer valid.
  void Close() { Release(); }

private:
  struct Candidate {
    std::string path;
    unsigned faceIndex = 0;
    std::string family;
    void *charset = nullptr; // fontconfig's FcCharSet of the font, referenced
    enum { kUnopened, kOpen, kUnusable } state = kUnopened;
    hb_face_t *face = nullptr;
    hb_font_t *font = nullptr;
  };

  bool OpenCandidate(Candidate &candidate);
  FontHit Search(uint32_t character);
  void Release();

  // Cached answers: for the Basic Multilingual Plane in a table (0: not asked yet,
  // otherwise the answer packed by Pack), beyond it in a map.
  static uint32_t Pack(FontHit hit) {
    return (static_cast<uint32_t>(hit.font + 2) << 16) | (hit.glyph & 0xFFFF);
  }
  static FontHit Unpack(uint32_t packed) {
    FontHit hit;
    hit.font = static_cast<int>(packed >> 16) - 2;
    hit.glyph = packed & 0xFFFF;
    return hit;
  }

  void *config_ = nullptr; // FcConfig
  std::vector<Candidate> candidates_;
  std::vector<uint32_t> bmpCache_;
  std::unordered_map<uint32_t, uint32_t> otherCache_;
};

} // namespace text2pdf

#endif
