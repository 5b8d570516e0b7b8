// font_finder.cpp - fontconfig's sorted list, opened lazily with HarfBuzz
//
// fontconfig's FcFontSort gives every font of the configuration, best match first, each
// with its character set. A character is looked up in those sets in order; the first
// font whose set has it is opened and asked for the glyph through its own character map
// (the truth: a stale cache or a damaged file can make the two differ), and the answer
// is kept. Glyph numbers of TrueType and OpenType fonts are below 65,536, so an answer
// packs into 32 bits.
#include "font_finder.h"
#include "font_libraries.h"

#include <fontconfig/fontconfig.h>

namespace text2pdf {

namespace {

FcConfig *Config(void *config) {
  return static_cast<FcConfig *>(config);
}

// The configuration as FcInitLoadConfigAndFonts loads it, less its reading of every
// configuration file the system has available, in use or not (for programs that list
// them): that is a third of its time. When the configuration cannot be read or names no
// cache folder, fontconfig's own loading is taken instead, which has defaults for both.
FcConfig *LoadConfig() {
  FcConfig *config = Fontconfig().FcConfigCreate();
  if (!config) return nullptr;
  bool loaded = Fontconfig().FcConfigParseAndLoad(config, nullptr, FcFalse);
  if (loaded) {
    FcStrList *caches = Fontconfig().FcConfigGetCacheDirs(config);
    loaded = caches && Fontconfig().FcStrListNext(caches) != nullptr;
    if (caches) Fontconfig().FcStrListDone(caches);
  }
  if (loaded && Fontconfig().FcConfigBuildFonts(config)) return config;
  Fontconfig().FcConfigDestroy(config);
  return Fontconfig().FcInitLoadConfigAndFonts();
}

bool HasTable(hb_face_t *face, hb_tag_t tag) {
  hb_blob_t *table = HarfBuzz().hb_face_reference_table(face, tag);
  const bool present = HarfBuzz().hb_blob_get_length(table) > 0;
  HarfBuzz().hb_blob_destroy(table);
  return present;
}

} // namespace

FontFinder::~FontFinder() {
  Release();
}

void FontFinder::Release() {
  for (Candidate &c : candidates_) {
    if (c.font) HarfBuzz().hb_font_destroy(c.font);
    if (c.face) HarfBuzz().hb_face_destroy(c.face);
    if (c.charset) Fontconfig().FcCharSetDestroy(static_cast<FcCharSet *>(c.charset));
  }
  candidates_.clear();
  bmpCache_.clear();
  otherCache_.clear();
  if (config_) Fontconfig().FcConfigDestroy(Config(config_));
  config_ = nullptr;
}

bool FontFinder::Open(const char *pattern) {
  Release();
  if (!FontconfigLoaded()) return false;
  FcConfig *config = LoadConfig();
  if (!config) return false;
  config_ = config;
  FcPattern *wanted = Fontconfig().FcNameParse(reinterpret_cast<const FcChar8 *>(pattern));
  if (!wanted) return false;
  if (!Fontconfig().FcConfigSubstitute(config, wanted, FcMatchPattern)) {
    Fontconfig().FcPatternDestroy(wanted);
    return false;
  }
  Fontconfig().FcDefaultSubstitute(wanted);
  FcResult result = FcResultNoMatch;
  FcFontSet *sorted = Fontconfig().FcFontSort(config, wanted, FcFalse, nullptr, &result);
  Fontconfig().FcPatternDestroy(wanted);
  if (!sorted) return result == FcResultNoMatch; // no fonts at all
  for (int i = 0; i < sorted->nfont; i++) {
    FcPattern *font = sorted->fonts[i];
    FcChar8 *file = nullptr;
    FcCharSet *charset = nullptr;
    if (Fontconfig().FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
        Fontconfig().FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) {
      continue;
    }
    FcBool outline = FcTrue;
    if (Fontconfig().FcPatternGetBool(font, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline)
      continue;
    Candidate c;
    c.path = reinterpret_cast<const char *>(file);
    int index = 0;
    if (Fontconfig().FcPatternGetInteger(font, FC_INDEX, 0, &index) == FcResultMatch) {
      // The high half numbers a named instance of a variable font: its face is the same.
      c.faceIndex = static_cast<unsigned>(index) & 0xFFFF;
    }
    FcChar8 *family = nullptr;
    if (Fontconfig().FcPatternGetString(font, FC_FAMILY, 0, &family) == FcResultMatch) {
      c.family = reinterpret_cast<const char *>(family);
    }
    c.charset = Fontconfig().FcCharSetCopy(charset);
    candidates_.push_back(std::move(c));
  }
  Fontconfig().FcFontSetDestroy(sorted);
  // The fonts are opened with HarfBuzz, which may have loaded meanwhile on another thread.
  return HarfBuzzLoaded();
}

bool FontFinder::OpenCandidate(Candidate &c) {
  c.state = Candidate::kUnusable;
  hb_blob_t *blob = HarfBuzz().hb_blob_create_from_file_or_fail(c.path.c_str());
  if (!blob) return false;
  hb_face_t *face = HarfBuzz().hb_face_create(blob, c.faceIndex);
  HarfBuzz().hb_blob_destroy(blob);
  // A file that is not a font, or a collection without that face, gives the empty face.
  const bool outlines =
      HasTable(face, HB_TAG('g', 'l', 'y', 'f')) || HasTable(face, HB_TAG('C', 'F', 'F', ' '));
  if (HarfBuzz().hb_face_get_glyph_count(face) == 0 || !outlines ||
      !HasTable(face, HB_TAG('h', 'e', 'a', 'd')) || !HasTable(face, HB_TAG('h', 'm', 't', 'x'))) {
    HarfBuzz().hb_face_destroy(face);
    return false;
  }
  c.face = face;
  c.font = HarfBuzz().hb_font_create(face);
  c.state = Candidate::kOpen;
  return true;
}

FontHit FontFinder::Search(uint32_t character) {
  FontHit hit;
  for (size_t i = 0; i < candidates_.size(); i++) {
    Candidate &c = candidates_[i];
    if (c.state == Candidate::kUnusable ||
        !Fontconfig().FcCharSetHasChar(static_cast<FcCharSet *>(c.charset), character)) {
      continue;
    }
    if (c.state == Candidate::kUnopened && !OpenCandidate(c)) continue;
    hb_codepoint_t glyph = 0;
    if (HarfBuzz().hb_font_get_nominal_glyph(c.font, character, &glyph) && glyph != 0 &&
        glyph < HarfBuzz().hb_face_get_glyph_count(c.face) && glyph <= 0xFFFF) {
      hit.font = static_cast<int>(i);
      hit.glyph = glyph;
      return hit;
    }
  }
  return hit;
}

FontHit FontFinder::Find(uint32_t character) {
  if (character < 0x10000) {
    if (bmpCache_.empty()) bmpCache_.assign(0x10000, 0);
    uint32_t &cached = bmpCache_[character];
    if (cached == 0) cached = Pack(Search(character));
    return Unpack(cached);
  }
  auto [where, added] = otherCache_.try_emplace(character, 0);
  if (added) where->second = Pack(Search(character));
  return Unpack(where->second);
}

bool FontFinder::AnyUsable() {
  for (Candidate &c : candidates_) {
    if (c.state == Candidate::kOpen) return true;
    if (c.state == Candidate::kUnopened && OpenCandidate(c)) return true;
  }
  return false;
}

void FontFinder::Reject(int font) {
  // Its face stays open until the finder is released: the caller may still hold it.
  candidates_[font].state = Candidate::kUnusable;
  // Answers given before may name it: ask again.
  bmpCache_.clear();
  otherCache_.clear();
}

} // namespace text2pdf
