// pdf_writer_test.cpp - the file layout, byte for byte, and the writer's failure paths.
#include "document/document.h"
#include "support/document_view.h"
#include "support/fault_seams.h"
#include "support/pdf_readers.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace velk::test;

namespace {

std::string Padded(long value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%010ld", value);
  return buffer;
}

std::string InfoText() {
  return std::string("/Producer (VELKLib - ") + velk::document::kProducerAddress + ")\n";
}

// A document in a unique_ptr-like holder, released at the end of the test.
struct Doc {
  VELK_Document *doc = VELK_Init();
  ~Doc() { VELK_Done(doc); }
  operator VELK_Document *() const { return doc; }
};

// True when the file holds text at offset.
bool At(const std::string &pdf, long offset, const std::string &text) {
  return offset >= 0 && pdf.compare(static_cast<size_t>(offset), text.size(), text) == 0;
}

// Offsets of every object, to compare before and after a failed write.
std::vector<int32_t> Offsets(VELK_Document *doc) {
  std::vector<int32_t> offsets;
  for (VELK_DocObject *o : Chain(doc)) offsets.push_back(o->fileOffset);
  return offsets;
}

// Everything read from a descriptor until its end, gathered on a thread of its own so
// that a writer on the other end never waits for room in the pipe.
class Drain {
public:
  explicit Drain(int fd) : thread_([this, fd] { Read(fd); }) {}
  // Opens path for reading on the thread (opening a FIFO waits for its writer).
  explicit Drain(const std::string &path)
      : thread_([this, path] { Read(open(path.c_str(), O_RDONLY)); }) {}
  std::string Bytes() {
    if (thread_.joinable()) thread_.join();
    return bytes_;
  }

private:
  void Read(int fd) {
    char buffer[4096];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0) bytes_.append(buffer, n);
    if (fd >= 0) close(fd);
  }
  std::string bytes_;
  std::thread thread_;
};

// A document of many pages whose file, plain, is several times the stream's 64 KiB
// buffer, so that a pipe fills up and is written in many pieces.
void FillPages(VELK_Document *doc) {
  for (int page = 0; page < 40; ++page) {
    ASSERT_NE(VELK_StartPage(doc), nullptr);
    for (int line = 0; line < 64; ++line) {
      std::string text = "page " + std::to_string(page) + " line " + std::to_string(line) + ":";
      for (int i = 0; i < 8; ++i) text += " " + std::to_string(line * 7919 % (i + 13) * 1013);
      ASSERT_EQ(VELK_EmitText(doc, text.c_str(), static_cast<uint32_t>(text.size())), 0);
      ASSERT_EQ(VELK_NewLine(doc), 0);
    }
    ASSERT_EQ(VELK_EmitCircle(doc, 300, 400, 100 + page), 0);
  }
}

} // namespace

