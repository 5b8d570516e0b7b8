// pdf_writer.cpp - writes a document as a PDF 1.4 file in one forward pass.
//
// Header, one block per object of the chain (each block's offset is the number of bytes
// written before it), the cross-reference table built from those offsets, the trailer naming
// the catalog and the information object, the table's offset and the end marker. Every
// write is checked; the first failure ends the call with -1 and closes the file.
// The write holds no encoder record: each page is compressed with a record leased for that
// compression alone (or on a worker's own), so that none is held while the file is
// written.
#include "writer/pdf_writer.h"
#include "document/fonts.h"
#include "writer/contents_prefetch.h"
#include "writer/font_objects.h"
#include "writer/pages_ahead.h"
#include "writer/write_call.h"

#include <cstring>

namespace velk::writer {

namespace {

using document::DocObject;
using document::Document;

// Numbers of the first object of each kind that other blocks refer to.
struct References {
  int32_t catalog = 0;
  int32_t outlines = 0;
  int32_t pages = 0;
  int32_t info = 0;
  // The entries of pages with a size or fonts of their own, met in chain order.
  const document::Extension *extension = nullptr;
  size_t nextEntry = 0;
  // The pages that workers compressed ahead of the write, met in chain order.
  MadePages made{nullptr};
};

// The entry of a page, or null when it has none. Entries follow the chain's order of
// contents objects, and each page's contents object follows it.
const document::PageEntry *EntryOf(References &refs, const DocObject &page) {
  const document::Extension *ext = refs.extension;
  if (ext == nullptr || refs.nextEntry >= ext->pageCount || page.next == nullptr) return nullptr;
  const document::PageEntry &entry = ext->pages[refs.nextEntry];
  if (entry.contents != page.next) return nullptr;
  ++refs.nextEntry;
  return &entry;
}

int32_t FirstNumber(const Document &doc, int32_t kind) {
  const DocObject *found = document::FindObject(doc.firstObject, kind);
  return found ? found->number : 0;
}

bool PutObjectHeader(OutputStream &out, int32_t number, bool dictionary) {
  PieceBuilder piece;
  piece.Int(number).Text(dictionary ? " 0 obj\n<<\n" : " 0 obj\n");
  return PutPiece(out, piece);
}

bool WritePageTree(OutputStream &out, const Document &doc, const DocObject &object) {
  if (!PutObjectHeader(out, object.number, true) || !out.Put("/Type /Pages /Kids [\n"))
    return false;
  int64_t count = 0;
  for (const DocObject *page = doc.firstObject; page; page = page->next) {
    if (page->kind != OBJ_PAGE) continue;
    PieceBuilder kid;
    kid.Int(page->number).Text(" 0 R\n");
    if (!PutPiece(out, kid)) return false;
    ++count;
  }
  PieceBuilder tail;
  tail.Text("] /Count ").Int(count).Text("\n");
  return PutPiece(out, tail) && out.Put(">>\nendobj\n\n");
}

bool WritePage(OutputStream &out, const Document &doc, const DocObject &object, References &refs) {
  const document::PageEntry *entry = EntryOf(refs, object);
  PieceBuilder page;
  page.Text("/Type /Page /Parent ").Int(refs.pages).Text(" 0 R /MediaBox [0 0 ");
  int32_t width = document::kBasePageWidth, height = document::kBasePageHeight;
  if (entry != nullptr && entry->width != 0) {
    width = entry->width;
    height = entry->height;
  } else if (refs.extension != nullptr && refs.extension->defaultWidth != 0) {
    width = refs.extension->defaultWidth;
    height = refs.extension->defaultHeight;
  }
  page.Hundredths(width).Text(" ").Hundredths(height).Text("]");
  // Only a contents stream is named as the page's contents; a page made without one (its
  // contents object could not be made) is written as a blank page.
  if (object.next && object.next->kind == OBJ_CONTENTS)
    page.Text(" /Contents ").Int(object.next->number).Text(" 0 R");
  page.Text("\n");
  PieceBuilder resources;
  resources.Text("/Resources << /ProcSet ")
      .Int(doc.procSetObject ? doc.procSetObject->number : 0)
      .Text(" 0 R /Font << /F1 ")
      .Int(doc.fontObject ? doc.fontObject->number : 0)
      .Text(" 0 R");
  // The page also names the added fonts that it shows.
  const bool addedFonts = entry != nullptr && entry->fontsUsed != 0;
  return PutObjectHeader(out, object.number, true) && PutPiece(out, page) &&
         PutPiece(out, resources) &&
         (!addedFonts || PutPageFonts(out, *refs.extension, entry->fontsUsed)) &&
         out.Put(" >> >>\n") && out.Put(">>\nendobj\n\n");
}

bool WriteText(OutputStream &out, const DocObject &object) {
  return object.text == nullptr || out.Put(object.text, std::strlen(object.text));
}

bool WriteBlock(OutputStream &out, const Document &doc, const DocObject &object, References &refs,
                ContentsPrefetch &prefetch) {
  if (object.kind == VELK_OBJ_ADDED_FONT && refs.extension != nullptr) {
    document::FontPart part;
    const document::AddedFont *font = document::FontOwning(*refs.extension, &object, &part);
    if (font != nullptr) return WriteFontPart(out, doc, *font, part, object.number, prefetch);
  }
  switch (object.kind) {
  case OBJ_CATALOG: {
    PieceBuilder body;
    body.Text("/Type /Catalog /Outlines ")
        .Int(refs.outlines)
        .Text(" 0 R /Pages ")
        .Int(refs.pages)
        .Text(" 0 R\n");
    return PutObjectHeader(out, object.number, true) && PutPiece(out, body) &&
           out.Put(">>\nendobj\n\n");
  }
  case OBJ_OUTLINES:
    return PutObjectHeader(out, object.number, true) && out.Put("/Type /Outlines /Count 0\n") &&
           out.Put(">>\nendobj\n\n");
  case OBJ_PAGES:
    return WritePageTree(out, doc, object);
  case OBJ_PAGE:
    return WritePage(out, doc, object, refs);
  case OBJ_CONTENTS: {
    if (doc.compress == 0) return WriteContentsBlock(out, object, false);
    ContentsStream made;
    if (refs.made.Take(object, made)) return WriteCompressedBlock(out, object, made);
    return prefetch.WriteNext(out, object);
  }
  case OBJ_PROCSET:
    return PutObjectHeader(out, object.number, false) && WriteText(out, object) &&
           out.Put("endobj\n\n");
  case OBJ_FONT:
  case OBJ_INFO:
    return PutObjectHeader(out, object.number, true) && WriteText(out, object) &&
           out.Put(">>\nendobj\n\n");
  default:
    return true; // other kinds have no block, but keep their number and table entry
  }
}

// The pass's prefetch, made in the call's room and ended with the pass.
class PassPrefetch {
public:
  PassPrefetch(WriteCall &call, const Document &doc, MadePages made) : call_(call) {
    call_.prefetch = new (call_.prefetchRoom) ContentsPrefetch(doc, made);
  }
  ~PassPrefetch() {
    call_.prefetch->~ContentsPrefetch();
    call_.prefetch = nullptr;
  }
  PassPrefetch(const PassPrefetch &) = delete;
  PassPrefetch &operator=(const PassPrefetch &) = delete;

