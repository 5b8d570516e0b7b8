// extension.h - the state of the calls beyond the base interface: page sizes and added
// fonts. A document that never makes such a call has no extension record at all, so its
// bytes, allocations and file are those of the base interface alone.
#ifndef VELK_DOCUMENT_EXTENSION_H
#define VELK_DOCUMENT_EXTENSION_H

#include "document/document.h"

#include <cstddef>
#include <cstdint>

namespace velk::writer {
class PagesAhead;
}

namespace velk::document {

struct AddedFont; // fonts.cpp

// Lengths are kept in hundredths of a point, so that what is written is exactly what was
// accepted; 0 means "not set".
constexpr int32_t kBasePageWidth = 59400;  // 594 points
constexpr int32_t kBasePageHeight = 84000; // 840 points
// The sizes that PDF readers accept for a page, 3 to 14,400 points.
constexpr double kMinPageSide = 3.0;
constexpr double kMaxPageSide = 14400.0;

// At most this many fonts can be added to one document; a page records the ones it uses
// as bits of one word.
constexpr int32_t kMaxAddedFonts = 64;

// What one page has beyond the base interface, found by its contents object.
struct PageEntry {
  const DocObject *contents; // the page's contents object
  int32_t width;             // own size in hundredths of a point, 0 for none
  int32_t height;
  uint64_t fontsUsed; // bit k: added font k + 2 is shown on the page
};

struct Extension {
  int32_t defaultWidth; // size of every page without one of its own; 0 for none
  int32_t defaultHeight;
  // Entries of pages in the order of their contents objects, for the current page last.
  PageEntry *pages;
  size_t pageCount;
  size_t pageCapacity;
  // The added fonts; font number k + 2 is fonts[k] (number 1 is the base font).
  AddedFont *fonts[kMaxAddedFonts];
  int32_t fontCount;
  int32_t selectedFont; // number of the font that glyph runs use, 0 for none yet
  int32_t selectedSize; // their size in hundredths of a point
  // The pages compressed ahead of the write (VELK_CompressAhead), or null; aheadOn while the
  // pages that start are to offer the ones before them.
  writer::PagesAhead *ahead;
  bool aheadOn;
};

// The document's extension record, made on first use; null when memory ran out.
Extension *ExtensionOf(Document &doc);
// Releases the record with everything it holds (VELK_Done).
void ReleaseExtension(Document &doc);
// The entry of the current page, made on first use; null when memory ran out.
PageEntry *CurrentPageEntry(Document &doc);

// A page side given in points as hundredths of a point, or 0 when it is refused (not
// finite, or outside kMinPageSide to kMaxPageSide).
int32_t PageSideHundredths(double points);

// Releases an added font (fonts.cpp).
void ReleaseAddedFont(AddedFont *font);

} // namespace velk::document

#endif
