// document.cpp - documents, their object chain, texts and the compression flag.
#include "document/document.h"
#include "document/heap.h"

#include <cstring>

namespace velk::document {

// The home of the library, named in every file's information object. Printable ASCII
// without blanks, parentheses or backslashes, so that it stays a valid PDF string.
#define VELK_PRODUCER_ADDRESS "https://velk.example.org/"
const char kProducerAddress[] = VELK_PRODUCER_ADDRESS;

namespace {

// The newest document made by VELK_Init and not released since. Its record is the
// library's own live heap block, so it can be read directly without asking the kernel.
// Only records the library made qualify: a caller's record that names itself may be
// unmapped at any time, and must be probed on every call.
const Document *lastAccepted = nullptr;

void ReleaseChain(Document *doc) {
  DocObject *object = doc->firstObject;
  while (object) {
    DocObject *next = object->next;
    heap::Release(object->text);
    heap::Release(object);
    object = next;
  }
}

void ReleaseDocument(Document *doc) {
  if (lastAccepted == doc) lastAccepted = nullptr;
  ReleaseChain(doc);
  doc->self = nullptr; // a stale handle to this block no longer passes the check
  heap::Release(doc);
}

} // namespace

bool CheckHandle(const Document *doc) {
  if (doc != nullptr && doc == lastAccepted) return doc->self == doc;
  const void *firstField = nullptr;
  if (!ProbeReadable(doc, &firstField, sizeof firstField)) return false;
  if (doc == nullptr) return false;
  return firstField == doc;
}

int32_t AppendBytes(DocObject *object, const char *piece, size_t length) {
  if (object == nullptr || piece == nullptr) return -1;
  if (object->text == nullptr) {
    char *block = static_cast<char *>(heap::AllocateZeroed(length + 1));
    if (block == nullptr) return -1;
    std::memcpy(block, piece, length);
    object->text = block;
    object->textLength = length;
    return 0;
  }
  size_t present = object->textLength;
  if (length > SIZE_MAX - present - 1) return -1;
  // The piece may be part of the text itself; find it again after the block moves.
  const char *old = object->text;
  bool inside = piece >= old && piece <= old + present;
  size_t offset = inside ? static_cast<size_t>(piece - old) : 0;
  char *block = static_cast<char *>(heap::Resize(object->text, present + length + 1));
  if (block == nullptr) return -1;
  std::memmove(block + present, inside ? block + offset : piece, length);
  block[present + length] = '\0';
  object->text = block;
  object->textLength = present + length;
  return 0;
}

int32_t AppendToObject(DocObject *object, const char *piece) {
  if (piece == nullptr) return -1;
  return AppendBytes(object, piece, std::strlen(piece));
}

} // namespace velk::document

using namespace velk::document;

extern "C" {

VELK_API VELK_Document *VELK_Init(void) {
  // Records are zero-filled, so that their padding bytes hold defined values too.
  Document *doc = static_cast<Document *>(velk::heap::AllocateZeroed(sizeof(Document)));
  if (doc == nullptr) return nullptr;
  doc->self = doc;
  doc->objectCount = 0;
  doc->firstObject = nullptr;
  doc->procSetObject = nullptr;
  doc->fontObject = nullptr;
  doc->currentContents = nullptr;
  doc->mode = MODE_IDLE;
  doc->fontNumber = 1;
  doc->fontSize = 12;
  doc->angle = 0;
  doc->compress = 1;
  doc->lastObject = nullptr;
  lastAccepted = doc;

  static const char kProcSetText[] = "[/PDF /Text]\n";
  static const char kFontText[] =
      "/Type /Font /Subtype /Type1 /Name /F1 /BaseFont /Courier /Encoding /WinAnsiEncoding\n";
  bool made = VELK_NewObject(doc, OBJ_CATALOG) && VELK_NewObject(doc, OBJ_OUTLINES) &&
              VELK_NewObject(doc, OBJ_PAGES);
  if (made) {
    doc->procSetObject = VELK_NewObject(doc, OBJ_PROCSET);
    made = AppendToObject(doc->procSetObject, kProcSetText) == 0;
  }
  if (made) {
    doc->fontObject = VELK_NewObject(doc, OBJ_FONT);
    made = AppendToObject(doc->fontObject, kFontText) == 0;
  }
  if (made) {
    DocObject *info = VELK_NewObject(doc, OBJ_INFO);
    made = AppendToObject(info, "/Producer (VELKLib - " VELK_PRODUCER_ADDRESS ")\n") == 0;
  }
  if (!made) {
    ReleaseDocument(doc);
    return nullptr;
  }
  return doc;
}

VELK_API void VELK_Done(VELK_Document *doc) {
  if (!CheckHandle(doc)) return;
  ReleaseDocument(doc);
}

VELK_API VELK_DocObject *VELK_NewObject(VELK_Document *doc, int32_t kind) {
  if (!CheckHandle(doc)) return nullptr;
  DocObject *object = static_cast<DocObject *>(velk::heap::AllocateZeroed(sizeof(DocObject)));
  if (object == nullptr) return nullptr;
  object->next = nullptr;
  object->kind = kind;
  object->number = ++doc->objectCount;
  object->fileOffset = 0;
  object->text = nullptr;
  object->column = 0;
  object->paletteIndex = 0;
  object->textLength = 0;
  doc->mode = MODE_IDLE;
  if (doc->lastObject)
    doc->lastObject->next = object;
  else
    doc->firstObject = object;
  doc->lastObject = object;
  return object;
}

VELK_API VELK_DocObject *VELK_FindObject(VELK_DocObject *start, int32_t kind) {
  for (DocObject *object = start; object; object = object->next)
    if (object->kind == kind) return object;
  return nullptr;
}

VELK_API int32_t VELK_AppendData(VELK_Document *doc, const char *text) {
  if (!CheckHandle(doc)) return -1;
  if (doc->currentContents == nullptr) return -2;
  return AppendToObject(doc->currentContents, text);
}

VELK_API int32_t VELK_Compress(VELK_Document *doc, int32_t flag) {
  if (!CheckHandle(doc)) return -1;
  if (doc->mode != MODE_IDLE) return -3;
  doc->compress = flag != 0 ? 1 : 0;
  return doc->compress;
}

} // extern "C"
