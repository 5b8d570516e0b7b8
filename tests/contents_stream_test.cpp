// contents_stream_test.cpp - compressed contents streams in written files, read back with
// zlib, qpdf and pdftotext.
#include "support/document_view.h"
#include "support/fault_seams.h"
#include "support/pdf_readers.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

using namespace velk::test;

namespace {

struct Doc {
  VELK_Document *doc = VELK_Init();
  ~Doc() { VELK_Done(doc); }
  operator VELK_Document *() const { return doc; }
};

std::string Write(VELK_Document *doc, const TempDir &dir, const std::string &name) {
  const std::string path = dir.File(name);
  EXPECT_EQ(VELK_WriteFile(doc, path.c_str()), 0);
  return ReadFile(path);
}

const StreamObject *StreamOf(const std::vector<StreamObject> &streams, int number) {
  for (const StreamObject &s : streams)
    if (s.number == number) return &s;
  return nullptr;
}

} // namespace

// Every contents text, from empty to many pages' worth, comes back from zlib byte for
// byte; the block has /Length of the stream, /Filter, and a line feed before endstream.
TEST(ContentsStream, StreamsInflateToTheTexts) {
  TempDir dir;
  Doc doc;
  std::mt19937 random(7);
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "line " + std::to_string(random() % 1000) + " of text\n";
  const std::vector<std::string> texts = {"", "x", "ab", "BT\n(Hello) Tj\nET\n", big};
  std::vector<VELK_DocObject *> contents;
  for (const std::string &text : texts) {
    contents.push_back(VELK_StartPage(doc));
    ASSERT_NE(contents.back(), nullptr);
    if (!text.empty()) {
      ASSERT_EQ(VELK_AppendData(doc, text.c_str()), 0);
    }
  }
  const std::string pdf = Write(doc, dir, "s.pdf");
  const std::vector<StreamObject> streams = FindStreams(pdf);
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const StreamObject *s = StreamOf(streams, contents[i]->number);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->dictionary,
              "<<\n/Length " + std::to_string(s->data.size()) + " /Filter /FlateDecode\n>>\n");
    ASSERT_GE(s->data.size(), 8u);
    EXPECT_EQ(s->data.substr(0, 2), "\x78\x9c");
    std::string inflated;
    EXPECT_TRUE(ZlibInflate(s->data, &inflated));
    EXPECT_EQ(inflated, texts[i]);
    size_t end = pdf.find(s->data) + s->data.size();
    EXPECT_EQ(pdf.compare(end, 19, "\nendstream\nendobj\n\n"), 0);
  }
  // An empty page gets the shortest complete stream.
  EXPECT_EQ(StreamOf(streams, contents[0]->number)->data,
            std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
  EXPECT_LT(StreamOf(streams, contents[4]->number)->data.size(), texts[4].size() / 3);
  std::string report;
  EXPECT_TRUE(QpdfCheck(dir.File("s.pdf"), &report)) << report;
  EXPECT_EQ(CheckXref(pdf), "");
}

// Compression changes only the contents blocks and the offsets after them.
TEST(ContentsStream, OtherBlocksAreTheSameAsPlain) {
  TempDir dir;
  Doc doc;
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitText(doc, "compressed or not", 17), 0);
  ASSERT_EQ(VELK_EndPage(doc), 0);
  const std::string compressed = Write(doc, dir, "c.pdf");
  ASSERT_EQ(VELK_Compress(doc, 0), 0);
  const std::string plain = Write(doc, dir, "p.pdf");
  // Up to the contents object (8) both files are identical.
  const size_t contents = plain.find("8 0 obj\n");
  ASSERT_NE(contents, std::string::npos);
  EXPECT_EQ(compressed.substr(0, contents), plain.substr(0, contents));
  EXPECT_NE(compressed.find("/Filter /FlateDecode"), std::string::npos);
  EXPECT_EQ(plain.find("/Filter"), std::string::npos);
  for (const char *name : {"c.pdf", "p.pdf"}) {
    EXPECT_NE(PdfToText(dir.File(name)).find("compressed or not"), std::string::npos);
    EXPECT_TRUE(QpdfCheck(dir.File(name)));
  }
}

// Contents that do not compress (binary bytes added as raw data) do not fit the stream
// buffer; they are written plain, verbatim, and the file stays valid.
TEST(ContentsStream, IncompressibleTextIsWrittenPlain) {
  TempDir dir;
  for (size_t size : {1000u, 200000u}) {
    SCOPED_TRACE(size);
    Doc doc;
    VELK_DocObject *contents = VELK_StartPage(doc);
    ASSERT_NE(contents, nullptr);
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes(size, ' ');
    for (char &c : bytes) c = static_cast<char>(1 + random() % 255);
    ASSERT_EQ(VELK_AppendData(doc, bytes.c_str()), 0);
    const std::string pdf = Write(doc, dir, "r.pdf");
    const std::vector<StreamObject> streams = FindStreams(pdf);
    const StreamObject *s = StreamOf(streams, contents->number);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->dictionary, "<<\n/Length " + std::to_string(size) + "\n>>\n");
    EXPECT_EQ(s->data, bytes);
    EXPECT_NE(pdf.find(bytes + "endstream\nendobj\n\n"), std::string::npos);
    EXPECT_EQ(CheckXref(pdf), "");
  }
}

// The buffer is taken before the block starts: when it cannot be had, the write fails.
TEST(ContentsStream, NoMemoryForTheBufferFailsTheWrite) {
  TempDir dir;
  Doc doc;
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitText(doc, "abc", 3), 0);
  {
    FailAllocation failing(1);
    EXPECT_EQ(VELK_WriteFile(doc, dir.File("m.pdf").c_str()), -1);
  }
  EXPECT_EQ(VELK_WriteFile(doc, dir.File("m.pdf").c_str()), 0);
  EXPECT_TRUE(QpdfCheck(dir.File("m.pdf")));
}
