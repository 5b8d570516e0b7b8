// handle_registry_test.cpp - the handle check accepts exactly the live documents and
// rejects, without reading through it, every other pointer; every function then fails at
// once, changing nothing.
#include "document/document.h"
#include "support/document_view.h"
#include "support/open_document.h"
#include "support/pdf_readers.h"
#include "velk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
// readable and hold the low half of the pointer itself, so a check that read the field
// would fault on its other half.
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

// A record of the caller's that looks exactly like a live document, itself included.
TEST_F(RejectedHandle, ForgedRecordNamingItself) {
  alignas(VELK_Document) unsigned char forged[sizeof(VELK_Document)];
  std::memcpy(forged, static_cast<VELK_Document *>(doc), sizeof forged);
  VELK_Document *handle = reinterpret_cast<VELK_Document *>(forged);
  std::memcpy(forged, &handle, sizeof handle);
  unsigned char saved[sizeof forged];
  std::memcpy(saved, forged, sizeof forged);
  // VELK_Done among the calls would hand the record to free, which aborts.
  ExpectRejectedEverywhere(handle);
  EXPECT_EQ(std::memcmp(forged, saved, sizeof forged), 0);
}

// The handle of a document that has been released.
TEST_F(RejectedHandle, ReleasedDocument) {
  VELK_Document *gone = VELK_Init();
  ASSERT_NE(gone, nullptr);
  ASSERT_NE(VELK_StartPage(gone), nullptr);
  VELK_Done(gone);
  ExpectRejectedEverywhere(gone);
}

// A caller's own record that names itself, in memory that then goes away: it is never
// read, before or after.
TEST(HandleCheck, ARecordOfTheCallersIsNeverAccepted) {
  const size_t size = PageSize();
  void *page = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  *static_cast<void **>(page) = page;
  EXPECT_EQ(VELK_SetFont(static_cast<VELK_Document *>(page), 1, 9), -1);
  ASSERT_EQ(munmap(page, size), 0);
  EXPECT_EQ(VELK_SetFont(static_cast<VELK_Document *>(page), 1, 9), -1);
  EXPECT_FALSE(velk::document::CheckHandle(static_cast<VELK_Document *>(page)));
}

TEST(HandleCheck, AcceptsOnlyLiveRecords) {
  OpenDocument a, b;
  EXPECT_TRUE(velk::document::CheckHandle(a));
  EXPECT_TRUE(velk::document::CheckHandle(b));
  EXPECT_TRUE(velk::document::CheckHandle(a)); // alternating between two documents
  alignas(VELK_Document) unsigned char copy[sizeof(VELK_Document)];
  std::memcpy(copy, static_cast<VELK_Document *>(a), sizeof copy);
  EXPECT_FALSE(velk::document::CheckHandle(reinterpret_cast<VELK_Document *>(copy)));
  // A record that names itself does not pass unless the library made it.
  VELK_Document *self = reinterpret_cast<VELK_Document *>(copy);
  std::memcpy(copy, &self, sizeof self);
  EXPECT_FALSE(velk::document::CheckHandle(self));
  EXPECT_FALSE(velk::document::CheckHandle(nullptr));
}

// Enough documents that every bucket holds a chain of several; released in a random
// order, each is rejected from then on and every other one still accepted.
TEST(HandleCheck, ManyDocumentsReleasedInAnyOrder) {
  std::vector<VELK_Document *> docs(5000);
  for (VELK_Document *&d : docs) {
    d = VELK_Init();
    ASSERT_NE(d, nullptr);
  }
  std::mt19937 random(10);
  std::shuffle(docs.begin(), docs.end(), random);
  for (size_t i = 0; i < docs.size(); ++i) {
    VELK_Done(docs[i]);
    ASSERT_FALSE(velk::document::CheckHandle(docs[i])) << i;
    if (i % 97 == 0) {
      for (size_t j = i + 1; j < docs.size(); ++j)
        ASSERT_TRUE(velk::document::CheckHandle(docs[j])) << i << " " << j;
    }
  }
  for (VELK_Document *d : docs) ASSERT_FALSE(velk::document::CheckHandle(d));
}

// Releasing twice releases once: the second VELK_Done finds nothing to release.
TEST(HandleCheck, ASecondReleaseDoesNothing) {
  VELK_Document *doc = VELK_Init();
  ASSERT_NE(doc, nullptr);
  VELK_Done(doc);
  VELK_Done(doc);
  EXPECT_FALSE(velk::document::CheckHandle(doc));
}

// Each call checks its handle with one look-up, whatever the handle.
TEST(HandleCheck, ACallLooksItsHandleUpOnce) {
  OpenDocument doc;
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  int forged = 0;
  for (VELK_Document *handle :
       {static_cast<VELK_Document *>(doc), reinterpret_cast<VELK_Document *>(&forged),
        static_cast<VELK_Document *>(nullptr)}) {
    const uint64_t before = velk::document::RegistryLookups();
    VELK_SetFont(handle, 1, 10);
    EXPECT_EQ(velk::document::RegistryLookups() - before, 1u);
  }
}

