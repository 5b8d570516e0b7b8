// document.h - the document record, its chain of numbered PDF objects, and the internal
// operations that the page operators and the writer share.
#ifndef VELK_DOCUMENT_DOCUMENT_H
#define VELK_DOCUMENT_DOCUMENT_H

#include "velk.h"

#include <cstddef>
#include <cstdint>

namespace velk::document {
struct Extension;
}

// The record behind a handle. The fields up to `compress` are the document's state in
// their fixed order; the ones after it are bookkeeping: the chain's tail, which keeps
// linking constant-time, the link of the registry of live documents, and the state of
// the calls beyond the base interface (null until the first of them).
struct VELK_Document {
  VELK_Document *self;                  // own address
  int32_t objectCount;                  // objects made so far = number of the newest
  VELK_DocObject *firstObject;          // head of the chain
  VELK_DocObject *procSetObject;        // the procedure set made at creation
  VELK_DocObject *fontObject;           // the font made at creation
  VELK_DocObject *currentContents;      // contents of the current page, null before the first
  int32_t mode;                         // a VELK_ContentMode
  int32_t fontNumber;                   // N of /FN in the next text object header
  int32_t fontSize;                     // size in the next text object header
  int32_t angle;                        // text box rotation in whole degrees
  int32_t compress;                     // 1: contents streams are compressed when written
  VELK_DocObject *lastObject;           // tail of the chain, where new objects are linked
  VELK_Document *registryNext;          // next record in this one's registry bucket
  velk::document::Extension *extension; // page sizes and added fonts, or null
};

namespace velk::document {

using Document = VELK_Document;
using DocObject = VELK_DocObject;

// The information object's text names the library and its home.
extern const char kProducerAddress[];

// The registry of live documents (handle_registry.cpp). Safe to call from any number of
// threads at once; none of them reads through a handle that is not registered.

// Enters a record that VELK_Init has just made. Never fails: when the table should grow
// and its new table cannot be allocated, the registry stays as it was.
void RegisterDocument(Document *doc);
// Removes doc and returns true when it is registered; false, changing nothing, otherwise.
bool UnregisterDocument(const Document *doc);
// Accepts exactly the registered handles: the documents that VELK_Init made and VELK_Done
// has not released.
bool CheckHandle(const Document *doc);
// The look-ups (CheckHandle and UnregisterDocument calls) that the calling thread has
// made so far.
uint64_t RegistryLookups();
// The number of buckets of the registry's table now: 1,024 up to as many live documents,
// then about two per live document.
size_t RegistryBuckets();
// Takes and gives back every lock of the registry, around a fork; in the child, also
// forgets a rebuild of the table that a thread of the parent was making.
void LockRegistry();
void UnlockRegistry();
void UnlockRegistryInChild();

// Results of the internal operations. They carry the values that the exported functions
// return, but where the interface's name for a value would mislead, the reason has a name
// of its own here. Where an exported function reports a reason under another code, the
// line that does so says why.
constexpr int32_t kOutOfMemory = VELK_ERR_HANDLE;      // the interface reports it as -1 too
constexpr int32_t kNoText = VELK_ERR_HANDLE;           // no text given, or no object to hold it
constexpr int32_t kTextWhileDrawing = VELK_ERR_HANDLE; // text asked for in MODE_PATH

// Accepts a handle, then (VELK_ERR_HANDLE) requires a current page (VELK_ERR_NO_PAGE):
// the checks that every page operator makes first, in this order. VELK_OK to go on.
int32_t CheckHandleAndPage(const Document *doc);

// The operations below are the cores of the exported functions. They take a document
// whose handle was accepted, and, where they work on a page, one that has a current page;
// they never check a handle again.

// Appends a NUL-terminated piece to an object's text, keeping the text at exact size.
// VELK_OK, or kNoText / kOutOfMemory when the object or piece is null or memory ran out
// (the text is unchanged).
int32_t AppendToObject(DocObject *object, const char *piece);
// The same for a piece of known length, which may lie inside the object's own text.
int32_t AppendBytes(DocObject *object, const char *piece, size_t length);

// Appends to the current page's contents.
inline int32_t AppendToContents(Document &doc, const char *piece, size_t length) {
  return AppendBytes(doc.currentContents, piece, length);
}

// Makes a new object of any kind at the tail of the chain and sets MODE_IDLE; null when
// memory ran out (the document is unchanged).
DocObject *NewObject(Document &doc, int32_t kind);

// Releases the objects from first to the end of its chain, with their texts.
void ReleaseObjects(DocObject *first);

// The first object of the kind at or after start; null when there is none.
DocObject *FindObject(DocObject *start, int32_t kind);

// The text operator with a length of any size: opens a text object when none is open,
// then appends the escaped, wrapped runs of the bytes. The bytes may lie inside the
// current contents' own text; they are read as they were when the call began. VELK_OK;
// VELK_ERR_MODE when the text object could not be opened; kTextWhileDrawing in MODE_PATH;
// kOutOfMemory (the runs appended before stay, and so does MODE_TEXT).
int32_t EmitText(Document &doc, const char *bytes, size_t length);

} // namespace velk::document

#endif
