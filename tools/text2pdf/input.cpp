// input.cpp - the inputs: checked before anything is read, then read one at a time
#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "messages.h"

namespace text2pdf {
namespace {

bool IsStdin(const char *input) {
  return std::strcmp(input, "-") == 0;
}

// The regular file that OUTPUT would replace, if there is one: true with *st set.
bool OutputFile(const char *output, struct stat *st) {
  if (std::strcmp(output, "-") == 0) {
    if (fstat(STDOUT_FILENO, st) != 0) return false;
  } else if (stat(output, st) != 0) {
    return false;
  }
  return S_ISREG(st->st_mode);
}

} // namespace

int CheckInputs(const std::vector<const char *> &inputs, const char *output,
                std::vector<std::time_t> *times) {
  struct stat out, st;
  const bool hasOutput = OutputFile(output, &out);
  const std::time_t now = std::time(nullptr);
  times->assign(inputs.size(), 0);
  for (std::size_t k = 0; k < inputs.size(); k++) {
    const char *input = inputs[k];
    if (IsStdin(input)) {
      if (fstat(STDIN_FILENO, &st) != 0) {
        Complain("cannot read standard input: %s", std::strerror(errno));
        return kExitFailed;
      }
      (*times)[k] = now;
    } else {
      // Only a regular file is opened here: opening a FIFO would wait for its writer, and
      // closing it again would leave that writer with no reader.
      if (stat(input, &st) != 0) {
        Complain("cannot open %s: %s", input, std::strerror(errno));
        return kExitFailed;
      }
      if (S_ISDIR(st.st_mode)) {
        Complain("cannot read %s: %s", input, std::strerror(EISDIR));
        return kExitFailed;
      }
      if (S_ISREG(st.st_mode)) {
        const int fd = open(input, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          Complain("cannot open %s: %s", input, std::strerror(errno));
          return kExitFailed;
        }
        close(fd);
      }
      (*times)[k] = st.st_mtime;
    }
    if (hasOutput && S_ISREG(st.st_mode) && st.st_dev == out.st_dev && st.st_ino == out.st_ino) {
      const char *shown = OutputName(output);
      if (IsStdin(input)) {
        Complain("cannot write %s: it is standard input", shown);
      } else {
        Complain("cannot write %s: it is the input %s", shown, input);
      }
      return kExitFailed;
    }
  }
  return 0;
}

bool LongFileBeyondAscii(const char *input, std::size_t bytes) {
  if (IsStdin(input)) return false;
  const int fd = open(input, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool beyond = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) >= bytes) {
    unsigned char start[16384];
    const ssize_t got = pread(fd, start, sizeof start, 0);
    for (ssize_t i = 0; i < got && !beyond; i++) beyond = start[i] >= 0x80;
  }
  close(fd);
  return beyond;
}

int ReadInput(const char *input, std::string *data) {
  const bool useStdin = IsStdin(input);
  std::FILE *in = useStdin ? stdin : std::fopen(input, "rbe");
  if (in == nullptr) {
    Complain("cannot open %s: %s", input, std::strerror(errno));
    return kExitFailed;
  }
  std::string &buffer = *data;
  std::size_t length = 0;
  int failure = 0;
  // A regular file is read into room for its size and a byte more, which shows its end at
  // once (one that grows meanwhile is read on, the room doubled); anything else into room
  // that doubles as it fills.
  std::size_t room = 131072;
  struct stat st;
  if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<std::uintmax_t>(st.st_size) < SIZE_MAX / 4)
    room = static_cast<std::size_t>(st.st_size) + 1;
  try {
    for (;;) {
      if (length == buffer.size()) buffer.resize(length == 0 ? room : length * 2);
      const std::size_t got = std::fread(buffer.data() + length, 1, buffer.size() - length, in);
      length += got;
      if (got == 0) {
        if (std::ferror(in)) failure = errno != 0 ? errno : EIO;
        break;
      }
    }
  } catch (const std::bad_alloc &) {
    failure = ENOMEM;
  }
  if (!useStdin) std::fclose(in);
  if (failure != 0) {
    Complain("cannot read %s: %s", InputName(input), std::strerror(failure));
    std::string().swap(buffer);
    return kExitFailed;
  }
  buffer.resize(length);
  return 0;
}

} // namespace text2pdf