// The worked example: one page holding only a line break, compression off.
TEST(PdfWriter, WorkedExampleByteForByte) {
  TempDir dir;
  Doc doc;
  ASSERT_EQ(VELK_Compress(doc, 0), 0);
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_NewLine(doc), 0);
  ASSERT_EQ(VELK_EndPage(doc), 0);
  ASSERT_EQ(VELK_WriteFile(doc, dir.File("w.pdf").c_str()), 0);

  const std::string info = InfoText();
  const long P = static_cast<long>(info.size());
  std::string expected = "%PDF-1.4\n\n"
                         "1 0 obj\n<<\n/Type /Catalog /Outlines 2 0 R /Pages 3 0 R\n>>\nendobj\n\n"
                         "2 0 obj\n<<\n/Type /Outlines /Count 0\n>>\nendobj\n\n"
                         "3 0 obj\n<<\n/Type /Pages /Kids [\n7 0 R\n] /Count 1\n>>\nendobj\n\n"
                         "4 0 obj\n[/PDF /Text]\nendobj\n\n"
                         "5 0 obj\n<<\n/Type /Font /Subtype /Type1 /Name /F1 /BaseFont /Courier "
                         "/Encoding /WinAnsiEncoding\n>>\nendobj\n\n"
                         "6 0 obj\n<<\n" +
                         info +
                         ">>\nendobj\n\n"
                         "7 0 obj\n<<\n/Type /Page /Parent 3 0 R /MediaBox [0 0 594 840] "
                         "/Contents 8 0 R\n/Resources << /ProcSet 4 0 R /Font << /F1 5 0 R >> "
                         ">>\n>>\nendobj\n\n"
                         "8 0 obj\n<<\n/Length 48\n>>\nstream\n"
                         "BT\n1 0 0 1 50 760 Tm\n/F1 12 Tf\n0 -12.0 TD\nT*\nET\n"
                         "endstream\nendobj\n\n"
                         "xref 0 9\n0000000000 65535 f \n"
                         "0000000010 00000 n \n0000000076 00000 n \n0000000123 00000 n \n"
                         "0000000183 00000 n \n0000000212 00000 n \n0000000318 00000 n \n" +
                         Padded(340 + P) + " 00000 n \n" + Padded(482 + P) +
                         " 00000 n \n"
                         "\ntrailer\n<<\n/Size 9 /Root 1 0 R /Info 6 0 R\n>>\nstartxref\n" +
                         std::to_string(580 + P) + "\n%%EOF\n";
  const std::string written = ReadFile(dir.File("w.pdf"));
  EXPECT_EQ(written, expected);
  // The offsets the table names, stored in the records.
  const std::vector<int32_t> offsets = {
      10, 76, 123, 183, 212, 318, int32_t(340 + P), int32_t(482 + P)};
  EXPECT_EQ(Offsets(doc), offsets);
  EXPECT_TRUE(At(written, 580 + P, "xref 0 9\n"));
  std::string report;
  EXPECT_TRUE(QpdfCheck(dir.File("w.pdf"), &report)) << report;
}

TEST(PdfWriter, DocumentWithoutPages) {
  TempDir dir;
  Doc doc;
  ASSERT_EQ(VELK_WriteFile(doc, dir.File("e.pdf").c_str()), 0);
  const std::string pdf = ReadFile(dir.File("e.pdf"));
  EXPECT_NE(pdf.find("/Type /Pages /Kids [\n] /Count 0\n"), std::string::npos);
  EXPECT_NE(pdf.find("xref 0 7\n"), std::string::npos);
  EXPECT_EQ(CheckXref(pdf), "");
}

TEST(PdfWriter, PlainContentsBlocks) {
  TempDir dir;
  Doc doc;
  ASSERT_EQ(VELK_Compress(doc, 0), 0);
  ASSERT_NE(VELK_StartPage(doc), nullptr); // nothing drawn: no text at all
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitRect(doc, 1, 2, 3, 4), 0); // ends in a blank, no line feed
  ASSERT_EQ(VELK_WriteFile(doc, dir.File("p.pdf").c_str()), 0);
  const std::string pdf = ReadFile(dir.File("p.pdf"));
  EXPECT_NE(pdf.find("8 0 obj\n<<\n/Length 0\n>>\nstream\nendstream\nendobj\n\n"),
            std::string::npos);
  EXPECT_NE(pdf.find("10 0 obj\n<<\n/Length 14\n>>\nstream\n\n1 2 3 4 re S endstream\n"),
            std::string::npos);
  std::string report;
  EXPECT_TRUE(QpdfCheck(dir.File("p.pdf"), &report)) << report;
}

