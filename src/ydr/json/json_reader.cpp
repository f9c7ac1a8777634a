// Host records as JSON: the reader.  The walk asks for one token at a time
// (a brace, a key, a value, a bracket) and feeds characters to the push
// parser until its callback has delivered it.
#include <stdlib.h>

#include "ydr/json/jsp.h"
#include "ydr/json/ydr_json.h"
#include "ydr/xml/record_common.h"

using namespace ydrrec;

namespace {

// Returned when the characters run out before the expected token has come.
const int kEnded = YDR_ERR(0x76);
// Returned when the parser refuses a character, when a token is not the expected one, or when a
// member's value is neither a number nor a string.
const int kMalformed = YDR_ERR(0x77);
constexpr uint32_t kTokenSize = 2000000;
constexpr int kParserDepth = 20;

enum Expect {
  E_NONE, E_OBJECT_BEGIN, E_OBJECT_END, E_ARRAY_BEGIN, E_ARRAY_END, E_KEY, E_KEY_OR_END, E_VALUE, E_SKIP,
  E_VALUE_OR_END, E_OBJECT_OR_END  // an element of an array of open length, or its "]"
};
enum Kind { K_NONE, K_INTEGER, K_FLOAT, K_NULL, K_TRUE, K_FALSE, K_STRING };

// Joins the character input, the parser callback's state and the pull calls of the walk. The
// single token buffer holds keys and values alike, so a key must be used before the next value is
// read.
struct Source {
  // characters
  const unsigned char* ptr = nullptr;
  size_t len = 0, pos = 0;
  FILE* file = nullptr;
  // token state: the callback's context
  char* token = nullptr;  // the last key or value text
  uint32_t token_len = 0;
  int skip_depth = 0;
  bool done = false, error = false;
  // Tokens that came along with the one asked for. A number has no end mark of its own, so the
  // character that ends it may also close the object or array; the flag keeps that closing until
  // the walk asks for it.
  bool pending_brace = false, pending_bracket = false, pending_key = false;
  int expect = E_NONE;
  int kind = K_NONE;
  JSPParser* parser = nullptr;

  // Gives 0 at the end of the input; a NUL byte in the text looks the same, so pull ends there
  // too.
  int getc_() {
    if (file) {
      int c = fgetc(file);
      return c == EOF ? 0 : c;
    }
    return pos < len ? ptr[pos++] : 0;
  }

  // a text held whole (a NUL inside it would cut it: refused)
  bool keep(const JSPValue* v) {
    // The length must stay below kTokenSize because the copy below takes the terminating NUL as
    // well.
    if (!v || v->length >= kTokenSize || strlen(v->text) != v->length) return false;
    memcpy(token, v->text, v->length + 1);
    token_len = v->length;
    return true;
  }

  // Called by the parser, possibly more than once for one character. Returning 1 accepts the
  // token; leaving the switch marks an error, which makes pull fail.
  int on_token(int type, const JSPValue* v) {
    switch (expect) {
      case E_OBJECT_BEGIN: if (type != JSP_TOKEN_OBJECT_BEGIN) break; done = true; return 1;
      case E_OBJECT_END: if (type != JSP_TOKEN_OBJECT_END) break; done = true; return 1;
      case E_ARRAY_BEGIN: if (type != JSP_TOKEN_ARRAY_BEGIN) break; done = true; return 1;
      case E_ARRAY_END: if (type != JSP_TOKEN_ARRAY_END) break; done = true; return 1;
      case E_KEY:
      case E_KEY_OR_END:
        if (type == JSP_TOKEN_KEY) {
          if (!keep(v)) break;
          pending_key = true;
          done = true;
          return 1;
        }
        if (expect == E_KEY_OR_END && type == JSP_TOKEN_OBJECT_END) {
          pending_brace = true;
          done = true;
          return 1;
        }
        break;
      case E_OBJECT_OR_END:
        if (type != JSP_TOKEN_OBJECT_BEGIN && type != JSP_TOKEN_ARRAY_END) break;
        if (type == JSP_TOKEN_ARRAY_END) pending_bracket = true;
        done = true;
        return 1;
      case E_VALUE:
      case E_VALUE_OR_END:
        // The bracket may follow a number from the same character. Here kind is left alone, so
        // element_or_end can still tell "a value, then the end" from "the end only".
        if (expect == E_VALUE_OR_END && type == JSP_TOKEN_ARRAY_END) {
          pending_bracket = true;
          done = true;
          return 1;
        }
        switch (type) {
          case JSP_TOKEN_INTEGER: case JSP_TOKEN_FLOAT: case JSP_TOKEN_STRING:
            if (done || !keep(v)) break;
            kind = type == JSP_TOKEN_INTEGER ? K_INTEGER : type == JSP_TOKEN_FLOAT ? K_FLOAT : K_STRING;
            done = true;
            return 1;
          case JSP_TOKEN_NULL: case JSP_TOKEN_TRUE: case JSP_TOKEN_FALSE:
            if (done) break;
            kind = type == JSP_TOKEN_NULL ? K_NULL : type == JSP_TOKEN_TRUE ? K_TRUE : K_FALSE;
            done = true;
            return 1;
          // In "[1,2]" the "]" delivers the integer 2 first and then the array end. The value is
          // already done, so the bracket is only noted for array_end.
          case JSP_TOKEN_ARRAY_END: pending_bracket = true; return 1;
          case JSP_TOKEN_OBJECT_END: pending_brace = true; return 1;
          default: break;
        }
        break;
      case E_SKIP:
        if (type == JSP_TOKEN_OBJECT_BEGIN || type == JSP_TOKEN_ARRAY_BEGIN) {
          ++skip_depth;
        } else if (type == JSP_TOKEN_OBJECT_END || type == JSP_TOKEN_ARRAY_END) {
          // A closing at depth 0 belongs to the enclosing object or array, not to the skipped
          // value: skipping 5 in {"x":5} delivers the integer and then this brace.
          if (skip_depth == 0) {
            (type == JSP_TOKEN_OBJECT_END ? pending_brace : pending_bracket) = true;
            return 1;
          }
          --skip_depth;
        }
        // The skip is over once a whole value has passed at depth 0. For {"a":1} the depth goes to
        // 1, the key and the 1 do not finish it, and the closing brace brings it back to 0.
        if (skip_depth == 0 && type != JSP_TOKEN_KEY) done = true;
        return 1;
      default:
        break;
    }
    error = true;
    return 0;
  }