  ContentsPrefetch &Get() { return *call_.prefetch; }

private:
  WriteCall &call_;
};

bool WriteDocument(WriteCall &call, Document &doc) {
  OutputStream &out = call.out;
  References refs;
  refs.catalog = FirstNumber(doc, OBJ_CATALOG);
  refs.outlines = FirstNumber(doc, OBJ_OUTLINES);
  refs.pages = FirstNumber(doc, OBJ_PAGES);
  refs.info = FirstNumber(doc, OBJ_INFO);
  refs.extension = doc.extension;
  // Pages that the workers were compressing while the caller drew are finished first; the
  // rest are the pass's.
  PagesAhead *ahead = doc.extension != nullptr ? doc.extension->ahead : nullptr;
  if (ahead != nullptr) SettlePages(*ahead);
  refs.made = MadePages(ahead);

  // Contents streams may be compressed ahead of the pass by the pool's workers; a
  // failure stops them at once, when the prefetch goes out of scope.
  PassPrefetch pass(call, doc, MadePages(ahead));
  ContentsPrefetch &prefetch = pass.Get();
  // A file with an OpenType font file in it says so with the version that brought them.
  const bool openType = doc.extension != nullptr && HasOpenTypeFontFile(*doc.extension);
  if (!out.Put(openType ? "%PDF-1.6\n\n" : "%PDF-1.4\n\n")) return false;
  for (DocObject *object = doc.firstObject; object; object = object->next) {
    int64_t offset = out.Position();
    if (offset == kNoPosition) return false;
    object->fileOffset = static_cast<int32_t>(offset);
    if (!WriteBlock(out, doc, *object, refs, prefetch)) return false;
  }
  int64_t xref = out.Position();
  if (xref == kNoPosition) return false;

  PieceBuilder section;
  section.Text("xref 0 ").Int(int64_t{doc.objectCount} + 1).Text("\n");
  if (!PutPiece(out, section) || !out.Put("0000000000 65535 f \n")) return false;
  for (const DocObject *object = doc.firstObject; object; object = object->next) {
    PieceBuilder entry;
    entry.Int(object->fileOffset, 10).Text(" 00000 n \n");
    if (!PutPiece(out, entry)) return false;
  }
  PieceBuilder trailer;
  trailer.Text("/Size ")
      .Int(int64_t{doc.objectCount} + 1)
      .Text(" /Root ")
      .Int(refs.catalog)
      .Text(" 0 R /Info ")
      .Int(refs.info)
      .Text(" 0 R\n");
  PieceBuilder pointer;
  pointer.Text(">>\nstartxref\n").Int(xref).Text("\n");
  return out.Put("\ntrailer\n<<\n") && PutPiece(out, trailer) && PutPiece(out, pointer) &&
         out.Put("%%EOF\n");
}

// The interface reports every failure of a write, whatever its cause, with the value of
// a rejected handle.
constexpr int32_t kWriteFailed = VELK_ERR_HANDLE;

} // namespace

int32_t WriteTo(WriteCall &call, Document &doc, const char *path) {
  if (!call.out.Open(path)) return kWriteFailed;
  if (!WriteDocument(call, doc)) {
    call.out.Abandon();
    return kWriteFailed;
  }
  return call.out.Close() ? VELK_OK : kWriteFailed;
}

} // namespace velk::writer
