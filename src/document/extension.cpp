// extension.cpp - the extension record of a document and the entries of its pages.
#include "document/extension.h"
#include "base/heap.h"
#include "writer/pages_ahead.h"

#include <cmath>

namespace velk::document {

Extension *ExtensionOf(Document &doc) {
  if (doc.extension == nullptr) {
    auto *made = static_cast<Extension *>(heap::AllocateZeroed(sizeof(Extension)));
    if (made == nullptr) return nullptr;
    doc.extension = made;
  }
  return doc.extension;
}

void ReleaseExtension(Document &doc) {
  Extension *ext = doc.extension;
  if (ext == nullptr) return;
  // The workers may still be reading the pages' texts, which go with the document.
  writer::ReleasePagesAhead(ext->ahead);
  for (int32_t k = 0; k < ext->fontCount; ++k) ReleaseAddedFont(ext->fonts[k]);
  heap::Release(ext->pages);
  heap::Release(ext);
  doc.extension = nullptr;
}

PageEntry *CurrentPageEntry(Document &doc) {
  Extension *ext = ExtensionOf(doc);
  if (ext == nullptr) return nullptr;
  // Entries are made only for the current page, whose contents come after those of
  // every page before it; so the current page's entry, if any, is the last.
  if (ext->pageCount > 0 && ext->pages[ext->pageCount - 1].contents == doc.currentContents)
    return &ext->pages[ext->pageCount - 1];
  if (ext->pageCount == ext->pageCapacity) {
    size_t capacity = ext->pageCapacity ? ext->pageCapacity * 2 : 8;
    if (capacity > SIZE_MAX / sizeof(PageEntry)) return nullptr;
    auto *grown = static_cast<PageEntry *>(heap::Resize(ext->pages, capacity * sizeof(PageEntry)));
    if (grown == nullptr) return nullptr;
    ext->pages = grown;
    ext->pageCapacity = capacity;
  }
  PageEntry &entry = ext->pages[ext->pageCount++];
  entry.contents = doc.currentContents;
  entry.width = 0;
  entry.height = 0;
  entry.fontsUsed = 0;
  return &entry;
}

int32_t PageSideHundredths(double points) {
  // Written this way round, NaN fails the test too.
  if (!(points >= kMinPageSide && points <= kMaxPageSide)) return 0;
  return static_cast<int32_t>(std::lround(points * 100.0));
}

} // namespace velk::document
