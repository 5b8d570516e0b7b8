// pdf_readers.cpp - temporary files and independent readers for the tests.
#include "support/pdf_readers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <zlib.h>

namespace velk::test {

// Gives tests a scratch directory and judges the PDFs written there from outside the library.
// External tools go through Run, which captures their output and exit status, while FindStreams,
// ZlibInflate and CheckXref work on bytes already in memory. Checks report by value: an empty
// string from Difference or CheckXref means agreement, and other text describes the first problem
// found.
TempDir::TempDir() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/velk-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer rather than
  // the string itself.
  if (mkdtemp(buffer.data()) == nullptr) std::abort();
  path_ = buffer.data();
}

TempDir::~TempDir() {
  Run("rm -rf '" + path_ + "'");
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// For "abc" and "abd" the answer is "3 and 3 bytes, the same up to byte 2"; when one is a prefix
// of the other, the position is the shorter length.
std::string Difference(const std::string &a, const std::string &b) {
  if (a == b) return "";
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         " bytes, the same up to byte " + std::to_string(at);
}

void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The count includes the "." and ".." entries and the descriptor opendir itself holds, so compare
// two calls instead of reading one as an absolute number.
int OpenDescriptors() {
  int count = 0;
  DIR *dir = opendir("/proc/self/fd");
  while (dir && readdir(dir)) ++count;
  if (dir) closedir(dir);
  return count;
}

int Run(const std::string &command, std::string *out) {
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = pclose(pipe);
  if (out) *out = text;
  // A command killed by a signal has no exit status and gives -1, as a failed popen does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool QpdfCheck(const std::string &path, std::string *report) {
  std::string out;
  int status = Run("qpdf --check '" + path + "' 2>&1", &out);
  if (report) *report = out;
  // qpdf exits 0 when clean, 3 for warnings only; warnings count as failures here.
  return status == 0 && out.find("No syntax or stream encoding errors") != std::string::npos;
}

std::string PdfToText(const std::string &path, int page) {
  // Page 2 becomes " -f 2 -l 2"; zero or a negative page leaves the range out and extracts the
  // whole document.
  std::string range = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
  std::string out;
  Run("pdftotext -q -layout -x 0 -y 0 -W 4000 -H 4000" + range + " '" + path + "' - 2>/dev/null",
      &out);
  return out;
}

int PageCount(const std::string &path) {
  std::string out;
  if (Run("qpdf --show-npages '" + path + "' 2>/dev/null", &out) != 0) return -1;
  return std::atoi(out.c_str());
}

std::vector<StreamObject> FindStreams(const std::string &pdf) {
  std::vector<StreamObject> streams;
  size_t at = 0;
  while ((at = pdf.find(" 0 obj\n", at)) != std::string::npos) {
    // The match begins just after the object number, so for "12 0 obj" the search back to the line
    // start lets atoi read 12.
    size_t lineStart = pdf.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    int number = std::atoi(pdf.c_str() + lineStart);
    size_t end = pdf.find("endobj", at);
    size_t streamKey = pdf.find("stream\n", at);
    // A stream keyword beyond this object's endobj belongs to a later object, so this one has no
    // stream.
    if (streamKey == std::string::npos || streamKey > end) {
      at = end;
      continue;
    }
    StreamObject s;
    s.number = number;
    s.dictionary = pdf.substr(at + 7, streamKey - at - 7);
    size_t lengthKey = s.dictionary.find("/Length ");
    size_t length = lengthKey == std::string::npos
                        ? 0
                        : std::strtoul(s.dictionary.c_str() + lengthKey + 8, nullptr, 10);
    size_t dataStart = streamKey + 7;
    s.data = pdf.substr(dataStart, length);
    streams.push_back(s);
    // Resuming after the declared length keeps binary data that happens to contain "endobj" or " 0
    // obj" from being parsed as structure.
    at = pdf.find("endobj", dataStart + length);
    if (at == std::string::npos) break;
  }
  return streams;
}

bool ZlibInflate(const std::string &stream, std::string *out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  out->clear();
  char buffer[65536];
  int status;
  do {
    z.next_out = reinterpret_cast<Bytef *>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out->append(buffer, sizeof buffer - z.avail_out);
  } while (status == Z_OK);
  // Truncated input ends the loop without Z_STREAM_END, and bytes left after the stream's end also
  // count as failure.
  bool complete = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return complete;
}

std::string CheckXref(const std::string &pdf, const std::vector<int> &skip) {
  size_t sx = pdf.rfind("startxref\n");
  if (sx == std::string::npos) return "no startxref";
  long xref = std::strtol(pdf.c_str() + sx + 10, nullptr, 10);
  if (pdf.compare(pdf.size() - 6, 6, "%%EOF\n") != 0) return "no end marker";
  if (xref < 0 || static_cast<size_t>(xref) >= pdf.size() || pdf.compare(xref, 7, "xref 0 ") != 0)
    return "startxref does not point at xref";
  int count = std::atoi(pdf.c_str() + xref + 7);
  size_t entries = pdf.find('\n', xref) + 1;
  if (pdf.compare(entries, 20, "0000000000 65535 f \n") != 0) return "bad free entry";
  for (int n = 1; n < count; ++n) {
    // Entries are exactly 20 bytes with the free entry at index 0, so entry 3 starts 60 bytes in.
    std::string entry = pdf.substr(entries + 20 * n, 20);
    if (entry.size() != 20 || entry.compare(10, 10, " 00000 n \n") != 0)
      return "bad entry " + std::to_string(n);
    long offset = std::strtol(entry.c_str(), nullptr, 10);
    bool skipped = false;
    for (int s : skip) skipped = skipped || s == n;
    // A skipped object still had its entry's format checked; only its offset goes unverified.
    if (skipped) continue;
    std::string head = std::to_string(n) + " 0 obj\n";
    if (offset < 0 || pdf.compare(offset, head.size(), head) != 0)
      return "entry " + std::to_string(n) + " does not point at its object";
  }
  // The trailing space stops a count of 1 from matching "/Size 12".
  std::string size = "/Size " + std::to_string(count) + " ";
  if (pdf.find(size, entries) == std::string::npos) return "trailer /Size differs";
  return "";
}

} // namespace velk::test