  // feed characters until the expectation is met
  int pull(int what) {
    // The expectation must be set before feeding, since the callback judges each token by it.
    expect = what;
    done = error = false;
    while (!done) {
      int c = getc_();
      if (c == 0) return kEnded;
      if (!jsp_feed(parser, c) || error) return kMalformed;
    }
    return 0;
  }

  int object_begin() { return pull(E_OBJECT_BEGIN); }
  // the next value or "{" of an array, or its "]" (*end)
  int element_or_end(bool object, bool* end) {
    *end = false;
    // A bracket noted with the previous number ends the array without reading further.
    if (!pending_bracket) {
      // Cleared so that a kind left from an earlier value is not taken for a new element.
      kind = K_NONE;
      int r = pull(object ? E_OBJECT_OR_END : E_VALUE_OR_END);
      if (r) return r;
      // For "[7]" the first call gets both 7 and the bracket and reports the value; the flag stays
      // set, and the next call reports the end.
      if (object ? !pending_bracket : kind != K_NONE) return 0;
    }
    pending_bracket = false;
    *end = true;
    return 0;
  }
  int array_begin() { return pull(E_ARRAY_BEGIN); }
  int value() { return pull(E_VALUE); }
  int object_end() {
    if (pending_brace) {
      pending_brace = false;
      return 0;
    }
    return pull(E_OBJECT_END);
  }
  int array_end() {
    if (pending_bracket) {
      pending_bracket = false;
      return 0;
    }
    return pull(E_ARRAY_END);
  }
  // *end: the object closed instead
  int key_or_end(bool* end) {
    *end = false;
    // Feeds characters only when nothing is held back; a brace that came with the last number is
    // used up first.
    if (!pending_key && !pending_brace) {
      int r = pull(E_KEY_OR_END);
      if (r) return r;
    }
    if (pending_key) {
      pending_key = false;
      return 0;
    }
    pending_brace = false;
    *end = true;
    return 0;
  }
  int skip_value() {
    skip_depth = 0;
    token_len = 0;
    token[0] = '\0';
    return pull(E_SKIP);
  }
};

int token_handler(void* ctx, int type, const JSPValue* v) { return static_cast<Source*>(ctx)->on_token(type, v); }

// One composite member being read, or the outermost record. inst points at the current instance,
// left counts those still allowed, including the current one, and nread those completed.
struct RLevel {
  const YDRMeta* meta;
  const YDREntry* member;
  int64_t left;
  int chosen;      // a union level: its chosen member
  char* inst;
  int64_t nread;
  bool open;       // an array whose length the text gives
  uint64_t seen;   // the entries (the first 64) whose keys this instance held
};

struct JsonReader : HostFill {
  Source* src;
  RLevel st[YDR_MAX_LEVEL];
  int depth = 0;

