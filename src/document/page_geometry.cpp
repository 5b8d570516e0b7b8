// page_geometry.cpp - the size of a document's pages, as a default and for one page.
#include "document/extension.h"

using namespace velk::document;

extern "C" {

VELK_API int32_t VELK_SetDocumentPageSize(VELK_Document *doc, double width, double height) {
  if (!CheckHandle(doc)) return VELK_ERR_HANDLE;
  const int32_t w = PageSideHundredths(width), h = PageSideHundredths(height);
  if (w == 0 || h == 0) return VELK_ERR_RANGE;
  Extension *ext = ExtensionOf(*doc);
  if (ext == nullptr) return kOutOfMemory;
  ext->defaultWidth = w;
  ext->defaultHeight = h;
  return VELK_OK;
}

VELK_API int32_t VELK_SetPageSize(VELK_Document *doc, double width, double height) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  const int32_t w = PageSideHundredths(width), h = PageSideHundredths(height);
  if (w == 0 || h == 0) return VELK_ERR_RANGE;
  const bool first = doc->extension == nullptr;
  PageEntry *entry = CurrentPageEntry(*doc);
  if (entry == nullptr) {
    if (first) ReleaseExtension(*doc); // the document stays as it was
    return kOutOfMemory;
  }
  entry->width = w;
  entry->height = h;
  return VELK_OK;
}

} // extern "C"
