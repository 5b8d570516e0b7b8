// input.h - the inputs: checked before anything is read, then read one at a time
#ifndef TEXT2PDF_INPUT_H
#define TEXT2PDF_INPUT_H

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace text2pdf {

// Checks every input before any is read, so that the command fails before building
// anything: each must open and be no folder, and none may be the file that OUTPUT ("-":
// standard output) names, also through a link. (*times)[k] gets input k's modification
// time (the current time for standard input). Returns 0, or the exit status after saying
// what failed.
int CheckInputs(const std::vector<const char *> &inputs, const char *output,
                std::vector<std::time_t> *times);

// Whether the input is a regular file of at least bytes bytes with a byte beyond ASCII in
// its first 16 KiB (standard input never is): a guess, from what is cheap to read, that
// it is long and needs more than ASCII.
bool LongFileBeyondAscii(const char *input, std::size_t bytes);

// Reads the whole input ("-": standard input) into *data. Returns 0, or the exit status
// after saying what failed.
int ReadInput(const char *input, std::string *data);

} // namespace text2pdf

#endif