// Objects made by the caller: kinds without a block keep their number and entry; extra
// procedure sets, fonts and information objects without text; a second page tree.
TEST(PdfWriter, CallerMadeObjects) {
  TempDir dir;
  Doc doc;
  ASSERT_EQ(VELK_Compress(doc, 0), 0);
  VELK_DocObject *zero = VELK_NewObject(doc, 0);    // 7
  VELK_DocObject *procset = VELK_NewObject(doc, 6); // 8
  VELK_DocObject *font = VELK_NewObject(doc, 7);    // 9
  VELK_DocObject *pages2 = VELK_NewObject(doc, 3);  // 10
  ASSERT_NE(VELK_StartPage(doc), nullptr);          // 11, 12
  VELK_DocObject *last = VELK_NewObject(doc, 42);   // 13
  ASSERT_TRUE(zero && procset && font && pages2 && last);
  ASSERT_EQ(VELK_WriteFile(doc, dir.File("c.pdf").c_str()), 0);
  const std::string pdf = ReadFile(dir.File("c.pdf"));

  EXPECT_EQ(zero->fileOffset, procset->fileOffset); // nothing written for kind 0
  EXPECT_TRUE(At(pdf, procset->fileOffset, "8 0 obj\nendobj\n\n9 "));
  EXPECT_TRUE(At(pdf, font->fileOffset, "9 0 obj\n<<\n>>\nendobj\n\n"));
  EXPECT_TRUE(At(pdf, pages2->fileOffset,
                 "10 0 obj\n<<\n/Type /Pages /Kids [\n11 0 R\n] /Count 1\n>>\nendobj"));
  EXPECT_NE(pdf.find("/Type /Page /Parent 3 0 R"), std::string::npos);
  // The last object, of kind 42, points where the table begins.
  EXPECT_TRUE(At(pdf, last->fileOffset, "xref 0 "));
  EXPECT_NE(pdf.find("xref 0 14\n"), std::string::npos);
  EXPECT_EQ(CheckXref(pdf, {7, 13}), "");
  // Readers see the entries of kinds 0 and 42 pointing at other objects; qpdf repairs
  // that, so it is not asked here.
}

// A page object without a contents stream after it is written as a blank page.
TEST(PdfWriter, PageWithoutContentsIsBlank) {
  TempDir dir;
  Doc doc;
  ASSERT_EQ(VELK_Compress(doc, 0), 0);
  VELK_DocObject *page = VELK_NewObject(doc, OBJ_PAGE);     // 7, followed by a page
  ASSERT_NE(VELK_StartPage(doc), nullptr);                  // 8, 9
  VELK_DocObject *lastPage = VELK_NewObject(doc, OBJ_PAGE); // 10, the last object
  ASSERT_TRUE(page && lastPage);
  ASSERT_EQ(VELK_WriteFile(doc, dir.File("b.pdf").c_str()), 0);
  const std::string pdf = ReadFile(dir.File("b.pdf"));
  const std::string blank = "<<\n/Type /Page /Parent 3 0 R /MediaBox [0 0 594 840]\n/Resources";
  EXPECT_TRUE(At(pdf, page->fileOffset + 8, blank));
  EXPECT_TRUE(At(pdf, lastPage->fileOffset + 9, blank));
  EXPECT_NE(pdf.find("/MediaBox [0 0 594 840] /Contents 9 0 R\n"), std::string::npos);
  EXPECT_NE(pdf.find("/Kids [\n7 0 R\n8 0 R\n10 0 R\n] /Count 3\n"), std::string::npos);
  std::string report;
  EXPECT_TRUE(QpdfCheck(dir.File("b.pdf"), &report)) << report;
  EXPECT_EQ(PageCount(dir.File("b.pdf")), 3);
}

TEST(PdfWriter, OpenTextObjectIsWrittenAsItStands) {
  TempDir dir;
  Doc doc;
  ASSERT_EQ(VELK_Compress(doc, 0), 0);
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitText(doc, "x", 1), 0); // no VELK_EndPage
  ASSERT_EQ(VELK_WriteFile(doc, dir.File("o.pdf").c_str()), 0);
  EXPECT_NE(ReadFile(dir.File("o.pdf")).find("(x) Tj\nendstream"), std::string::npos);
}

