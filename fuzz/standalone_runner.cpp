// standalone_runner.cpp - replays fuzz inputs without libFuzzer.
//
// Linked with a fuzz target in place of libFuzzer's main, it runs the target once on every
// file named on the command line and on every file of every folder named there (sorted,
// dot files skipped), each in a heap block of its exact size as libFuzzer would pass it.
// ctest runs it over the seed corpus and the minimized crashes of each target, so that
// the plain and sanitizer builds replay them as regression tests.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace {

bool IsFolder(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The inputs a command-line argument names; false when it names nothing readable.
bool Collect(const std::string &path, std::vector<std::string> *inputs) {
  if (!IsFolder(path)) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    inputs->push_back(path);
    return true;
  }
  DIR *dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  std::vector<std::string> names;
  while (const dirent *entry = readdir(dir))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names)
    if (!IsFolder(path + "/" + name)) inputs->push_back(path + "/" + name);
  return true;
}

bool ReadAll(const std::string &path, std::vector<uint8_t> *bytes) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    bytes->insert(bytes->end(), buffer, buffer + n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

} // namespace

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!Collect(argv[i], &inputs)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  for (const std::string &path : inputs) {
    std::vector<uint8_t> bytes;
    if (!ReadAll(path, &bytes)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
      return 2;
    }
    std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
    std::fflush(stdout);
    // A block of exactly the input's size, so that the sanitizer sees reads past its end.
    uint8_t *copy = new uint8_t[bytes.size()];
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    LLVMFuzzerTestOneInput(copy, bytes.size());
    delete[] copy;
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
