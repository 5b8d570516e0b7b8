/* messages.h - what velk-text2pdf says on standard error */
#ifndef TEXT2PDF_MESSAGES_H
#define TEXT2PDF_MESSAGES_H

#define PROGRAM "velk-text2pdf"

#define EXIT_FAILED 1 /* something could not be read, built or written */
#define EXIT_USAGE 2  /* the command line is wrong */

/* One line on standard error: the program's name, then what failed and on what. */
void complain(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* How messages name an input: "standard input" for NULL or "-". */
const char *input_name(const char *input);

#endif