TEST(PdfWriter, RewritingGivesTheSameFileAndTheDocumentStaysUsable) {
  TempDir dir;
  Doc doc;
  ASSERT_EQ(VELK_Compress(doc, 0), 0);
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitText(doc, "one", 3), 0);
  ASSERT_EQ(VELK_WriteFile(doc, dir.File("1.pdf").c_str()), 0);
  ASSERT_EQ(VELK_WriteFile(doc, dir.File("2.pdf").c_str()), 0);
  EXPECT_EQ(ReadFile(dir.File("1.pdf")), ReadFile(dir.File("2.pdf")));
  ASSERT_EQ(VELK_EndPage(doc), 0);
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitText(doc, "two", 3), 0);
  ASSERT_EQ(VELK_EndPage(doc), 0);
  ASSERT_EQ(VELK_WriteFile(doc, dir.File("1.pdf").c_str()), 0);
  EXPECT_EQ(PageCount(dir.File("1.pdf")), 2);
  EXPECT_NE(PdfToText(dir.File("1.pdf"), 2).find("two"), std::string::npos);
}

TEST(PdfWriter, UnwritablePathsAndRejectedHandles) {
  TempDir dir;
  Doc doc;
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  ASSERT_EQ(VELK_EmitText(doc, "x", 1), 0);
  const int descriptors = OpenDescriptors();
  struct Case {
    const char *name;
    std::string path;
  } cases[] = {
      {"full device", "/dev/full"},
      {"missing folder", dir.File("missing/x.pdf")},
      {"a folder", dir.Path()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VELK_WriteFile(doc, c.path.c_str()), -1);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
  EXPECT_EQ(VELK_WriteFile(doc, nullptr), -1);
  EXPECT_EQ(VELK_WriteFile(nullptr, dir.File("n.pdf").c_str()), -1);
  VELK_DocObject *object = VELK_FindObject(doc.doc->firstObject, OBJ_INFO);
  EXPECT_EQ(VELK_WriteFile(reinterpret_cast<VELK_Document *>(object), dir.File("n.pdf").c_str()),
            -1);
  struct stat st;
  EXPECT_NE(stat(dir.File("n.pdf").c_str(), &st), 0) << "no file for a rejected handle";
  EXPECT_EQ(VELK_WriteFile(doc, dir.File("good.pdf").c_str()), 0);
}

// A failure at each write in turn: -1, the file closed, the document unchanged but for
// its offsets, and a later write to a good path gives the same file as a clean write.
TEST(PdfWriter, FailureAtEveryWrite) {
  TempDir dir;
  for (int compress : {0, 1}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    Doc doc;
    ASSERT_EQ(VELK_Compress(doc, compress), compress);
    for (int page = 0; page < 2; ++page) {
      ASSERT_NE(VELK_StartPage(doc), nullptr);
      ASSERT_EQ(VELK_EmitText(doc, "page text", 9), 0);
      ASSERT_EQ(VELK_EmitCircle(doc, 200, 200, 50), 0);
    }
    VELK_NewObject(doc, 42);
    const std::string good = dir.File("good.pdf");
    uint64_t writes;
    {
      FailWrite counting(0);
      ASSERT_EQ(VELK_WriteFile(doc, good.c_str()), 0);
      writes = counting.Writes();
    }
    const std::string clean = ReadFile(good);
    std::vector<std::string> texts;
    for (VELK_DocObject *o : Chain(doc)) texts.push_back(Text(o));
    const int descriptors = OpenDescriptors();
    ASSERT_GT(writes, 20u);
    for (uint64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE(n);
      {
        FailWrite failing(n);
        EXPECT_EQ(VELK_WriteFile(doc, dir.File("bad.pdf").c_str()), -1);
      }
      EXPECT_EQ(OpenDescriptors(), descriptors);
      std::vector<std::string> after;
      for (VELK_DocObject *o : Chain(doc)) after.push_back(Text(o));
      EXPECT_EQ(after, texts);
      EXPECT_EQ(doc.doc->mode, MODE_IDLE);
    }
    ASSERT_EQ(VELK_WriteFile(doc, dir.File("again.pdf").c_str()), 0);
    EXPECT_EQ(ReadFile(dir.File("again.pdf")), clean);
  }
}

// Offsets that no longer fit a signed 32-bit value fail the write instead of corrupting
// the table: a biased stream position puts the table, then the last object, past 2^31-1.
TEST(PdfWriter, OffsetsBeyondTwoGigabytesFail) {
  TempDir dir;
  Doc doc;
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  const std::string path = dir.File("big.pdf");
  ASSERT_EQ(VELK_WriteFile(doc, path.c_str()), 0);
  const std::string pdf = ReadFile(path);
  const long xref = std::strtol(pdf.c_str() + pdf.rfind("startxref\n") + 10, nullptr, 10);
  const long lastObject = Chain(doc).back()->fileOffset;

  struct Case {
    const char *name;
    int64_t bias;
    int expected;
  } cases[] = {
      {"table ends at the limit", INT32_MAX - xref, 0},
      {"table one past the limit", INT32_MAX - xref + 1, -1},
      {"last object one past the limit", INT32_MAX - lastObject + 1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    velk::writer::SetPositionBias(c.bias);
    EXPECT_EQ(VELK_WriteFile(doc, path.c_str()), c.expected);
    velk::writer::SetPositionBias(0);
  }
  EXPECT_EQ(VELK_WriteFile(doc, path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), pdf);
}

// Streams that cannot seek get the same file as a regular one: a FIFO, and /dev/stdout
// when it is a pipe. Offsets are the bytes written before each object, so the table is
// right in both; qpdf reads what came through the pipe.
TEST(PdfWriter, PipesGetTheSameFileAsRegularFiles) {
  TempDir dir;
  for (int compress : {0, 1}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    Doc doc;
    ASSERT_EQ(VELK_Compress(doc, compress), compress);
    FillPages(doc);
    ASSERT_EQ(VELK_WriteFile(doc, dir.File("file.pdf").c_str()), 0);
    const std::string expected = ReadFile(dir.File("file.pdf"));
    const std::vector<int32_t> offsets = Offsets(doc);
    if (compress == 0) {
      ASSERT_GT(expected.size(), 2u << 16);
    }
    ASSERT_EQ(CheckXref(expected), "");

    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Drain fromFifo(fifo);
    EXPECT_EQ(VELK_WriteFile(doc, fifo.c_str()), 0);
    EXPECT_EQ(Difference(fromFifo.Bytes(), expected), "");
    EXPECT_EQ(Offsets(doc), offsets);
    unlink(fifo.c_str());

    // /dev/stdout while this process's standard output is the pipe. (In this process
    // rather than a forked child: a child has none of the pool's workers, and under
    // valgrind would end holding their blocks.)
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::fflush(stdout);
    const int savedStdout = dup(1);
    ASSERT_GE(savedStdout, 0);
    dup2(ends[1], 1);
    close(ends[1]);
    Drain fromStdout(ends[0]);
    const int written = VELK_WriteFile(doc, "/dev/stdout");
    // The pipe's last writing end closes here, and the drain reads to its end.
    dup2(savedStdout, 1);
    close(savedStdout);
    EXPECT_EQ(written, 0);
    const std::string piped = fromStdout.Bytes();
    EXPECT_EQ(Difference(piped, expected), "");
    WriteFile(dir.File("piped.pdf"), piped);
    std::string report;
    EXPECT_TRUE(QpdfCheck(dir.File("piped.pdf"), &report)) << report;
  }
}

// A pipe whose reader has gone: the caller's SIGPIPE disposition decides, as for any
// write. Ignored, the write fails with -1 and leaves no descriptor open; by default the
// signal ends the process.
TEST(PdfWriter, PipeWithoutReaderFollowsTheSigpipeDisposition) {
  Doc doc;
  FillPages(doc);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const std::string path = "/proc/self/fd/" + std::to_string(ends[1]);

  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  const int descriptors = OpenDescriptors();
  EXPECT_EQ(VELK_WriteFile(doc, path.c_str()), -1);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  ASSERT_EQ(sigaction(SIGPIPE, &previous, nullptr), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    _exit(VELK_WriteFile(doc, path.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  close(ends[1]);
}
