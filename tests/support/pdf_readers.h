// pdf_readers.h - test helpers: temporary files, and the independent readers that check
// written PDFs (qpdf, pdftotext) and inflate streams found in them (zlib).
#ifndef VELK_TESTS_PDF_READERS_H
#define VELK_TESTS_PDF_READERS_H

#include <cstdint>
#include <string>
#include <vector>

namespace velk::test {

// A fresh folder under the system's temporary folder, removed with its files at the end.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &Path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

std::string ReadFile(const std::string &path);
// "" when the two byte strings are equal, else a short note of where they part (so that a
// failing comparison of whole files does not print them).
std::string Difference(const std::string &a, const std::string &b);
void WriteFile(const std::string &path, const std::string &bytes);

// Number of the process's open file descriptors, to see that nothing was left open.
int OpenDescriptors();

// Runs a shell command; returns its exit status and puts its standard output in *out.
int Run(const std::string &command, std::string *out = nullptr);

// qpdf --check: true when it reports no error; the report goes into *report.
bool QpdfCheck(const std::string &path, std::string *report = nullptr);
// pdftotext of one page (1-based) or of all pages (0), on an unbounded crop area so that
// full-width lines come out whole; pages are separated by form feeds.
std::string PdfToText(const std::string &path, int page = 0);
// Number of pages as qpdf counts them.
int PageCount(const std::string &path);

// One indirect object's stream as found in a file: its dictionary text and raw data.
struct StreamObject {
  int number = 0;
  std::string dictionary;
  std::string data;
};
// Every "N 0 obj ... stream ... endstream" of the file, using /Length to find the data.
std::vector<StreamObject> FindStreams(const std::string &pdf);

// Inflates a zlib stream with zlib; false when zlib finds it invalid or incomplete.
bool ZlibInflate(const std::string &stream, std::string *out);

// Checks the file's cross-reference table: every in-use entry points at "N 0 obj"
// (objects of other kinds, which have no block, are listed in skip), the free entry,
// the trailer /Size and startxref. Empty when all is well, else what is wrong.
std::string CheckXref(const std::string &pdf, const std::vector<int> &skip = {});

} // namespace velk::test

#endif
