// document_view.h - reads a document's record and chain in tests.
#ifndef VELK_TESTS_DOCUMENT_VIEW_H
#define VELK_TESTS_DOCUMENT_VIEW_H

#include "document/document.h"

#include <string>
#include <vector>

namespace velk::test {

inline const velk::document::Document &Record(VELK_Document *doc) {
  return *doc;
}

// The chain as a list of object pointers, head first.
inline std::vector<VELK_DocObject *> Chain(VELK_Document *doc) {
  std::vector<VELK_DocObject *> objects;
  for (VELK_DocObject *o = doc->firstObject; o; o = o->next) objects.push_back(o);
  return objects;
}

// The text of an object, "" when absent (use HasText to tell the two apart).
inline std::string Text(const VELK_DocObject *o) {
  return o && o->text ? o->text : "";
}

} // namespace velk::test

#endif
