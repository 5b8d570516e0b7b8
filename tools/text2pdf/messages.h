// messages.h - what velk-text2pdf says on standard error, and its exit statuses
#ifndef TEXT2PDF_MESSAGES_H
#define TEXT2PDF_MESSAGES_H

namespace text2pdf {

constexpr const char *kProgram = "velk-text2pdf";

constexpr int kExitFailed = 1; // something could not be read, built or written
constexpr int kExitUsage = 2;  // the command line is wrong

// One line on standard error: the program's name, then what failed and on what.
void Complain(const char *format, ...) __attribute__((format(printf, 1, 2)));

// How messages name an input: "standard input" for nullptr or "-".
const char *InputName(const char *input);

// Makes sure what was printed on standard output reached it: flushes and closes it. true,
// or false after saying "write error" and why (a full device, a closed descriptor):
// failure, the errno of a write that failed before (0: none), or what the close says.
bool StandardOutputWritten(int failure);

// How messages name OUTPUT: "standard output" for "-".
const char *OutputName(const char *output);

} // namespace text2pdf

#endif
