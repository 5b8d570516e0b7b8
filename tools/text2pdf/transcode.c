/* transcode.c - text in other encodings turned into UTF-8 through iconv */
#include <errno.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>

#include "pipeline.h"

/* Whether the name says UTF-8, for which there is nothing to do. */
static int is_utf8(const char *name) {
  static const char *const names[] = {"UTF-8", "UTF8", "utf-8", "utf8"};
  size_t i;
  for (i = 0; i < sizeof names / sizeof names[0]; i++) {
    if (strcmp(name, names[i]) == 0) return 1;
  }
  return 0;
}

int t2p_encoding_known(const char *encoding) {
  iconv_t cd;
  if (is_utf8(encoding)) return 1;
  cd = iconv_open("UTF-8", encoding);
  if (cd == (iconv_t)-1) return 0;
  iconv_close(cd);
  return 1;
}

/* How many bytes to skip over one that is not valid in the encoding: the size of its code
 * unit, as far as the name tells it. */
static size_t unit_size(const char *name) {
  if (strstr(name, "32") != NULL || strstr(name, "UCS-4") != NULL ||
      strstr(name, "ucs-4") != NULL || strstr(name, "UCS4") != NULL)
    return 4;
  if (strstr(name, "16") != NULL || strstr(name, "UCS-2") != NULL ||
      strstr(name, "ucs-2") != NULL || strstr(name, "UCS2") != NULL)
    return 2;
  return 1;
}

static int convert(const char *encoding, const unsigned char *text, size_t length,
                   unsigned char **utf8, size_t *utf8_length) {
  iconv_t cd = iconv_open("UTF-8", encoding);
  size_t room = length < ((size_t)-1 - 64) / 2 ? length * 2 + 64 : (size_t)-1;
  size_t skip = unit_size(encoding);
  unsigned char *out;
  char *in_at = (char *)text, *out_at;
  size_t in_left = length, out_left;
  if (cd == (iconv_t)-1) return T2P_UNKNOWN_ENCODING;
  out = malloc(room);
  if (out == NULL) {
    iconv_close(cd);
    return T2P_NO_MEMORY;
  }
  out_at = (char *)out;
  out_left = room;
  for (;;) {
    /* The text, then the call that ends it (for encodings that shift between states). */
    int flushing = in_left == 0;
    size_t done = flushing ? iconv(cd, NULL, NULL, &out_at, &out_left)
                           : iconv(cd, &in_at, &in_left, &out_at, &out_left);
    if (done != (size_t)-1) {
      if (flushing) break;
      continue;
    }
    if (errno == E2BIG || out_left == 0) {
      size_t used = (size_t)(out_at - (char *)out);
      unsigned char *bigger = room < (size_t)-1 / 2 ? realloc(out, room * 2) : NULL;
      if (bigger == NULL) {
        free(out);
        iconv_close(cd);
        return T2P_NO_MEMORY;
      }
      out = bigger;
      room *= 2;
      out_at = (char *)out + used;
      out_left = room - used;
      continue;
    }
    if (flushing) break;
    /* A byte sequence that is not valid (EILSEQ) or cut short at the end (EINVAL): one
     * '?' for one code unit, and on after it. */
    *out_at++ = '?';
    out_left--;
    if (in_left <= skip) {
      in_left = 0;
    } else {
      in_at += skip;
      in_left -= skip;
    }
  }
  iconv_close(cd);
  *utf8 = out;
  *utf8_length = (size_t)(out_at - (char *)out);
  return 0;
}

int t2p_to_utf8(const char *encoding, const unsigned char *text, size_t length,
                unsigned char **utf8, size_t *utf8_length) {
  *utf8 = NULL;
  *utf8_length = 0;
  if (encoding == NULL) {
    if (length >= 2 &&
        ((text[0] == 0xFF && text[1] == 0xFE) || (text[0] == 0xFE && text[1] == 0xFF)))
      return convert(text[0] == 0xFF ? "UTF-16LE" : "UTF-16BE", text + 2, length - 2, utf8,
                     utf8_length);
    return 0;
  }
  if (is_utf8(encoding)) return 0;
  return convert(encoding, text, length, utf8, utf8_length);
}
