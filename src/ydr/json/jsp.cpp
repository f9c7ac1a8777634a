// jsp: a table-driven JSON push parser.  A class table maps each character
// to one of 32 classes, a transition table maps (state, class) to the next
// state or to an action done at a structural character; the two are also
// fused into one (state, character) table for the common case.
#include "ydr/json/jsp.h"

#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

namespace {

enum Mode : int8_t { MODE_ARRAY = 1, MODE_DONE = 2, MODE_KEY = 3, MODE_OBJECT = 4 };

constexpr int kInlineStack = 128;
constexpr unsigned kInlineBuffer = 3500;

// ---- character classes ----
enum : int8_t {
  C_SPACE, C_WHITE, C_LCURB, C_RCURB, C_LSQRB, C_RSQRB, C_COLON, C_COMMA, C_QUOTE, C_BACKS, C_SLASH, C_PLUS,
  C_MINUS, C_POINT, C_ZERO, C_DIGIT, C_LOW_A, C_LOW_B, C_LOW_C, C_LOW_D, C_LOW_E, C_LOW_F, C_LOW_L, C_LOW_N,
  C_LOW_R, C_LOW_S, C_LOW_T, C_LOW_U, C_ABCDF, C_E, C_ETC, C_STAR, NR_CLASSES
};
constexpr int8_t C_NONE = -1;

struct ClassTable {
  int8_t v[256];
  constexpr ClassTable() : v() {
    for (int c = 0; c < 256; ++c) v[c] = c < 32 ? C_NONE : C_ETC;
    v[' '] = C_SPACE;
    v['\t'] = v['\n'] = v['\r'] = C_WHITE;
    v['{'] = C_LCURB; v['}'] = C_RCURB; v['['] = C_LSQRB; v[']'] = C_RSQRB;
    v[':'] = C_COLON; v[','] = C_COMMA; v['"'] = C_QUOTE; v['\\'] = C_BACKS; v['/'] = C_SLASH;
    v['+'] = C_PLUS; v['-'] = C_MINUS; v['.'] = C_POINT; v['0'] = C_ZERO;
    for (int c = '1'; c <= '9'; ++c) v[c] = C_DIGIT;
    v['a'] = C_LOW_A; v['b'] = C_LOW_B; v['c'] = C_LOW_C; v['d'] = C_LOW_D; v['e'] = C_LOW_E; v['f'] = C_LOW_F;
    v['l'] = C_LOW_L; v['n'] = C_LOW_N; v['r'] = C_LOW_R; v['s'] = C_LOW_S; v['t'] = C_LOW_T; v['u'] = C_LOW_U;
    v['A'] = v['B'] = v['C'] = v['D'] = v['F'] = C_ABCDF;
    v['E'] = C_E;
    v['*'] = C_STAR;
  }
};
constexpr ClassTable kClass;

// ---- states and actions ----
enum : int8_t {
  S_GO = 0, S_OK, S_OB, S_KE, S_CO, S_VA, S_AR, S_ST, S_ES, S_U1, S_U2, S_U3, S_U4, S_MI, S_ZE, S_IN, S_FR, S_E1,
  S_E2, S_E3, S_T1, S_T2, S_T3, S_F1, S_F2, S_F3, S_F4, S_N1, S_N2, S_N3, S_C1, S_C2, S_C3, S_FX, S_D1, S_D2,
  NR_STATES
};
// A_DIGIT to A_STRING_BEGIN only begin a value or change its type
enum : int8_t {
  A_ERROR = -1, A_OPEN_OBJECT = -2, A_OPEN_ARRAY = -3, A_CLOSE_EMPTY = -4, A_CLOSE_OBJECT = -5, A_CLOSE_ARRAY = -6,
  A_QUOTE_END = -7, A_COMMA = -8, A_COLON = -9, A_STRING_BEGIN = -10, A_FRACTION = -11, A_EXPONENT = -12,
  A_NULL = -13, A_TRUE = -14, A_FALSE = -15, A_MINUS = -16, A_ZERO = -17, A_DIGIT = -18, A_ESCAPE = -19,
  A_UNICODE = -20, A_COMMENT_BEGIN = -21, A_COMMENT_END = -22
};

struct StateTable {
  int8_t v[NR_STATES][NR_CLASSES];
  constexpr void set(int s, int c, int8_t to) { v[s][c] = to; }
  constexpr void blanks(int s, int8_t to) { v[s][C_SPACE] = v[s][C_WHITE] = to; }
  constexpr void digits(int s, int8_t to) { v[s][C_ZERO] = v[s][C_DIGIT] = to; }
  constexpr void hex(int s, int8_t to) {
    for (int c : {C_ZERO, C_DIGIT, C_LOW_A, C_LOW_B, C_LOW_C, C_LOW_D, C_LOW_E, C_LOW_F, C_ABCDF, C_E}) v[s][c] = to;
  }
  // what may follow a number or a value: the end of the value
  constexpr void value_end(int s, bool comment) {
    blanks(s, S_OK);
    set(s, C_RCURB, A_CLOSE_OBJECT);
    set(s, C_RSQRB, A_CLOSE_ARRAY);
    set(s, C_COMMA, A_COMMA);
    if (comment) set(s, C_SLASH, A_COMMENT_BEGIN);
  }
  constexpr void value_start(int s) {
    blanks(s, s);
    set(s, C_LCURB, A_OPEN_OBJECT);
    set(s, C_LSQRB, A_OPEN_ARRAY);
    set(s, C_QUOTE, A_STRING_BEGIN);
    set(s, C_SLASH, A_COMMENT_BEGIN);
    set(s, C_MINUS, A_MINUS);
    set(s, C_ZERO, A_ZERO);
    set(s, C_DIGIT, A_DIGIT);
    set(s, C_LOW_F, A_FALSE);
    set(s, C_LOW_N, A_NULL);
    set(s, C_LOW_T, A_TRUE);
  }
  constexpr StateTable() : v() {
    for (auto& row : v)
      for (auto& cell : row) cell = A_ERROR;
    blanks(S_GO, S_GO);
    set(S_GO, C_LCURB, A_OPEN_OBJECT);
    set(S_GO, C_LSQRB, A_OPEN_ARRAY);
    set(S_GO, C_SLASH, A_COMMENT_BEGIN);
    value_end(S_OK, true);
    set(S_OK, C_SPACE, S_OK);
    blanks(S_OB, S_OB);
    set(S_OB, C_RCURB, A_CLOSE_EMPTY);
    set(S_OB, C_QUOTE, A_STRING_BEGIN);
    set(S_OB, C_SLASH, A_COMMENT_BEGIN);
    blanks(S_KE, S_KE);
    set(S_KE, C_QUOTE, A_STRING_BEGIN);
    set(S_KE, C_SLASH, A_COMMENT_BEGIN);
    blanks(S_CO, S_CO);
    set(S_CO, C_COLON, A_COLON);
    set(S_CO, C_SLASH, A_COMMENT_BEGIN);
    value_start(S_VA);
    value_start(S_AR);
    set(S_AR, C_RSQRB, A_CLOSE_ARRAY);
    for (int c = 0; c < NR_CLASSES; ++c) v[S_ST][c] = S_ST;
    set(S_ST, C_WHITE, A_ERROR);
    set(S_ST, C_QUOTE, A_QUOTE_END);
    set(S_ST, C_BACKS, A_ESCAPE);
    for (int c : {C_QUOTE, C_BACKS, C_SLASH, C_LOW_B, C_LOW_F, C_LOW_N, C_LOW_R, C_LOW_T}) set(S_ES, c, S_ST);
    set(S_ES, C_LOW_U, S_U1);
    hex(S_U1, S_U2);
    hex(S_U2, S_U3);
    hex(S_U3, S_U4);
    hex(S_U4, A_UNICODE);
    set(S_MI, C_ZERO, S_ZE);
    set(S_MI, C_DIGIT, S_IN);
    value_end(S_ZE, true);
    set(S_ZE, C_POINT, A_FRACTION);
    value_end(S_IN, true);
    set(S_IN, C_POINT, A_FRACTION);
    digits(S_IN, S_IN);
    set(S_IN, C_LOW_E, A_EXPONENT);
    set(S_IN, C_E, A_EXPONENT);
    value_end(S_FR, true);
    digits(S_FR, S_FR);
    set(S_FR, C_LOW_E, S_E1);
    set(S_FR, C_E, S_E1);
    set(S_E1, C_PLUS, S_E2);
    set(S_E1, C_MINUS, S_E2);
    digits(S_E1, S_E3);
    digits(S_E2, S_E3);
    value_end(S_E3, false);
    digits(S_E3, S_E3);
    set(S_T1, C_LOW_R, S_T2);
    set(S_T2, C_LOW_U, S_T3);
    set(S_T3, C_LOW_E, S_OK);
    set(S_F1, C_LOW_A, S_F2);
    set(S_F2, C_LOW_L, S_F3);
    set(S_F3, C_LOW_S, S_F4);
    set(S_F4, C_LOW_E, S_OK);
    set(S_N1, C_LOW_U, S_N2);
    set(S_N2, C_LOW_L, S_N3);
    set(S_N3, C_LOW_L, S_OK);
    set(S_C1, C_STAR, S_C2);
    for (int c = 0; c < NR_CLASSES; ++c) v[S_C2][c] = S_C2;
    set(S_C2, C_STAR, S_C3);
    for (int c = 0; c < NR_CLASSES; ++c) v[S_C3][c] = S_C2;
    set(S_C3, C_SLASH, A_COMMENT_END);
    set(S_C3, C_STAR, S_C3);
    value_end(S_FX, false);
    digits(S_FX, S_FR);
    set(S_FX, C_LOW_E, S_E1);
    set(S_FX, C_E, S_E1);
    set(S_D1, C_BACKS, S_D2);
    set(S_D2, C_LOW_U, S_U1);
  }
};
constexpr StateTable kState;

// The two tables in one lookup for the common case: kNext[state][character]
// is the state's transition for the character's class.  A_ERROR leaves the
// character to feed_slow: a character without a class, an error, and every
// character after a backslash (the escape flag is set only there) or inside
// a comment (the comment flag is set only there), so the common case never
// tests the two flags.
struct NextTable {
  int8_t v[NR_STATES][256];
  constexpr NextTable() : v() {
    for (int s = 0; s < NR_STATES; ++s) {
      bool flagged = s == S_ES || s == S_C1 || s == S_C2 || s == S_C3;
      for (int c = 0; c < 256; ++c)
        v[s][c] = flagged || kClass.v[c] == C_NONE ? A_ERROR : kState.v[s][kClass.v[c]];
    }
  }
};
constexpr NextTable kNext;

}  // namespace