// On a live document too, every function looks its handle up once: the steps inside a
// call (a text box's text and each wrapped line, the two objects of a page, the file's
// objects) never check it again.
TEST(HandleCheck, EveryCallOnALiveDocumentLooksItUpOnce) {
  TempDir dir;
  const std::string path = dir.File("live.pdf");
  for (const HandleCall &c : kCalls) {
    SCOPED_TRACE(c.name);
    VELK_Document *doc = VELK_Init();
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(VELK_StartPage(doc), nullptr);
    ASSERT_EQ(VELK_EmitText(doc, "open", 4), 0); // a text object for the box to close
    const uint64_t before = velk::document::RegistryLookups();
    c.call(doc, path);
    EXPECT_EQ(velk::document::RegistryLookups() - before, 1u);
    if (std::string(c.name) != "Done") VELK_Done(doc);
  }
  // Long texts that wrap several times, in a text box and as plain text.
  OpenDocument doc;
  ASSERT_NE(VELK_StartPage(doc), nullptr);
  const std::string text(500, 'w');
  uint64_t before = velk::document::RegistryLookups();
  ASSERT_EQ(VELK_EmitTextBox(doc, 1, 2, text.c_str()), 0);
  EXPECT_EQ(velk::document::RegistryLookups() - before, 1u);
  before = velk::document::RegistryLookups();
  ASSERT_EQ(VELK_EmitText(doc, text.data(), static_cast<uint32_t>(text.size())), 0);
  EXPECT_EQ(velk::document::RegistryLookups() - before, 1u);
  const std::string contents = doc.Contents();
  size_t wraps = 0;
  for (size_t at = contents.find("T*\n"); at != std::string::npos;
       at = contents.find("T*\n", at + 1))
    ++wraps;
  EXPECT_EQ(wraps, 12u);
}

} // namespace

// Records entered straight into the registry, as VELK_Init enters its own: a million of
// them cost what their records take and no more. Released on destruction.
class RegisteredRecords {
public:
  explicit RegisteredRecords(size_t count) : records_(count) {
    for (VELK_Document &r : records_) velk::document::RegisterDocument(&r);
    live_.assign(count, true);
  }
  ~RegisteredRecords() {
    for (size_t i = 0; i < records_.size(); ++i)
      if (live_[i]) velk::document::UnregisterDocument(&records_[i]);
  }
  VELK_Document *At(size_t i) { return &records_[i]; }
  bool Live(size_t i) const { return live_[i]; }
  bool Release(size_t i) {
    live_[i] = false;
    return velk::document::UnregisterDocument(&records_[i]);
  }
  size_t Size() const { return records_.size(); }

private:
  std::vector<VELK_Document> records_;
  std::vector<bool> live_;
};

// The table follows the number of live documents, from the static 1,024 buckets up to
// about two per document at a million and back; at every size each live record is
// accepted, each released one and every address between records rejected.
TEST(HandleCheck, TheTableGrowsAndShrinksWithAMillionDocuments) {
  const size_t baseline = velk::document::RegistryBuckets();
  ASSERT_EQ(baseline, 1024u);
  constexpr size_t kCount = 1000000;
  RegisteredRecords records(kCount);
  const size_t grown = velk::document::RegistryBuckets();
  EXPECT_GE(grown, kCount);
  EXPECT_LE(grown, 4 * kCount);

  std::mt19937 random(24);
  std::vector<size_t> order(kCount);
  for (size_t i = 0; i < kCount; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  for (size_t i : order) ASSERT_TRUE(velk::document::CheckHandle(records.At(i))) << i;
  for (size_t k = 0; k < 1000; ++k) {
    const auto *inside = reinterpret_cast<const unsigned char *>(records.At(order[k])) + 8;
    ASSERT_FALSE(velk::document::CheckHandle(reinterpret_cast<const VELK_Document *>(inside)));
  }
  // Released in a random order down to a few: the table shrinks on the way, and each
  // record is rejected from its release on while the others stay accepted.
  for (size_t k = 0; k + 10 < kCount; ++k) {
    ASSERT_TRUE(records.Release(order[k])) << k;
    ASSERT_FALSE(velk::document::CheckHandle(records.At(order[k]))) << k;
    ASSERT_FALSE(records.Release(order[k])) << k;
    if (k % 99991 == 0) {
      for (size_t j = k + 1; j < kCount; j += 7)
        ASSERT_TRUE(velk::document::CheckHandle(records.At(order[j]))) << k << " " << j;
    }
  }
  EXPECT_EQ(velk::document::RegistryBuckets(), baseline);
  for (size_t k = kCount - 10; k < kCount; ++k)
    EXPECT_TRUE(velk::document::CheckHandle(records.At(order[k])));
}

// Threads register, check and release their own documents while others make the table
// grow and shrink under them: no look-up misses a live document or accepts a released
// one.
TEST(HandleCheck, LookUpsMeetTheTableBeingRebuilt) {
  constexpr unsigned kThreads = 8;
  std::vector<int> failures(kThreads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures, t] {
      std::mt19937 random(t);
      for (int round = 0; round < 3; ++round) {
        // Each thread alone passes 1,024 documents, so the table is rebuilt many times.
        RegisteredRecords records(1500 + 500 * t);
        for (size_t k = 0; k < 20000; ++k) {
          const size_t i = random() % records.Size();
          if (velk::document::CheckHandle(records.At(i)) != records.Live(i)) ++failures[t];
          if (k % 3 == 0 && records.Live(i) && !records.Release(i)) ++failures[t];
        }
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  for (unsigned t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_EQ(velk::document::RegistryBuckets(), 1024u);
}
