// readability_probe_test.cpp - the handle check rejects, without faulting, every pointer
// that is not a live document, and every function then fails at once, changing nothing.
#include "document/document.h"
#include "support/document_view.h"
#include "support/open_document.h"
#include "support/pdf_readers.h"
#include "velk.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using namespace velk::test;

namespace {

size_t PageSize() {
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Every function that takes a handle, with its outcome spelled out: "null" or "object"
// for pointer results, the number for integer results, "none" for VELK_Done.
struct HandleCall {
  const char *name;
  std::function<std::string(VELK_Document *, const std::string &path)> call;
  const char *rejected;
};

std::string Pointer(const void *p) {
  return p ? "object" : "null";
}

const HandleCall kCalls[] = {
    {"Done", [](VELK_Document *d, const std::string &) { return VELK_Done(d), "none"; }, "none"},
    {"NewObject",
     [](VELK_Document *d, const std::string &) { return Pointer(VELK_NewObject(d, OBJ_INFO)); },
     "null"},
    {"AppendData",
     [](VELK_Document *d, const std::string &) { return std::to_string(VELK_AppendData(d, "x")); },
     "-1"},
    {"Compress",
     [](VELK_Document *d, const std::string &) { return std::to_string(VELK_Compress(d, 0)); },
     "-1"},
    {"StartPage", [](VELK_Document *d, const std::string &) { return Pointer(VELK_StartPage(d)); },
     "null"},
    {"EndPage",
     [](VELK_Document *d, const std::string &) { return std::to_string(VELK_EndPage(d)); }, "-1"},
    {"SetFont",
     [](VELK_Document *d, const std::string &) { return std::to_string(VELK_SetFont(d, 1, 9)); },
     "-1"},
    {"SetFontAngle",
     [](VELK_Document *d, const std::string &) { return std::to_string(VELK_SetFontAngle(d, 9)); },
     "-1"},
    {"NewLine",
     [](VELK_Document *d, const std::string &) { return std::to_string(VELK_NewLine(d)); }, "-1"},
    {"EmitText",
     [](VELK_Document *d, const std::string &) { return std::to_string(VELK_EmitText(d, "x", 1)); },
     "-1"},
    {"EmitTextBox",
     [](VELK_Document *d, const std::string &) {
       return std::to_string(VELK_EmitTextBox(d, 1, 1, "x"));
     },
     "-1"},
    {"EmitTextBoxEmpty",
     [](VELK_Document *d, const std::string &) {
       return std::to_string(VELK_EmitTextBox(d, 1, 1, ""));
     },
     "-1"},
    {"EmitColor",
     [](VELK_Document *d, const std::string &) { return std::to_string(VELK_EmitColor(d, 3)); },
     "-1"},
    {"EmitColorRGB",
     [](VELK_Document *d, const std::string &) {
       return std::to_string(VELK_EmitColorRGB(d, 1, 2, 3));
     },
     "-1"},
    {"EmitStrokeColorRGB",
     [](VELK_Document *d, const std::string &) {
       return std::to_string(VELK_EmitStrokeColorRGB(d, 1, 2, 3));
     },
     "-1"},
    {"EmitMoveTo",
     [](VELK_Document *d, const std::string &) { return std::to_string(VELK_EmitMoveTo(d, 1, 2)); },
     "-1"},
    {"EmitLineTo",
     [](VELK_Document *d, const std::string &) { return std::to_string(VELK_EmitLineTo(d, 1, 2)); },
     "-1"},
    {"EmitLineEnd",
     [](VELK_Document *d, const std::string &) { return std::to_string(VELK_EmitLineEnd(d)); },
     "-1"},
    {"EmitRect",
     [](VELK_Document *d, const std::string &) {
       return std::to_string(VELK_EmitRect(d, 1, 2, 3, 4));
     },
     "-1"},
    {"EmitCircle",
     [](VELK_Document *d, const std::string &) {
       return std::to_string(VELK_EmitCircle(d, 1, 2, 3));
     },
     "-1"},
    {"EmitCurveTo",
     [](VELK_Document *d, const std::string &) {
       return std::to_string(VELK_EmitCurveTo(d, 1, 2, 3, 4, 5, 6));
     },
     "-1"},
    {"EmitLineWidth",
     [](VELK_Document *d, const std::string &) { return std::to_string(VELK_EmitLineWidth(d, 2)); },
     "-1"},
    {"WriteFile",
     [](VELK_Document *d, const std::string &path) {
       return std::to_string(VELK_WriteFile(d, path.c_str()));
     },
     "-1"},
};

// A live document, with a page and an open text object, beside the pointer under test.
class RejectedHandle : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(VELK_StartPage(doc), nullptr);
    ASSERT_EQ(VELK_EmitText(doc, "live", 4), 0);
  }

  // Calls every function with the pointer: each gives its failure value, writes no file,
  // and the live document is left exactly as it was.
  void ExpectRejectedEverywhere(VELK_Document *handle) {
    Snapshot before = Snapshot::Of(doc);
    TempDir dir;
    const std::string path = dir.File("never.pdf");
    for (const HandleCall &c : kCalls) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.call(handle, path), c.rejected);
      EXPECT_NE(access(path.c_str(), F_OK), 0) << "a file was written";
    }
    EXPECT_TRUE(Snapshot::Of(doc) == before);
    // The live document still works.
    EXPECT_EQ(VELK_EmitText(doc, "!", 1), 0);
  }

  OpenDocument doc;
};

