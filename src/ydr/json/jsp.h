/* jsp: a JSON push parser, fed one character at a time (or a run of them).
 *
 * It reports what it recognizes through one callback: the begin and end of
 * objects and arrays, keys, and scalar values; numbers are passed as the
 * characters read (the "." replaced by the locale's decimal point unless
 * floats are handled manually), strings and keys with their escapes resolved
 * (\uXXXX as UTF-8, surrogate pairs included); bytes of 128 and above pass
 * unchanged.  A document is one object or array; comments between tokens
 * are accepted when the configuration allows them.  Memory: a mode stack of
 * at most `depth` open collections and a parse buffer for the current key or
 * value of at most `max_buffer` bytes, both inline for ordinary documents.
 *
 * Accepted on purpose beyond RFC 8259: a number ending in its decimal point
 * ("1.", "1.e5").  Refused: top-level scalars, a number whose leading 0 has
 * an exponent ("0e5": write 0.0e5), and an empty document (jsp_finish).
 */
#ifndef LW_YDR_JSON_JSP_H
#define LW_YDR_JSON_JSP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* JSP_TOKEN: what the callback receives */
enum {
  JSP_TOKEN_ARRAY_BEGIN = 1,
  JSP_TOKEN_ARRAY_END = 2,
  JSP_TOKEN_OBJECT_BEGIN = 3,
  JSP_TOKEN_OBJECT_END = 4,
  JSP_TOKEN_INTEGER = 5,
  JSP_TOKEN_FLOAT = 6,
  JSP_TOKEN_NULL = 7,
  JSP_TOKEN_TRUE = 8,
  JSP_TOKEN_FALSE = 9,
  JSP_TOKEN_STRING = 10,
  JSP_TOKEN_KEY = 11
};

/* JSP_ERROR */
enum {
  JSP_ERROR_NONE = 0,
  JSP_ERROR_INVALID_CHAR = 1,
  JSP_ERROR_INVALID_KEYWORD = 2,
  JSP_ERROR_INVALID_ESCAPE = 3,
  JSP_ERROR_INVALID_UNICODE = 4,
  JSP_ERROR_INVALID_NUMBER = 5,
  JSP_ERROR_NESTING_DEPTH = 6,
  JSP_ERROR_UNBALANCED = 7,
  JSP_ERROR_EXPECTED_KEY = 8,
  JSP_ERROR_EXPECTED_COLON = 9,
  JSP_ERROR_OUT_OF_MEMORY = 10
};

/* the text of INTEGER, FLOAT, STRING and KEY tokens: NUL-terminated, valid
 * only during the callback; a string may hold a NUL (\u0000) before `length` */
typedef struct {
  const char* text;
  unsigned int length;
} JSPValue;

/* returns 0 to stop: the character being fed then fails */
typedef int (*JSPCallback)(void* context, int type, const JSPValue* value);

#define JSP_DEFAULT_MAX_BUFFER (16u * 1024u * 1024u)

typedef struct {
  JSPCallback callback;
  void* callback_ctx;
  int depth;                  /* most collections open at once; 0 is 1; negative: unlimited */
  int allow_comments;         /* accept C comments between tokens */
  int handle_floats_manually; /* leave the "." of numbers unchanged */
  void* (*malloc_fn)(size_t);
  void (*free_fn)(void*);
  unsigned int max_buffer;    /* longest key or value text in bytes; 0: no bound but memory */
} JSPConfig;

typedef struct JSPParser JSPParser;

/* zeros, depth 127, the standard allocator, max_buffer JSP_DEFAULT_MAX_BUFFER */
void jsp_config_defaults(JSPConfig* config);
/* null config: the defaults; null on failure */
JSPParser* jsp_create(const JSPConfig* config);
/* back to the start of a document; 1, or 0 when the stack cannot be set up */
int jsp_reset(JSPParser* parser);
void jsp_destroy(JSPParser* parser);
/* one character (0 to 255): 1 accepted, 0 refused (the state stays as it was) */
int jsp_feed(JSPParser* parser, int c);
/* the characters of text in order, as jsp_feed takes them one by one (the
 * same tokens, errors and state); returns how many were accepted: length,
 * or the index of the refused character */
size_t jsp_feed_text(JSPParser* parser, const char* text, size_t length);
/* 1 when one whole document has been fed; otherwise UNBALANCED and 0 */
int jsp_finish(JSPParser* parser);
/* 1 when the text holds only blanks, tabs, line feeds and carriage returns */
int jsp_is_blank(const char* text);
int jsp_last_error(const JSPParser* parser);

#ifdef __cplusplus
}
#endif

#endif
