// document.h - the document record, its chain of numbered PDF objects, and the internal
// operations that the page operators and the writer share.
#ifndef VELK_DOCUMENT_DOCUMENT_H
#define VELK_DOCUMENT_DOCUMENT_H

#include "velk.h"

#include <cstddef>
#include <cstdint>

// The record behind a handle. The fields up to `compress` are the document's state in
// their fixed order; the ones after it are bookkeeping that keeps linking constant-time.
struct VELK_Document {
  VELK_Document *self;             // own address; the handle check compares it
  int32_t objectCount;             // objects made so far = number of the newest
  VELK_DocObject *firstObject;     // head of the chain
  VELK_DocObject *procSetObject;   // the procedure set made at creation
  VELK_DocObject *fontObject;      // the font made at creation
  VELK_DocObject *currentContents; // contents of the current page, null before the first
  int32_t mode;                    // a VELK_ContentMode
  int32_t fontNumber;              // N of /FN in the next text object header
  int32_t fontSize;                // size in the next text object header
  int32_t angle;                   // text box rotation in whole degrees
  int32_t compress;                // 1: contents streams are compressed when written
  VELK_DocObject *lastObject;      // tail of the chain, where new objects are linked
};

namespace velk::document {

using Document = VELK_Document;
using DocObject = VELK_DocObject;

// The information object's text names the library and its home.
extern const char kProducerAddress[];

// Accepts a handle whose first field is readable, which is not null, and whose record
// holds its own address; reads nothing through a handle before the probe says it can.
bool CheckHandle(const Document *doc);

// Reports whether size bytes at address can be read, without faulting; copies them to
// copy when they can.
bool ProbeReadable(const void *address, void *copy, size_t size);

// Appends a NUL-terminated piece to an object's text, keeping the text at exact size.
// 0, or -1 when the object or piece is null or memory ran out (the text is unchanged).
int32_t AppendToObject(DocObject *object, const char *piece);
// The same for a piece of known length, which may lie inside the object's own text.
int32_t AppendBytes(DocObject *object, const char *piece, size_t length);

// Appends to the current page's contents; the caller has checked handle and page.
inline int32_t AppendToContents(Document *doc, const char *piece, size_t length) {
  return AppendBytes(doc->currentContents, piece, length);
}

// Opens a text object on the current page (header with font number and size) and sets
// MODE_TEXT: 0, -1 (handle or memory; mode unchanged), -2 (no page).
int32_t BeginTextObject(Document *doc);

// Closes an open text object and sets MODE_PATH: 0, -1 (handle or memory; mode
// unchanged), -2 (no page).
int32_t EnterPathMode(Document *doc);

} // namespace velk::document

#endif