TEST_F(RejectedHandle, Null) {
  ExpectRejectedEverywhere(nullptr);
}

TEST_F(RejectedHandle, LowAddress) {
  ExpectRejectedEverywhere(reinterpret_cast<VELK_Document *>(uintptr_t{16}));
}

TEST_F(RejectedHandle, ObjectPointers) {
  for (VELK_DocObject *o : Chain(doc)) {
    SCOPED_TRACE(o->number);
    ExpectRejectedEverywhere(reinterpret_cast<VELK_Document *>(o));
  }
}

// A byte-for-byte copy of a live record: its first field names the original.
TEST_F(RejectedHandle, CopyOfTheRecord) {
  alignas(VELK_Document) unsigned char copy[sizeof(VELK_Document)];
  std::memcpy(copy, static_cast<VELK_Document *>(doc), sizeof copy);
  unsigned char saved[sizeof copy];
  std::memcpy(saved, copy, sizeof copy);
  ExpectRejectedEverywhere(reinterpret_cast<VELK_Document *>(copy));
  EXPECT_EQ(std::memcmp(copy, saved, sizeof copy), 0);
}

// A page that was mapped and then given back.
TEST_F(RejectedHandle, UnmappedPage) {
  void *page =
      mmap(nullptr, PageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  ASSERT_EQ(munmap(page, PageSize()), 0);
  ExpectRejectedEverywhere(reinterpret_cast<VELK_Document *>(static_cast<char *>(page) + 64));
}

// A page that holds a record naming itself, but that may not be read.
TEST_F(RejectedHandle, UnreadablePage) {
  void *page =
      mmap(nullptr, PageSize(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  *static_cast<void **>(page) = page;
  ASSERT_EQ(mprotect(page, PageSize(), PROT_NONE), 0);
  ExpectRejectedEverywhere(static_cast<VELK_Document *>(page));
  EXPECT_EQ(munmap(page, PageSize()), 0);
}

// The first field begins 4 bytes before the end of a mapping; its first 4 bytes are
// readable and hold the low half of the pointer itself, so only a probe of the whole
// pointer-sized field tells that the record cannot be read.
TEST_F(RejectedHandle, FieldCrossingTheEndOfAMapping) {
  const size_t size = PageSize();
  char *pages = static_cast<char *>(
      mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(static_cast<void *>(pages), MAP_FAILED);
  ASSERT_EQ(munmap(pages + size, size), 0);
  char *handle = pages + size - 4;
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  std::memcpy(handle, &value, 4); // little-endian: the low half comes first
  ExpectRejectedEverywhere(reinterpret_cast<VELK_Document *>(handle));
  EXPECT_EQ(std::memcmp(handle, &value, 4), 0);
  EXPECT_EQ(munmap(pages, size), 0);
}

TEST(ReadabilityProbe, ReadsWhatIsMappedAndRefusesWhatIsNot) {
  const size_t size = PageSize();
  char *pages = static_cast<char *>(
      mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(static_cast<void *>(pages), MAP_FAILED);
  ASSERT_EQ(munmap(pages + size, size), 0);
  std::memcpy(pages + size - 8, "ABCDEFGH", 8);
  char copy[8] = {};
  EXPECT_TRUE(velk::document::ProbeReadable(pages + size - 8, copy, 8));
  EXPECT_EQ(std::memcmp(copy, "ABCDEFGH", 8), 0);
  EXPECT_TRUE(velk::document::ProbeReadable(pages + size - 4, copy, 4));
  EXPECT_FALSE(velk::document::ProbeReadable(pages + size - 4, copy, 8));
  EXPECT_FALSE(velk::document::ProbeReadable(pages + size, copy, 1));
  EXPECT_FALSE(velk::document::ProbeReadable(nullptr, copy, 8));
  EXPECT_EQ(munmap(pages, size), 0);
}

// A caller's own record that names itself passes the check; once its memory is gone, the
// same pointer must be probed again rather than read.
TEST(HandleCheck, ARecordThatWentAwayIsProbedAgain) {
  const size_t size = PageSize();
  void *page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  *static_cast<void **>(page) = page;
  // Accepted, and refused for want of a page: the zeroed record has no current contents.
  EXPECT_EQ(VELK_SetFont(static_cast<VELK_Document *>(page), 1, 9), -2);
  ASSERT_EQ(munmap(page, size), 0);
  EXPECT_EQ(VELK_SetFont(static_cast<VELK_Document *>(page), 1, 9), -1);
  EXPECT_FALSE(velk::document::CheckHandle(static_cast<VELK_Document *>(page)));
}

TEST(HandleCheck, AcceptsOnlyLiveRecordsNamingThemselves) {
  OpenDocument a, b;
  EXPECT_TRUE(velk::document::CheckHandle(a));
  EXPECT_TRUE(velk::document::CheckHandle(b));
  EXPECT_TRUE(velk::document::CheckHandle(a)); // alternating between two documents
  alignas(VELK_Document) unsigned char copy[sizeof(VELK_Document)];
  std::memcpy(copy, static_cast<VELK_Document *>(a), sizeof copy);
  EXPECT_FALSE(velk::document::CheckHandle(reinterpret_cast<VELK_Document *>(copy)));
  // A record that names itself passes, wherever it lives.
  VELK_Document *self = reinterpret_cast<VELK_Document *>(copy);
  std::memcpy(copy, &self, sizeof self);
  EXPECT_TRUE(velk::document::CheckHandle(self));
  EXPECT_FALSE(velk::document::CheckHandle(nullptr));
}

} // namespace
