// messages.cpp - what velk-text2pdf says on standard error
#include "messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace text2pdf {

void Complain(const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs(kProgram, stderr);
  std::fputs(": ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
}

bool StandardOutputWritten(int failure) {
  errno = 0;
  const bool failed = std::ferror(stdout) != 0 || failure != 0;
  if (std::fclose(stdout) != 0 && failure == 0) failure = errno;
  if (!failed && failure == 0) return true;
  if (failure != 0) {
    Complain("write error: %s", std::strerror(failure));
  } else {
    Complain("write error");
  }
  return false;
}

const char *InputName(const char *input) {
  return input == nullptr || std::strcmp(input, "-") == 0 ? "standard input" : input;
}

const char *OutputName(const char *output) {
  return std::strcmp(output, "-") == 0 ? "standard output" : output;
}

} // namespace text2pdf
