// contents_stream_test.cpp - compressed contents streams in written files, read back with
// zlib, qpdf and pdftotext.
#include "flate/zlib_stream.h"
#include "support/document_view.h"
#include "support/fault_seams.h"
#include "support/pdf_readers.h"
#include "writer/pdf_writer.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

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

// Bytes 1 to 255 (a contents text cannot hold a NUL) from a fixed seed, or only those
// from low up.
std::string RandomBytes(size_t size, unsigned seed, int low = 1) {
  std::mt19937 random(seed);
  std::string bytes(size, ' ');
  for (char &c : bytes) c = static_cast<char>(low + random() % (256 - low));
  return bytes;
}

// Standard error goes to a file while this lives; Text() ends that and returns what was
// written.
class CapturedStderr {
public:
  CapturedStderr() : path_(dir_.File("stderr")) {
    std::fflush(stderr);
    saved_ = dup(2);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~CapturedStderr() { Restore(); }
  std::string Text() {
    Restore();
    return ReadFile(path_);
  }

private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  TempDir dir_;
  std::string path_;
  int saved_ = -1;
};

// Pages of contents that do not compress or barely do, as raw data: texts that take one
// stored block, many blocks whose start has slid out of the window (texts over 64 KiB),
// only bytes whose fixed codes take 9 bits, a random piece repeated within the window,
// lines of random comments (which readers accept as contents), and a mix of these beside
// a page of ordinary text.
struct QuietCase {
  const char *name;
  std::vector<std::string> pages;
  // CRC-32 and length of the file as written when the encoder was given only 10 bytes
  // more than the text (and reported its overflows on standard error).
  uint32_t crc;
  size_t length;
};

std::vector<QuietCase> QuietCases() {
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "line " + std::to_string(i * 7919 % 1000) + " of text\n";
  std::string comments;
  for (int i = 0; i < 2000; ++i) {
    std::string line = RandomBytes(78, 100 + i);
    for (char &c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    comments += "%" + line + "\n";
  }
  std::string repeats;
  for (int i = 0; i < 15; ++i) repeats += RandomBytes(20000, 5);
  return {
      {"one stored block", {RandomBytes(1000, 1)}, 0x5BAEB40E, 1839},
      {"just over 64 KiB", {RandomBytes(65537, 2)}, 0x32A71041, 66378},
      {"300 000 bytes", {RandomBytes(300000, 3)}, 0x76245BB1, 300843},
      {"high bytes only", {RandomBytes(100000, 4, 144)}, 0x0C30C079, 86672},
      {"repeats within the window", {repeats}, 0x3D48E10C, 23317},
      {"comment lines", {comments}, 0x97642CB3, 160431},
      {"mixed pages",
       {lines, RandomBytes(200000, 6), "", RandomBytes(70000, 7)},
       0x9B7A29F7,
       274486},
  };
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

// A write whose contents do not compress prints nothing and gives the same file as
// before, byte for byte: each such page is written plain, the others compressed.
TEST(ContentsStream, IncompressibleContentsPrintNothing) {
  TempDir dir;
  for (const QuietCase &c : QuietCases()) {
    SCOPED_TRACE(c.name);
    CapturedStderr captured;
    Doc doc;
    std::vector<int> numbers;
    for (const std::string &page : c.pages) {
      VELK_DocObject *contents = VELK_StartPage(doc);
      ASSERT_NE(contents, nullptr);
      numbers.push_back(contents->number);
      if (!page.empty()) {
        ASSERT_EQ(VELK_AppendData(doc, page.c_str()), 0);
      }
    }
    const std::string pdf = Write(doc, dir, "quiet.pdf");
    EXPECT_EQ(captured.Text(), "");
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef *>(pdf.data()), pdf.size()), c.crc);
    EXPECT_EQ(pdf.size(), c.length);
    const std::vector<StreamObject> streams = FindStreams(pdf);
    for (size_t i = 0; i < c.pages.size(); ++i) {
      const StreamObject *s = StreamOf(streams, numbers[i]);
      ASSERT_NE(s, nullptr);
      std::string text = s->data;
      if (s->dictionary.find("/FlateDecode") != std::string::npos) {
        EXPECT_LE(s->data.size(), c.pages[i].size() + 10);
        EXPECT_TRUE(ZlibInflate(s->data, &text));
      }
      EXPECT_EQ(text, c.pages[i]) << "page " << i;
    }
    EXPECT_EQ(CheckXref(pdf), "");
  }
}

// The encoder's work area holds every stream it makes, so it never reports: empty and
// tiny texts, random bytes of one stored block and of many blocks that slid out of the
// window, and bytes whose fixed codes are the longest.
TEST(ContentsStream, WorkAreaHoldsEveryStream) {
  std::vector<std::string> texts = {"",
                                    "x",
                                    "ab",
                                    RandomBytes(100, 11),
                                    RandomBytes(65536, 12),
                                    RandomBytes(65537, 13),
                                    RandomBytes(300000, 14),
                                    RandomBytes(200000, 15, 144),
                                    RandomBytes(200000, 16, 250)};
  for (const std::string &text : texts) {
    SCOPED_TRACE(text.size());
    const uint32_t n = static_cast<uint32_t>(text.size());
    const uint32_t area = velk::flate::CompressionAreaSize(n);
    std::vector<uint8_t> target(area);
    CapturedStderr captured;
    const int32_t length = velk::flate::CompressToZlib(
        target.data(), area, reinterpret_cast<const uint8_t *>(text.data()), n);
    EXPECT_EQ(captured.Text(), "");
    ASSERT_GT(length, 0);
    ASSERT_LE(static_cast<uint32_t>(length), area);
    std::string inflated;
    EXPECT_TRUE(
        ZlibInflate(std::string(reinterpret_cast<char *>(target.data()), length), &inflated));
    EXPECT_EQ(inflated, text);
  }
}

// The library prints nothing, so what standard error is does not matter: closed (the
// output file then takes descriptor 2) or a pipe without a reader (where a message would
// raise SIGPIPE), a child writes the same file as a write with standard error open.
TEST(ContentsStream, StandardErrorClosedOrBrokenDoesNotMatter) {
  TempDir dir;
  Doc doc;
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitText(doc, "an ordinary page", 16), 0);
  ASSERT_EQ(VELK_EndPage(doc), 0);
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_AppendData(doc, RandomBytes(200000, 21).c_str()), 0);
  const std::string expected = Write(doc, dir, "expected.pdf");
  ASSERT_EQ(CheckXref(expected), "");

  for (const char *how : {"closed", "broken pipe"}) {
    SCOPED_TRACE(how);
    const std::string path = dir.File(std::string(how) + ".pdf");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int ends[2];
      if (std::strcmp(how, "closed") == 0) {
        close(2);
      } else if (pipe(ends) != 0 || dup2(ends[1], 2) < 0) {
        _exit(2);
      } else {
        close(ends[0]);
        close(ends[1]);
        signal(SIGPIPE, SIG_DFL);
      }
      _exit(VELK_WriteFile(doc, path.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Difference(ReadFile(path), expected), "");
  }
  EXPECT_NE(PdfToText(dir.File("closed.pdf"), 1).find("an ordinary page"), std::string::npos);
}