  // With fetched set, element_or_end has already read the value, so only the conversion remains.
  int read_value(const YDREntry* e, char** pos, bool fetched = false) {
    int r = fetched ? 0 : src->value();
    if (r) return r;
    if (src->kind != K_INTEGER && src->kind != K_FLOAT && src->kind != K_STRING) return kMalformed;
    return convert(e, pos, src->token);
  }

  // the first entry of the level named like the key; null when none or not readable here
  const YDREntry* find(const RLevel& L, const char* key) const {
    const YDREntry* es = ydr_meta_entries(L.meta);
    int i = 0;
    for (; i < L.meta->iEntriesNum; ++i)
      if (strcmp(ydr_lib_str(lib, es[i].ptrName), key) == 0) break;
    if (i >= L.meta->iEntriesNum || is_pointer(es + i)) return nullptr;
    // In a union only the chosen member may be read; the key of another one has its value skipped.
    if (L.meta->iType == YDR_META_KIND_UNION && i != L.chosen) return nullptr;
    return es + i;
  }

  // An array whose count member comes later in the text (or not at all)
  // takes its length from the text, up to its declared count; once the count
  // member has been read, that count holds.
  bool open_length(const RLevel& L, const YDREntry* e) const {
    if (e->stRefer.iUnitSize == 0 || e->iCount == 1) return false;
    const YDREntry* target = (const YDREntry*)ydr_lib_ptr(lib, e->stRefer.ptrEntry);
    const YDREntry* es = ydr_meta_entries(L.meta);
    if (!target || target < es || target >= es + L.meta->iEntriesNum) return false;  // a count inside a member
    int64_t i = target - es;
    // Only 64 entries are tracked. A count member at index 64 or beyond never shows as read, so
    // its array takes its length from the text.
    return i >= 64 || !(L.seen & (1ull << i));
  }

  // Reads a simple member, or an array of them, completely. For a composite it only enters the
  // first object and pushes a level; run then reads the keys inside.
  int member(RLevel& L, const YDREntry* e) {
    int64_t n;
    int r = refer_count(e, L.inst, end, &n);
    if (r) return r;
    bool open = open_length(L, e);
    // The stored count is not yet valid here, so the declared count becomes the upper limit, or no
    // limit when none is declared.
    if (open) n = e->iCount > 0 ? e->iCount : INT64_MAX;
    if (n < 0 || (e->iCount > 0 && n > e->iCount)) return YDR_ERR_REFER;
    if (n == 0) return src->skip_value();
    char* pos = L.inst + e->iHOff;
    // A member too new for the requested version gets its content from fill_at, and its text is
    // passed over so that the walk stays in step.
    if (too_new(e)) {
      if ((r = fill_at(e, pos, e->iCount)) != 0) return r;
      return src->skip_value();
    }
    if (!is_composite(e)) {
      if (e->iCount != 1 && (r = src->array_begin()) != 0) return r;
      int64_t k = 0;
      bool closed = false;
      for (; k < n; ++k) {
        // Leaves the loop on an error or at the bracket, with k the number of elements read. If
        // the declared count is reached first, closed stays false and array_end must still find
        // the bracket.
        if (open && ((r = src->element_or_end(false, &closed)) != 0 || closed)) break;
        if ((r = read_value(e, &pos, open)) != 0) return r;
      }
      if (r) return r;
      if (!closed && e->iCount != 1 && (r = src->array_end()) != 0) return r;
      return set_refer(e, L.inst, k);
    }
    // depth is also the index of the next free level, so this must come before the push.
    if (depth >= YDR_MAX_LEVEL) return YDR_ERR_TOO_COMPLEX;
    const YDRMeta* sub = ydr_lib_meta_at(lib, e->ptrMeta);
    int chosen = -1;
    if (sub->iType == YDR_META_KIND_UNION) {
      // The choice is made when the union's key is met, from the enclosing instance as it stands
      // then.
      if ((r = selected_member(e, sub, L.inst, end, &chosen)) != 0) return r;
      if (chosen < 0 || too_new(ydr_meta_entries(sub) + chosen)) return src->skip_value();
    }
    if (e->iCount != 1 && (r = src->array_begin()) != 0) return r;
    if (open) {
      // The first element is looked for here because an empty array pushes no level; its count is
      // set to 0 at once.
      bool closed;
      if ((r = src->element_or_end(true, &closed)) != 0) return r;
      if (closed) return set_refer(e, L.inst, 0);
    } else if ((r = src->object_begin()) != 0) {
      return r;
    }
    st[depth++] = RLevel{sub, e, n, chosen, pos, 0, open, 0};
    return 0;
  }