struct JSPParser {
  JSPCallback callback;
  void* callback_ctx;
  int8_t state;
  int8_t comment_return;
  int8_t value_type;
  int8_t escaped;
  int8_t in_comment;
  int8_t allow_comments;
  int8_t floats_manually;
  int8_t error;
  char decimal_point;
  uint16_t high_surrogate;
  int32_t last_char;
  int32_t depth;
  int32_t top;
  int32_t stack_capacity;
  int8_t* stack;
  char* buffer;
  uint32_t buffer_capacity;
  uint32_t buffer_length;
  int8_t inline_stack[kInlineStack];
  char inline_buffer[kInlineBuffer];
  void* (*malloc_fn)(size_t);
  void (*free_fn)(void*);
  uint32_t max_buffer;
  bool set_up;
};

namespace {

int fail(JSPParser* p, int error) {
  p->error = (int8_t)error;
  return 0;
}

void set_error(JSPParser* p) {
  int8_t s = p->state;
  int e = JSP_ERROR_INVALID_CHAR;
  if (s == S_GO) {
    int c = p->last_char;
    e = (c == '[' || c == ']' || c == '{' || c == '}') ? JSP_ERROR_UNBALANCED : JSP_ERROR_INVALID_CHAR;
  } else if (s == S_AR) {
    e = JSP_ERROR_UNBALANCED;
  } else if (s == S_OB || s == S_KE) {
    e = JSP_ERROR_EXPECTED_KEY;
  } else if (s == S_CO) {
    e = JSP_ERROR_EXPECTED_COLON;
  } else if ((s >= S_U1 && s <= S_U4) || s == S_D1 || s == S_D2) {
    e = JSP_ERROR_INVALID_UNICODE;
  } else if (s >= S_MI && s <= S_E3) {
    e = JSP_ERROR_INVALID_NUMBER;
  } else if (s >= S_T1 && s <= S_N3) {
    e = JSP_ERROR_INVALID_KEYWORD;
  }
  p->error = (int8_t)e;
}

// the largest capacity the configuration allows (the text and its NUL)
inline uint64_t buffer_limit(const JSPParser* p) { return p->max_buffer ? (uint64_t)p->max_buffer + 1 : 0xFFFFFFFFu; }

// room for `more` characters and the NUL
bool buffer_reserve(JSPParser* p, uint32_t more) {
  uint64_t need = (uint64_t)p->buffer_length + more + 1;
  if (need <= p->buffer_capacity) return true;
  uint64_t limit = buffer_limit(p);
  if (need > limit) return false;
  uint64_t cap = p->buffer_capacity;
  while (cap < need) cap *= 2;
  if (cap > limit) cap = limit;
  char* b = (char*)p->malloc_fn((size_t)cap);
  if (!b) return false;
  memcpy(b, p->buffer, p->buffer_length + 1);
  if (p->buffer != p->inline_buffer) p->free_fn(p->buffer);
  p->buffer = b;
  p->buffer_capacity = (uint32_t)cap;
  return true;
}

inline void buffer_clear(JSPParser* p) {
  p->buffer_length = 0;
  p->buffer[0] = '\0';
}
inline void buffer_drop(JSPParser* p, uint32_t n) {
  p->buffer_length = n > p->buffer_length ? 0 : p->buffer_length - n;
  p->buffer[p->buffer_length] = '\0';
}
inline void buffer_put(JSPParser* p, char c) {
  p->buffer[p->buffer_length++] = c;
  p->buffer[p->buffer_length] = '\0';
}

bool push_mode(JSPParser* p, int8_t mode) {
  if (p->depth >= 0) {
    if (p->top >= p->depth) return fail(p, JSP_ERROR_NESTING_DEPTH);
  } else if (p->top + 1 >= p->stack_capacity) {
    if (p->stack_capacity > 0x3FFFFFFF) return fail(p, JSP_ERROR_OUT_OF_MEMORY);
    int32_t cap = p->stack_capacity * 2;
    int8_t* s = (int8_t*)p->malloc_fn((size_t)cap);
    if (!s) return fail(p, JSP_ERROR_OUT_OF_MEMORY);
    memcpy(s, p->stack, (size_t)(p->top + 1));
    if (p->stack != p->inline_stack) p->free_fn(p->stack);
    p->stack = s;
    p->stack_capacity = cap;
  }
  p->stack[++p->top] = mode;
  return true;
}

bool pop_mode(JSPParser* p, int8_t mode) {
  if (p->top < 0 || p->stack[p->top] != mode) return fail(p, JSP_ERROR_UNBALANCED);
  --p->top;
  return true;
}

// pop `from` and push `to` in one step: the push after the pop always fits
bool swap_mode(JSPParser* p, int8_t from, int8_t to) {
  if (p->top < 0 || p->stack[p->top] != from) return fail(p, JSP_ERROR_UNBALANCED);
  p->stack[p->top] = to;
  return true;
}

inline int8_t top_mode(const JSPParser* p) { return p->top >= 0 ? p->stack[p->top] : 0; }

// the pending value to the callback; a sent value is no longer pending
inline bool emit_value(JSPParser* p) {
  if (p->callback && p->value_type) {
    JSPValue v{p->buffer, p->buffer_length};
    int t = p->value_type;
    bool text = t == JSP_TOKEN_INTEGER || t == JSP_TOKEN_FLOAT || t == JSP_TOKEN_STRING;
    if (!p->callback(p->callback_ctx, t, text ? &v : nullptr)) return false;
  }
  p->value_type = 0;
  buffer_clear(p);
  return true;
}

bool add_escaped(JSPParser* p, int c) {
  p->escaped = 0;
  buffer_drop(p, 1);  // the backslash
  char out;
  switch (c) {
    case '"': out = '"'; break;
    case '/': out = '/'; break;
    case '\\': out = '\\'; break;
    case 'b': out = 8; break;
    case 'f': out = 12; break;
    case 'n': out = 10; break;
    case 'r': out = 13; break;
    case 't': out = 9; break;
    case 'u':
      buffer_put(p, '\\');
      buffer_put(p, 'u');
      return true;
    default:
      return false;
  }
  buffer_put(p, out);
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool decode_unicode(JSPParser* p) {
  const char* h = p->buffer + p->buffer_length - 4;
  uint32_t u = (uint32_t)((hex_value(h[0]) << 12) | (hex_value(h[1]) << 8) | (hex_value(h[2]) << 4) | hex_value(h[3]));
  buffer_drop(p, 6);
  uint32_t cp;
  if (p->high_surrogate) {
    if (u < 0xDC00 || u > 0xDFFF) return false;
    cp = 0x10000 + ((uint32_t)(p->high_surrogate & 0x3FF) << 10) + (u & 0x3FF);
    p->high_surrogate = 0;
  } else if (u >= 0xD800 && u <= 0xDBFF) {
    p->high_surrogate = (uint16_t)u;
    return true;
  } else if (u >= 0xDC00 && u <= 0xDFFF) {
    return false;
  } else {
    cp = u;
  }
  // the escape's six characters make room for up to four bytes
  if (cp < 0x80) {
    buffer_put(p, (char)cp);
  } else if (cp < 0x800) {
    buffer_put(p, (char)(0xC0 | (cp >> 6)));
    buffer_put(p, (char)(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    buffer_put(p, (char)(0xE0 | (cp >> 12)));
    buffer_put(p, (char)(0x80 | ((cp >> 6) & 0x3F)));
    buffer_put(p, (char)(0x80 | (cp & 0x3F)));
  } else {
    buffer_put(p, (char)(0xF0 | (cp >> 18)));
    buffer_put(p, (char)(0x80 | ((cp >> 12) & 0x3F)));
    buffer_put(p, (char)(0x80 | ((cp >> 6) & 0x3F)));
    buffer_put(p, (char)(0x80 | (cp & 0x3F)));
  }
  return true;
}

bool token(JSPParser* p, int type) { return !p->callback || p->callback(p->callback_ctx, type, nullptr); }

inline bool begins_value(int action) { return action >= A_DIGIT && action <= A_STRING_BEGIN; }

// an action that begins a value or changes its type, done on the given
// fields (the parser's own, or copies of them held in registers); returns
// the next state
inline int begin_value(int action, int8_t& type, uint32_t& len, char* buf, char point) {
  switch (action) {
    case A_STRING_BEGIN:
      len = 0;
      buf[0] = '\0';
      type = JSP_TOKEN_STRING;
      return S_ST;
    case A_FRACTION:
      // the "." just buffered becomes the locale's point (0: floats handled manually)
      if (point && len) buf[len - 1] = point;
      type = JSP_TOKEN_FLOAT;
      return S_FX;
    case A_EXPONENT: type = JSP_TOKEN_FLOAT; return S_E1;
    case A_NULL: type = JSP_TOKEN_NULL; return S_N1;
    case A_TRUE: type = JSP_TOKEN_TRUE; return S_T1;
    case A_FALSE: type = JSP_TOKEN_FALSE; return S_F1;
    case A_MINUS: type = JSP_TOKEN_INTEGER; return S_MI;
    case A_ZERO: type = JSP_TOKEN_INTEGER; return S_ZE;
    default: type = JSP_TOKEN_INTEGER; return S_IN;  // A_DIGIT
  }
}

inline char point_of(const JSPParser* p) { return p->floats_manually ? 0 : p->decimal_point; }

// the work of one action: 1, or 0 when it fails
__attribute__((noinline)) int act(JSPParser* p, int action) {
  if (begins_value(action)) {
    p->state = (int8_t)begin_value(action, p->value_type, p->buffer_length, p->buffer, point_of(p));
    return true;
  }
  switch (action) {
    case A_OPEN_OBJECT:
      buffer_drop(p, 1);
      if (!token(p, JSP_TOKEN_OBJECT_BEGIN) || !push_mode(p, MODE_KEY)) return false;
      p->state = S_OB;
      return true;
    case A_OPEN_ARRAY:
      buffer_drop(p, 1);
      if (!token(p, JSP_TOKEN_ARRAY_BEGIN) || !push_mode(p, MODE_ARRAY)) return false;
      p->state = S_AR;
      return true;
    case A_CLOSE_EMPTY:
      buffer_clear(p);
      if (!token(p, JSP_TOKEN_OBJECT_END) || !pop_mode(p, MODE_KEY)) return false;
      p->state = S_OK;
      return true;
    case A_CLOSE_OBJECT:
    case A_CLOSE_ARRAY: {
      bool obj = action == A_CLOSE_OBJECT;
      buffer_drop(p, 1);
      if (!emit_value(p)) return false;
      if (!token(p, obj ? JSP_TOKEN_OBJECT_END : JSP_TOKEN_ARRAY_END)) return false;
      if (!pop_mode(p, obj ? MODE_OBJECT : MODE_ARRAY)) return false;
      p->value_type = 0;
      p->state = S_OK;
      return true;
    }
    case A_QUOTE_END: {
      buffer_drop(p, 1);
      int8_t m = top_mode(p);
      if (m == MODE_ARRAY || m == MODE_OBJECT) {
        if (!emit_value(p)) return false;
        p->state = S_OK;
        return true;
      }
      if (m != MODE_KEY) return false;
      if (p->callback) {
        JSPValue v{p->buffer, p->buffer_length};
        if (!p->callback(p->callback_ctx, JSP_TOKEN_KEY, &v)) return false;
      }
      buffer_clear(p);
      p->value_type = 0;
      p->state = S_CO;
      return true;
    }
    case A_COMMA: {
      buffer_drop(p, 1);
      if (!emit_value(p)) return false;
      int8_t m = top_mode(p);
      if (m == MODE_ARRAY) {
        p->state = S_VA;
        return true;
      }
      if (m != MODE_OBJECT) return false;
      if (!swap_mode(p, MODE_OBJECT, MODE_KEY)) return false;
      p->state = S_KE;
      return true;
    }
    case A_COLON:
      buffer_drop(p, 1);
      if (!swap_mode(p, MODE_KEY, MODE_OBJECT)) return false;
      p->state = S_VA;
      return true;
    case A_ESCAPE:
      p->escaped = 1;
      p->state = S_ES;
      return true;
    case A_UNICODE:
      if (!decode_unicode(p)) return fail(p, JSP_ERROR_INVALID_UNICODE);
      p->state = p->high_surrogate ? S_D1 : S_ST;
      return true;
    case A_COMMENT_BEGIN: {
      if (!p->allow_comments) return false;
      buffer_drop(p, 1);
      if (!emit_value(p)) return false;
      int8_t m = top_mode(p);
      if (m == MODE_ARRAY || m == MODE_OBJECT)
        p->comment_return = (p->state == S_VA || p->state == S_AR) ? p->state : (int8_t)S_OK;
      else
        p->comment_return = p->state;
      p->value_type = 0;
      p->in_comment = 1;
      p->state = S_C1;
      return true;
    }
    case A_COMMENT_END:
      p->in_comment = 0;
      p->state = p->comment_return;
      return true;
    default:
      return false;
  }
}

// an action or an error found in the table for the current state
__attribute__((noinline)) int transition(JSPParser* p, int next) {
  if (next == A_ERROR) {
    set_error(p);
    return 0;
  }
  return act(p, next);
}

// every character that the common case does not take
__attribute__((noinline)) int feed_slow(JSPParser* p, int c) {
  if (c < 0 || c > 255) return fail(p, JSP_ERROR_INVALID_CHAR);
  int cls = kClass.v[c];
  if (cls == C_NONE) {
    set_error(p);
    return 0;
  }
  if (p->buffer_length + 2 > p->buffer_capacity && !buffer_reserve(p, 1)) return fail(p, JSP_ERROR_OUT_OF_MEMORY);
  if (p->escaped) {
    if (!add_escaped(p, c)) return fail(p, JSP_ERROR_INVALID_ESCAPE);
  } else if (!p->in_comment && (cls > C_WHITE || p->value_type)) {
    p->buffer[p->buffer_length++] = (char)c;
  }
  int next = kState.v[p->state][cls];
  if (next >= 0) {
    p->state = (int8_t)next;
    return 1;
  }
  return transition(p, next);
}

// One character with the parser's fields in memory.  The common case: a
// character that only moves the state (and perhaps joins the parse buffer),
// or a structural character that goes straight to its action; everything
// else (kNext's A_ERROR, a full buffer) goes through feed_slow.
inline int feed_one(JSPParser* p, int c) {
  p->last_char = c;
  if (p->buffer_length + 1 < p->buffer_capacity) {
    int next = kNext.v[p->state][c];
    if (next >= 0) {
      // blanks join the buffer only while a value is pending
      if (c > ' ' || p->value_type) p->buffer[p->buffer_length++] = (char)c;
      p->state = (int8_t)next;
      return 1;
    }
    if (next != A_ERROR) {
      // an action: its character, never a blank, joins the buffer first
      p->buffer[p->buffer_length++] = (char)c;
      return act(p, next);
    }
  }
  return feed_slow(p, c);
}

// Feeds s[0..n) and returns how many characters were accepted: what
// feed_one does for each, with its common case run on copies of the
// parser's state, value type and buffer length held in registers.  Inside
// it, a run of characters that keep the state (the plain characters of a
// string, the digits of a number) is copied in a tight loop with one bound
// for the whole run, and the actions that only begin a value are done on
// the copies; the other actions work on the parser itself.
size_t feed_text(JSPParser* p, const unsigned char* s, size_t n) {
  const unsigned char* at = s;
  const unsigned char* const end = s + n;
  while (at < end) {
    int state = p->state;
    int8_t type = p->value_type;
    char* const buf = p->buffer;  // actions never move the buffer
    char* out = buf + p->buffer_length;
    char* const out_end = buf + p->buffer_capacity - 1;  // room for one more character and the NUL
    while (at < end && out < out_end) {
      const int c = *at;
      const int next = kNext.v[state][c];
      if (next >= 0) {
        if (c > ' ' || type) *out++ = (char)c;
        ++at;
        if (next == state && type) {
          // a run in a pending value: the rest of a string's plain characters, of a number's digits
          const int8_t* row = kNext.v[state];
          const unsigned char* run_end = end - at < out_end - out ? end : at + (out_end - out);
          while (at < run_end && row[*at] == state) *out++ = (char)*at++;
        }
        state = next;
        continue;
      }
      if (next == A_ERROR) break;  // feed_one below sends it to feed_slow
      // an action: its character, never a blank, joins the buffer first
      *out++ = (char)c;
      ++at;
      uint32_t len = (uint32_t)(out - buf);
      if (begins_value(next)) {
        state = begin_value(next, type, len, buf, point_of(p));
        out = buf + len;
        continue;
      }
      // the other actions work on the parser itself
      p->state = (int8_t)state;
      p->value_type = type;
      p->buffer_length = len;
      p->last_char = c;
      if (!act(p, next)) return (size_t)(at - 1 - s);
      state = p->state;
      type = p->value_type;
      out = buf + p->buffer_length;
    }
    p->state = (int8_t)state;
    p->value_type = type;
    p->buffer_length = (uint32_t)(out - buf);
    if (at > s) p->last_char = at[-1];
    if (at == end) break;
    if (!feed_one(p, *at)) return (size_t)(at - s);
    ++at;
  }
  return n;
}

}  // namespace

extern "C" {

void jsp_config_defaults(JSPConfig* c) {
  if (!c) return;
  memset(c, 0, sizeof *c);
  c->depth = 127;
  c->malloc_fn = malloc;
  c->free_fn = free;
  c->max_buffer = JSP_DEFAULT_MAX_BUFFER;
}

JSPParser* jsp_create(const JSPConfig* config) {
  JSPConfig defaults;
  jsp_config_defaults(&defaults);
  const JSPConfig* c = config ? config : &defaults;
  void* (*alloc)(size_t) = malloc;
  void (*release)(void*) = free;
  if (c->malloc_fn && c->free_fn) {
    alloc = c->malloc_fn;
    release = c->free_fn;
  }
  JSPParser* p = (JSPParser*)alloc(sizeof(JSPParser));
  if (!p) return nullptr;
  memset(p, 0, sizeof *p);
  p->malloc_fn = alloc;
  p->free_fn = release;
  p->callback = c->callback;
  p->callback_ctx = c->callback_ctx;
  p->allow_comments = c->allow_comments ? 1 : 0;
  p->floats_manually = c->handle_floats_manually ? 1 : 0;
  p->depth = c->depth == 0 ? 1 : c->depth;
  p->max_buffer = c->max_buffer;
  const struct lconv* lc = localeconv();
  p->decimal_point = lc && lc->decimal_point && lc->decimal_point[0] ? lc->decimal_point[0] : '.';
  if (!jsp_reset(p)) {
    release(p);
    return nullptr;
  }
  return p;
}

int jsp_reset(JSPParser* p) {
  if (!p) return 0;
  p->state = S_GO;
  p->top = -1;
  if (!p->set_up) {
    if (p->depth <= 0) {
      p->depth = -1;
      p->stack = p->inline_stack;
      p->stack_capacity = kInlineStack;
    } else if (p->depth + 1 <= kInlineStack) {
      p->stack = p->inline_stack;
      p->stack_capacity = kInlineStack;
    } else {
      p->stack = (int8_t*)p->malloc_fn((size_t)p->depth + 1);
      if (!p->stack) return 0;
      p->stack_capacity = p->depth + 1;
    }
    p->buffer = p->inline_buffer;
    p->buffer_capacity = buffer_limit(p) < kInlineBuffer ? (uint32_t)buffer_limit(p) : kInlineBuffer;
    p->set_up = true;
  }
  p->value_type = 0;
  p->escaped = 0;
  p->in_comment = 0;
  p->high_surrogate = 0;
  p->error = JSP_ERROR_NONE;
  push_mode(p, MODE_DONE);
  buffer_clear(p);
  return 1;
}

void jsp_destroy(JSPParser* p) {
  if (!p) return;
  if (p->stack && p->stack != p->inline_stack) p->free_fn(p->stack);
  if (p->buffer && p->buffer != p->inline_buffer) p->free_fn(p->buffer);
  p->free_fn(p);
}

int jsp_feed(JSPParser* p, int c) {
  if ((unsigned)c > 255u) {
    p->last_char = c;
    return fail(p, JSP_ERROR_INVALID_CHAR);
  }
  return feed_one(p, c);
}

size_t jsp_feed_text(JSPParser* p, const char* text, size_t length) {
  return feed_text(p, (const unsigned char*)text, length);
}

int jsp_finish(JSPParser* p) {
  if (!p) return 0;
  // a document is complete once its outermost collection has closed
  if (p->state == S_OK && p->top == 0 && p->stack[0] == MODE_DONE) {
    --p->top;
    return 1;
  }
  p->error = JSP_ERROR_UNBALANCED;
  return 0;
}

int jsp_is_blank(const char* s) {
  if (!s) return 0;
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return 0;
  return 1;
}

int jsp_last_error(const JSPParser* p) { return p ? p->error : JSP_ERROR_NONE; }

}  // extern "C"
