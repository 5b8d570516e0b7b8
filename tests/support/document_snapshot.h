// document_snapshot.h - the one snapshot of a document that tests and fuzz targets compare
// before and after a call that must leave the document alone.
#ifndef VELK_TESTS_DOCUMENT_SNAPSHOT_H
#define VELK_TESTS_DOCUMENT_SNAPSHOT_H

#include "support/document_view.h"

#include <sstream>
#include <string>
#include <vector>

namespace velk::test {

// Everything that a call must leave alone when it fails early: the record's bytes and
// every object's fields and text.
struct Snapshot {
  std::vector<unsigned char> record;
  struct Object {
    VELK_DocObject fields;
    bool hasText;
    std::string text;
  };
  std::vector<Object> objects;

  static Snapshot Of(VELK_Document *doc) {
    Snapshot s;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(doc);
    s.record.assign(bytes, bytes + sizeof(VELK_Document));
    for (VELK_DocObject *o : Chain(doc)) s.objects.push_back({*o, o->text != nullptr, Text(o)});
    return s;
  }
  // The fields and texts, one object a line, for a readable report of a difference.
  std::string Describe() const {
    std::ostringstream out;
    for (const Object &o : objects) {
      out << "#" << o.fields.number << " kind " << o.fields.kind << " at " << o.fields.fileOffset
          << " column " << o.fields.column << " palette " << o.fields.paletteIndex;
      if (o.hasText) out << " text[" << o.text.size() << "] \"" << o.text << "\"";
      out << "\n";
    }
    return out.str();
  }
  bool operator==(const Snapshot &other) const {
    if (record != other.record || objects.size() != other.objects.size()) return false;
    for (size_t i = 0; i < objects.size(); ++i) {
      const Object &a = objects[i], &b = other.objects[i];
      const VELK_DocObject &f = a.fields, &g = b.fields;
      if (f.next != g.next || f.kind != g.kind || f.number != g.number ||
          f.fileOffset != g.fileOffset || f.text != g.text || f.column != g.column ||
          f.paletteIndex != g.paletteIndex || a.hasText != b.hasText || a.text != b.text)
        return false;
    }
    return true;
  }
};

} // namespace velk::test

#endif
