// pages_ahead.h - the contents of a document's finished pages compressed by the pool's
// workers while the caller goes on drawing later pages, so that a write finds them made.
//
// Nothing can be added to a page's contents once the next page has started: every append
// goes to the current page. From then on its text stays as it is until the document is
// released, so a stream made of it then is the one that a write would make. A document that
// asks for it (VELK_CompressAhead) offers each finished page of at least kPageAheadThreshold
// bytes of text to the worker pool, in the order of the pages, as it starts the next one;
// the pool starts when the document asks, never when the thread limit is 1. A page whose text would
// take the streams waiting for a write past kPagesAheadHeld bytes (a page's text counts until
// its stream is made, then its stream) is left to the write, so that a long document holds
// little more than its texts.
//
// A write settles the work first: it withdraws the pages that no worker has taken (they are
// the write's, as without this) and waits for those being compressed. It then writes each
// made stream as it comes to its page, and gives it back; the other pages it compresses as
// it always does. Each stream is made by the same code from the same text, so the file is
// byte for byte the one that a write without workers makes. Pages that follow a write are
// offered again. In the child of a fork, the pages that the parent's workers were making
// are left to the child's writer. Releasing the document waits for the pages being made.
#ifndef VELK_WRITER_PAGES_AHEAD_H
#define VELK_WRITER_PAGES_AHEAD_H

#include "writer/pdf_writer.h"

#include <cstddef>
#include <cstdint>

namespace velk::writer {

class PagesAhead;

// The shortest page text that is compressed ahead: a shorter page is quicker to compress
// at the write than to hand to a worker, and its stream would cost more to keep than it
// saves.
constexpr size_t kPageAheadThreshold = 1024;

// The most bytes of streams that wait for a write, made or to be made.
constexpr uint64_t kPagesAheadHeld = 4 * 1024 * 1024;

// The record of a document's pages compressed ahead; null when memory ran out.
PagesAhead *StartPagesAhead();

// The caller has started a new page: page, the contents of the page before it, whose text
// is final now, is offered to the workers when it is long enough. Failures (no memory, no
// workers) offer nothing, and the write compresses the page as it would have.
void OfferPage(PagesAhead &ahead, const document::DocObject &page);

// For a write, which has cancellation disabled: no worker takes a page of the document from
// now on, and the pages being made are waited for.
void SettlePages(PagesAhead &ahead);

// Walks the made streams in the order of the chain's contents objects, for a write after
// SettlePages.
class MadePages {
public:
  explicit MadePages(PagesAhead *ahead) : ahead_(ahead) {}
  // Whether a worker made the block of the contents object, whose text is what it was.
  // Objects are asked for in the chain's order.
  bool Has(const document::DocObject &object);
  // The same, and the stream (null data: the text is written plain) is handed over to the
  // caller, which gives it back.
  bool Take(const document::DocObject &object, ContentsStream &stream);

private:
  PagesAhead *ahead_;
  size_t next_ = 0;
};

// Withdraws the pages, waits for those being made, and releases everything; null is
// ignored.
void ReleasePagesAhead(PagesAhead *ahead);

} // namespace velk::writer

#endif
