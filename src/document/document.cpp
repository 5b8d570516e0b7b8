// document.cpp - documents, their object chain, texts and the compression flag.
#include "document/document.h"
#include "base/heap.h"
#include "document/extension.h"

#include <cstring>

namespace velk::document {

// The home of the library, named in every file's information object. Printable ASCII
// without blanks, parentheses or backslashes, so that it stays a valid PDF string.
#define VELK_PRODUCER_ADDRESS "https://velk.example.org/"
const char kProducerAddress[] = VELK_PRODUCER_ADDRESS;

namespace {

// Releases a record that is no longer registered, with its chain.
void ReleaseDocument(Document *doc) {
  ReleaseExtension(*doc);
  ReleaseObjects(doc->firstObject);
  heap::Release(doc);
}

} // namespace

void ReleaseObjects(DocObject *first) {
  DocObject *object = first;
  while (object) {
    DocObject *next = object->next;
    heap::Release(object->text);
    heap::Release(object);
    object = next;
  }
}

int32_t CheckHandleAndPage(const Document *doc) {
  if (!CheckHandle(doc)) return VELK_ERR_HANDLE;
  if (doc->currentContents == nullptr) return VELK_ERR_NO_PAGE;
  return VELK_OK;
}

int32_t AppendBytes(DocObject *object, const char *piece, size_t length) {
  if (object == nullptr || piece == nullptr) return kNoText;
  if (object->text == nullptr) {
    char *block = static_cast<char *>(heap::AllocateZeroed(length + 1));
    if (block == nullptr) return kOutOfMemory;
    std::memcpy(block, piece, length);
    object->text = block;
    object->textLength = length;
    return VELK_OK;
  }
  size_t present = object->textLength;
  // A text whose size would pass the address range is memory that cannot be had.
  if (length > SIZE_MAX - present - 1) return kOutOfMemory;
  // The piece may be part of the text itself; find it again after the block moves.
  const char *old = object->text;
  bool inside = piece >= old && piece <= old + present;
  size_t offset = inside ? static_cast<size_t>(piece - old) : 0;
  char *block = static_cast<char *>(heap::Resize(object->text, present + length + 1));
  if (block == nullptr) return kOutOfMemory;
  std::memmove(block + present, inside ? block + offset : piece, length);
  block[present + length] = '\0';
  object->text = block;
  object->textLength = present + length;
  return VELK_OK;
}

int32_t AppendToObject(DocObject *object, const char *piece) {
  if (piece == nullptr) return kNoText;
  return AppendBytes(object, piece, std::strlen(piece));
}

DocObject *NewObject(Document &doc, int32_t kind) {
  DocObject *object = static_cast<DocObject *>(heap::AllocateZeroed(sizeof(DocObject)));
  if (object == nullptr) return nullptr;
  object->next = nullptr;
  object->kind = kind;
  object->number = ++doc.objectCount;
  object->fileOffset = 0;
  object->text = nullptr;
  object->column = 0;
  object->paletteIndex = 0;
  object->textLength = 0;
  doc.mode = MODE_IDLE;
  if (doc.lastObject)
    doc.lastObject->next = object;
  else
    doc.firstObject = object;
  doc.lastObject = object;
  return object;
}

DocObject *FindObject(DocObject *start, int32_t kind) {
  for (DocObject *object = start; object; object = object->next)
    if (object->kind == kind) return object;
  return nullptr;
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
  doc->registryNext = nullptr;
  doc->extension = nullptr;
  RegisterDocument(doc);

  static const char kProcSetText[] = "[/PDF /Text]\n";
  static const char kFontText[] =
      "/Type /Font /Subtype /Type1 /Name /F1 /BaseFont /Courier /Encoding /WinAnsiEncoding\n";
  // A null object here is memory that ran out; AppendToObject then fails with kNoText.
  bool made =
      NewObject(*doc, OBJ_CATALOG) && NewObject(*doc, OBJ_OUTLINES) && NewObject(*doc, OBJ_PAGES);
  if (made) {
    doc->procSetObject = NewObject(*doc, OBJ_PROCSET);
    made = AppendToObject(doc->procSetObject, kProcSetText) == VELK_OK;
  }
  if (made) {
    doc->fontObject = NewObject(*doc, OBJ_FONT);
    made = AppendToObject(doc->fontObject, kFontText) == VELK_OK;
  }
  if (made) {
    DocObject *info = NewObject(*doc, OBJ_INFO);
    made = AppendToObject(info, "/Producer (VELKLib - " VELK_PRODUCER_ADDRESS ")\n") == VELK_OK;
  }
  if (!made) {
    UnregisterDocument(doc);
    ReleaseDocument(doc);
    return nullptr;
  }
  return doc;
}

VELK_API void VELK_Done(VELK_Document *doc) {
  // The check and the removal are one step, so that only one of two releases of the same
  // handle can succeed.
  if (!UnregisterDocument(doc)) return;
  ReleaseDocument(doc);
}

VELK_API VELK_DocObject *VELK_NewObject(VELK_Document *doc, int32_t kind) {
  if (!CheckHandle(doc)) return nullptr;
  return NewObject(*doc, kind);
}

VELK_API VELK_DocObject *VELK_FindObject(VELK_DocObject *start, int32_t kind) {
  return FindObject(start, kind);
}

VELK_API int32_t VELK_AppendData(VELK_Document *doc, const char *text) {
  if (int32_t checked = CheckHandleAndPage(doc)) return checked;
  return AppendToObject(doc->currentContents, text);
}

VELK_API int32_t VELK_Compress(VELK_Document *doc, int32_t flag) {
  if (!CheckHandle(doc)) return VELK_ERR_HANDLE;
  if (doc->mode != MODE_IDLE) return VELK_ERR_MODE;
  doc->compress = flag != 0 ? 1 : 0;
  return doc->compress;
}

} // extern "C"