  // Walks the record with the explicit stack st instead of recursion. Each turn handles one key of
  // the top level or the closing of its instance.
  int run(const YDRMeta* meta) {
    int r = src->object_begin();
    if (r) return r;
    st[0] = RLevel{meta, nullptr, 1, -1, start, 0, false, 0};
    depth = 1;
    while (depth > 0) {
      RLevel& L = st[depth - 1];
      bool closed;
      if ((r = src->key_or_end(&closed)) != 0) return r;
      if (!closed) {
        const YDREntry* e = find(L, src->token);
        // Marked before the value is read; open_length uses these bits to tell whether an array's
        // count member has already come.
        if (e && e - ydr_meta_entries(L.meta) < 64) L.seen |= 1ull << (e - ydr_meta_entries(L.meta));
        r = e ? member(L, e) : src->skip_value();
        if (r) return r;
        continue;
      }
      // the instance is complete
      L.inst += ydr_get_meta_size(L.meta);
      L.nread++;
      // The next instance has its own count members, none of which has been read yet.
      L.seen = 0;
      bool ended = false;
      // With a limit of 3 and two objects in an open array, left is 1 after the second;
      // element_or_end then finds the bracket, and nread gives 2 as the length.
      if (--L.left > 0) {
        if ((r = L.open ? src->element_or_end(true, &ended) : src->object_begin()) != 0) return r;
        if (!ended) continue;
      }
      RLevel done = L;
      // The outermost level has no member, so the loop must end before done.member is used.
      if (--depth == 0) break;
      // When ended is set, element_or_end has already used up the bracket.
      if (!ended && done.member->iCount != 1 && (r = src->array_end()) != 0) return r;
      if ((r = set_refer(done.member, st[depth - 1].inst, done.nread)) != 0) return r;
    }
    return 0;
  }
};

int read(const YDRMeta* meta, YDRBuffer* host, Source* src, int version) {
  if (meta->iType != YDR_META_KIND_STRUCT) return YDR_ERR_ARG;
  if (version != 0 && version < meta->iBaseVersion) {
    host->len = 0;
    return YDR_ERR_CUTVER;
  }
  JSPConfig cfg;
  jsp_config_defaults(&cfg);
  cfg.callback = token_handler;
  cfg.callback_ctx = src;
  cfg.depth = kParserDepth;
  cfg.allow_comments = 1;
  // Matches keep, which takes at most kTokenSize - 1 characters plus the NUL.
  cfg.max_buffer = kTokenSize - 1;
  src->token = (char*)malloc(kTokenSize);
  src->parser = src->token ? jsp_create(&cfg) : nullptr;
  int r;
  if (!src->parser) {
    r = YDR_ERR(0x75);
    host->len = 0;
  } else {
    src->token[0] = '\0';
    JsonReader rd;
    rd.lib = ydr_meta_lib(meta);
    rd.src = src;
    rd.start = rd.hi = host->ptr;
    // host->len comes in as the room available and goes out as the extent reached, also when run
    // fails.
    rd.end = host->ptr + host->len;
    rd.cut = version;
    r = rd.run(meta);
    host->len = (int32_t)(rd.hi - rd.start);
  }
  jsp_destroy(src->parser);
  free(src->token);
  return r;
}

bool bad_host(const YDRMeta* meta, const YDRBuffer* host) { return !meta || !host || !host->ptr || host->len <= 0; }

}  // namespace

extern "C" {

// A host that fails the argument check is left untouched, its length included.
int ydr_json_input_buffer(const YDRMeta* meta, YDRBuffer* host, const YDRBuffer* json, int version) {
  if (bad_host(meta, host) || !json || !json->ptr || json->len <= 0) return YDR_ERR_ARG;
  Source src;
  src.ptr = (const unsigned char*)json->ptr;
  src.len = (size_t)json->len;
  return read(meta, host, &src, version);
}

// The stream stays open and belongs to the caller. Characters are taken one at a time, and none is
// read after the one that completes the outermost object.
int ydr_json_input_stream(const YDRMeta* meta, YDRBuffer* host, FILE* in, int version) {
  if (bad_host(meta, host) || !in) return YDR_ERR_ARG;
  Source src;
  src.file = in;
  return read(meta, host, &src, version);
}

int ydr_json_input_file(const YDRMeta* meta, YDRBuffer* host, const char* path, int version) {
  if (bad_host(meta, host) || !path) return YDR_ERR_ARG;
  FILE* f = fopen(path, "rb");
  if (!f) return YDR_ERR_OPEN_READ;
  Source src;
  src.file = f;
  int r = read(meta, host, &src, version);
  // Reached whether or not the read succeeded, so the file is closed in both cases.
  fclose(f);
  return r;
}

}  // extern "C"
