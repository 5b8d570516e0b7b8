// open_document.h - a document owned by one test, and what a call appends to a page.
#ifndef VELK_TESTS_OPEN_DOCUMENT_H
#define VELK_TESTS_OPEN_DOCUMENT_H

#include "support/document_snapshot.h"
#include "support/document_view.h"
#include "velk.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velk::test {

// Makes a document on construction and releases it at the end of the test.
class OpenDocument {
public:
  OpenDocument() : doc_(VELK_Init()) {}
  ~OpenDocument() {
    if (doc_) VELK_Done(doc_);
  }
  OpenDocument(const OpenDocument &) = delete;
  OpenDocument &operator=(const OpenDocument &) = delete;

  operator VELK_Document *() const { return doc_; }
  VELK_Document *operator->() const { return doc_; }
  // The current page's contents text, "" when absent or before the first page.
  std::string Contents() const { return Text(doc_->currentContents); }

private:
  VELK_Document *doc_;
};

// The result of one call and the text it added at the end of the current contents.
struct Appended {
  int32_t result;
  std::string text;
};

// Runs call() and reports what it appended to the current page's contents. When the
// call changed the text before its old end, the report says so, so that a comparison
// with the expected piece fails.
template <class Call> Appended AppendedBy(VELK_Document *doc, Call call) {
  std::string before = Text(doc->currentContents);
  int32_t result = call();
  std::string after = Text(doc->currentContents);
  if (after.compare(0, before.size(), before) != 0)
    return {result, "<earlier text changed: " + after + ">"};
  return {result, after.substr(before.size())};
}

} // namespace velk::test

#endif
