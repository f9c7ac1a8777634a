// Element tree over expat.
#include "ydr/xml/xml_tree.h"

#include <expat.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

// Builds a heap tree of elements and attributes from expat callbacks and offers C functions to
// walk, search, edit and save it. A load runs begin_load, which drops the old tree, then feed,
// which pushes bytes into expat while on_start, on_chars and on_end grow the tree at the current
// element, then finish_load, which keeps a complete tree or frees it. The load status is kept per
// thread in t_error, not per parser. The parser owns its tree until yxml_parser_take_tree hands it
// over.
struct yxml_attribute {
  char* name;
  char* value;
  yxml_attribute* next;
};

// Owns its strings, attributes and children. Children form a singly linked list through next; last
// and attrs_tail make appending constant-time and keep document order. The parent link lets the
// tree be freed and saved without recursion.
struct yxml_element {
  char* name;
  char* text;  // null: no text
  yxml_attribute* attrs;
  yxml_attribute* attrs_tail;
  yxml_element* parent;
  yxml_element* first;
  yxml_element* last;
  yxml_element* next;
};

// The three strings are null when the document did not declare them, and saving then uses
// defaults.
struct yxml_tree {
  yxml_element* root;
  char* version;
  char* encoding;
  char* standalone;
};

struct yxml_parser {
  XML_Parser xp;
  yxml_tree* tree;
  // Innermost open element, null outside the root. Its text collects in texts[depth - 1].
  yxml_element* current;
  std::string* texts;  // character data of each open element, by depth
  int depth;
  int ignore_ws;
  // The first error wins and takes precedence over the generic expat error that follows an abort.
  int failed;  // the layer's error during a load
};

namespace {

thread_local int t_error = YXML_ERROR_NONE;

char* dup(const char* s) {
  size_t n = strlen(s);
  char* p = static_cast<char*>(malloc(n + 1));
  if (p) memcpy(p, s, n + 1);
  return p;
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Leaves the element itself and its children to the caller.
void free_element_fields(yxml_element* e) {
  yxml_attribute* a = e->attrs;
  while (a) {
    yxml_attribute* n = a->next;
    free(a->name);
    free(a->value);
    free(a);
    a = n;
  }
  free(e->name);
  free(e->text);
}

// frees a subtree without recursion
void free_subtree(yxml_element* top) {
  if (!top) return;
  yxml_element* e = top;
  for (;;) {
    while (e->first) e = e->first;  // descend to a leaf
    // Must be read before the element is freed.
    yxml_element* parent = e->parent;
    // Comparing with top ends the walk there, so the parent and siblings of a subtree are not
    // touched.
    if (e == top) {
      free_element_fields(e);
      free(e);
      return;
    }
    // The next sibling becomes the first child, so the loop descends into it next. For a root with
    // children a and b, the order is a, b, root.
    parent->first = e->next;  // unlink the leaf and free it
    free_element_fields(e);
    free(e);
    e = parent;
  }
}

// XML_FALSE makes the stop final. XML_Parse then reports an error, and feed keeps the code stored
// here.
void abort_load(yxml_parser* p, int err) {
  if (!p->failed) p->failed = err;
  XML_StopParser(p->xp, XML_FALSE);
}

void XMLCALL on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
  yxml_parser* p = static_cast<yxml_parser*>(ud);
  // texts has YXML_MAX_DEPTH slots, so a deeper element would index past its end.
  if (p->depth >= YXML_MAX_DEPTH) {
    abort_load(p, YXML_ERROR_CALLBACK);
    return;
  }
  yxml_element* e = static_cast<yxml_element*>(calloc(1, sizeof(yxml_element)));
  if (!e) {
    abort_load(p, YXML_ERROR_NOMEM);
    return;
  }
  e->name = dup(name);
  if (!e->name) {
    free(e);
    abort_load(p, YXML_ERROR_NOMEM);
    return;
  }
  // attach first so that a later failure frees it with the tree
  e->parent = p->current;
  if (p->current) {
    if (p->current->last)
      p->current->last->next = e;
    else
      p->current->first = e;
    p->current->last = e;
  } else if (!p->tree->root) {
    p->tree->root = e;
  }
  // expat passes names and values in alternation, ended by a null name.
  for (int i = 0; atts && atts[i]; i += 2) {
    yxml_attribute* a = static_cast<yxml_attribute*>(calloc(1, sizeof(yxml_attribute)));
    if (!a) {
      abort_load(p, YXML_ERROR_NOMEM);
      return;
    }
    a->name = dup(atts[i]);
    a->value = dup(atts[i + 1]);
    // The attribute is linked before its copies are checked, so after a failed copy it is still
    // freed with the tree.
    if (e->attrs_tail)
      e->attrs_tail->next = a;
    else
      e->attrs = a;
    e->attrs_tail = a;
    if (!a->name || !a->value) {
      abort_load(p, YXML_ERROR_NOMEM);
      return;
    }
  }
  // The slot is shared by successive elements of the same depth and may hold text from an aborted
  // load.
  p->texts[p->depth].clear();
  // The element becomes current only once it is complete.
  p->current = e;
  p->depth++;
}

// Closes the current element and stores its collected text as one string. Text before and after a
// child ends up joined, as both went into the same slot.
void XMLCALL on_end(void* ud, const XML_Char*) {
  yxml_parser* p = static_cast<yxml_parser*>(ud);
  // With no open element there is no slot to read, and depth - 1 would be negative.
  if (!p->current || p->depth <= 0) return;
  std::string& t = p->texts[p->depth - 1];
  size_t b = 0, n = t.size();
  // Trims the ends only and keeps inner blanks. For two blanks, "ab" and one blank, b is 2 and n
  // is 4, which leaves "ab". Text of blanks alone leaves b equal to n, so text stays null.
  if (p->ignore_ws) {
    while (b < n && is_ws(t[b])) b++;
    while (n > b && is_ws(t[n - 1])) n--;
  }
  if (n > b) {
    char* s = static_cast<char*>(malloc(n - b + 1));
    if (!s) {
      abort_load(p, YXML_ERROR_NOMEM);
      return;
    }
    memcpy(s, t.data() + b, n - b);
    s[n - b] = 0;
    p->current->text = s;
  }
  t.clear();
  p->current = p->current->parent;
  p->depth--;
}

void XMLCALL on_chars(void* ud, const XML_Char* s, int len) {
  yxml_parser* p = static_cast<yxml_parser*>(ud);
  if (p->depth <= 0) return;
  try {
    // expat may deliver one run of text in several calls, so pieces are appended.
    p->texts[p->depth - 1].append(s, static_cast<size_t>(len));
  } catch (...) {
    // An exception must not unwind through expat's C code, so it becomes an abort.
    abort_load(p, YXML_ERROR_NOMEM);
  }
}

void XMLCALL on_decl(void* ud, const XML_Char* version, const XML_Char* encoding, int standalone) {
  yxml_parser* p = static_cast<yxml_parser*>(ud);
  if (version && !p->tree->version) p->tree->version = dup(version);
  if (encoding && !p->tree->encoding) p->tree->encoding = dup(encoding);
  // expat passes -1 when the declaration has no standalone part.
  if (standalone >= 0 && !p->tree->standalone) p->tree->standalone = dup(standalone ? "yes" : "no");
}

// Resets the load state and replaces the old tree with an empty one, so pointers into the old tree
// become invalid even if the new load fails.
bool begin_load(yxml_parser* p) {
  t_error = YXML_ERROR_NONE;
  p->failed = 0;
  p->depth = 0;
  p->current = nullptr;
  yxml_tree_free(p->tree);
  p->tree = static_cast<yxml_tree*>(calloc(1, sizeof(yxml_tree)));
  if (!p->tree) {
    t_error = YXML_ERROR_NOMEM;
    return false;
  }
  return true;
}

// Success needs a root and no element left open. On failure the partial tree is freed, and the
// error is chosen in order: a code in failed, one the caller put in t_error, then the expat code.
// A null buffer therefore reports YXML_ERROR_IO.
int finish_load(yxml_parser* p, bool ok) {
  if (ok && !p->failed && p->depth == 0 && p->tree && p->tree->root) return 1;
  t_error = p->failed ? p->failed : (ok ? YXML_ERROR_EXPAT : (t_error ? t_error : YXML_ERROR_EXPAT));
  yxml_tree_free(p->tree);
  p->tree = nullptr;
  return 0;
}

bool feed(yxml_parser* p, const char* data, int len, bool final) {
  if (XML_Parse(p->xp, data, len, final ? XML_TRUE : XML_FALSE) == XML_STATUS_ERROR) {
    // After an abort by a callback, its more precise code is kept.
    if (!p->failed) p->failed = YXML_ERROR_EXPAT;
    return false;
  }
  return true;
}

void write_escaped(FILE* out, const char* s, bool attr) {
  for (; *s; ++s) {
    switch (*s) {
      case '&': fputs("&amp;", out); break;
      case '<': fputs("&lt;", out); break;
      case '>': fputs("&gt;", out); break;
      case '"':
        // Quotes need escaping only inside attribute values, which they delimit.
        if (attr) {
          fputs("&quot;", out);
          break;
        }
        /* fall through */
      default: fputc(*s, out);
    }
  }
}

}  // namespace

extern "C" {

yxml_parser* yxml_parser_create(void) {
  // The parentheses zero the plain fields, so the tree starts null and whitespace is kept by
  // default.
  yxml_parser* p = new (std::nothrow) yxml_parser();
  if (!p) {
    t_error = YXML_ERROR_NOMEM;
    return nullptr;
  }
  p->texts = new (std::nothrow) std::string[YXML_MAX_DEPTH];
  p->xp = XML_ParserCreate(nullptr);
  // Both allocations are tried before the check, so either may be null here; delete[] accepts
  // null.
  if (!p->xp || !p->texts) {
    if (p->xp) XML_ParserFree(p->xp);
    delete[] p->texts;
    delete p;
    t_error = YXML_ERROR_NOMEM;
    return nullptr;
  }
  // no external-entity handler is ever installed: nothing outside the document is read
  XML_SetUserData(p->xp, p);
  XML_SetElementHandler(p->xp, on_start, on_end);
  XML_SetCharacterDataHandler(p->xp, on_chars);
  XML_SetXmlDeclHandler(p->xp, on_decl);
  t_error = YXML_ERROR_NONE;
  return p;
}

void yxml_parser_free(yxml_parser* p) {
  if (!p) return;
  yxml_tree_free(p->tree);
  XML_ParserFree(p->xp);
  delete[] p->texts;
  delete p;
}

// Read when an element ends, so it should be set before loading.
void yxml_parser_ignore_whitespaces(yxml_parser* p, int ignore) {
  if (p) p->ignore_ws = ignore ? 1 : 0;
}

void* yxml_parser_expat(yxml_parser* p) { return p ? p->xp : nullptr; }

int yxml_parser_load_buffer(yxml_parser* p, const char* buffer, unsigned int size) {
  if (!p) return 0;
  if (!begin_load(p)) return 0;
  // XML_Parse takes an int length, so larger sizes cannot be passed in one call.
  if (!buffer || size > 0x7fffffffu) {
    t_error = YXML_ERROR_IO;
    return finish_load(p, false);
  }
  bool ok = feed(p, buffer, static_cast<int>(size), true);
  return finish_load(p, ok);
}

int yxml_parser_load_fp(yxml_parser* p, FILE* in) {
  if (!p) return 0;
  if (!begin_load(p)) return 0;
  if (!in) {
    t_error = YXML_ERROR_IO;
    return finish_load(p, false);
  }
  char chunk[5000];
  bool ok = true;
  for (;;) {
    size_t n = fread(chunk, 1, sizeof chunk, in);
    // Storing the code in failed gives the read error priority in finish_load.
    if (n < sizeof chunk && ferror(in)) {
      p->failed = YXML_ERROR_IO;
      ok = false;
      break;
    }
    // Only a short read at end of file is final. A file of 10000 bytes gives two full chunks and
    // then an empty third one that ends the parse.
    bool last = n < sizeof chunk && feof(in);
    if (!feed(p, chunk, static_cast<int>(n), last)) {
      ok = false;
      break;
    }
    if (last) break;
  }
  return finish_load(p, ok);
}

int yxml_parser_load_file(yxml_parser* p, const char* path) {
  if (!p) return 0;
  FILE* in = path ? fopen(path, "rb") : nullptr;
  if (!in) {
    // A failed open also drops the previous tree. The error is set afterwards because begin_load
    // clears it.
    begin_load(p);
    t_error = YXML_ERROR_IO;
    return finish_load(p, false);
  }
  int r = yxml_parser_load_fp(p, in);
  fclose(in);
  return r;
}

yxml_tree* yxml_parser_tree(yxml_parser* p) { return p ? p->tree : nullptr; }

// The caller must free the result with yxml_tree_free. Clearing the parser's pointer keeps a later
// load or yxml_parser_free from freeing it too.
yxml_tree* yxml_parser_take_tree(yxml_parser* p) {
  if (!p) return nullptr;
  yxml_tree* t = p->tree;
  p->tree = nullptr;
  return t;
}

int yxml_error_code(void) { return t_error; }

const char* yxml_error_string(int code) {
  // Overwritten by the next unknown code on the same thread.
  static thread_local char unknown[48];
  switch (code) {
    case YXML_ERROR_NONE: return "No error";
    case YXML_ERROR_NOMEM: return "Out of memory";
    case YXML_ERROR_IO: return "Input/Output error";
    case YXML_ERROR_CALLBACK: return "Callback error";
    case YXML_ERROR_EXPAT: return "Internal Expat parser error";
  }
  snprintf(unknown, sizeof unknown, "Unknown error code (%d)", code);
  return unknown;
}

int yxml_error_expat_code(yxml_parser* p) { return p ? static_cast<int>(XML_GetErrorCode(p->xp)) : 0; }

const char* yxml_error_expat_string(int code) {
  const XML_LChar* s = XML_ErrorString(static_cast<enum XML_Error>(code));
  return s ? s : "";
}

int yxml_error_expat_line(yxml_parser* p) { return p ? static_cast<int>(XML_GetCurrentLineNumber(p->xp)) : 0; }

int yxml_error_expat_column(yxml_parser* p) {
  return p ? static_cast<int>(XML_GetCurrentColumnNumber(p->xp)) : 0;
}

yxml_element* yxml_tree_root(const yxml_tree* t) { return t ? t->root : nullptr; }

void yxml_tree_free(yxml_tree* t) {
  if (!t) return;
  free_subtree(t->root);
  free(t->version);
  free(t->encoding);
  free(t->standalone);
  free(t);
}

// Changes only the declaration; saving does not convert the text. The old string is freed first,
// so encoding must not point to it. Null restores the default used on saving.
void yxml_tree_set_xml_encoding(yxml_tree* t, const char* encoding) {
  if (!t) return;
  free(t->encoding);
  t->encoding = encoding ? dup(encoding) : nullptr;
}

void yxml_tree_set_xml_standalone(yxml_tree* t, const char* standalone) {
  if (!t) return;
  free(t->standalone);
  t->standalone = standalone ? dup(standalone) : nullptr;
}

// Writes the tree indented by depth and returns 1, or 0 for null arguments or a stream error. An
// element's text is written before its children, wherever it stood in the source.
int yxml_tree_save_fp(const yxml_tree* t, FILE* out) {
  if (!t || !out) return 0;
  fprintf(out, "<?xml version=\"%s\" encoding=\"%s\" standalone=\"%s\"?>\n\n", t->version ? t->version : "1.0",
          t->encoding ? t->encoding : "UTF-8", t->standalone ? t->standalone : "no");
  // iterative pre/post-order walk
  const yxml_element* e = t->root;
  int depth = 0;
  while (e) {
    for (int i = 0; i < depth; i++) fputs("  ", out);
    fprintf(out, "<%s", e->name);
    for (const yxml_attribute* a = e->attrs; a; a = a->next) {
      fprintf(out, " %s=\"", a->name);
      write_escaped(out, a->value, true);
      fputc('"', out);
    }
    if (!e->first && !e->text) {
      fputs("/>\n", out);
    } else {
      fputc('>', out);
      if (e->text) write_escaped(out, e->text, false);
      if (e->first) {
        fputc('\n', out);
        e = e->first;
        depth++;
        // The closing tag of an element with children is written later, on the way back up.
        continue;
      }
      fprintf(out, "</%s>\n", e->name);
    }
    // move to the next sibling, closing parents on the way up
    while (e && !e->next) {
      // An element without a next sibling was the last child, so its parent is closed and checked
      // in turn. Past the root, e becomes null and ends the outer loop.
      e = e->parent;
      if (!e) break;
      depth--;
      for (int i = 0; i < depth; i++) fputs("  ", out);
      fprintf(out, "</%s>\n", e->name);
    }
    if (e) e = e->next;
  }
  // The stream's error flag is sticky, so one check at the end covers all the writes above.
  return ferror(out) ? 0 : 1;
}

const char* yxml_element_name(const yxml_element* e) { return e ? e->name : nullptr; }
const char* yxml_element_contents(const yxml_element* e) { return e ? e->text : nullptr; }

// Pass a null child to get the first one, then the previous result to go on; parent is ignored
// from then on.
yxml_element* yxml_element_next(const yxml_element* parent, const yxml_element* child) {
  if (child) return child->next;
  return parent ? parent->first : nullptr;
}

// Returns the first match among direct children only, comparing case-sensitively.
yxml_element* yxml_element_by_name(const yxml_element* parent, const char* name) {
  if (!parent || !name) return nullptr;
  for (yxml_element* c = parent->first; c; c = c->next)
    if (strcmp(c->name, name) == 0) return c;
  return nullptr;
}

yxml_element* yxml_element_parent(const yxml_element* e) { return e ? e->parent : nullptr; }

// Counts direct children by walking the list, so the cost grows with their number.
unsigned int yxml_element_count(const yxml_element* parent) {
  unsigned int n = 0;
  for (const yxml_element* c = parent ? parent->first : nullptr; c; c = c->next) n++;
  return n;
}

yxml_attribute* yxml_attribute_next(const yxml_element* e, const yxml_attribute* a) {
  if (a) return a->next;
  return e ? e->attrs : nullptr;
}

yxml_attribute* yxml_attribute_by_name(const yxml_element* e, const char* name) {
  if (!e || !name) return nullptr;
  for (yxml_attribute* a = e->attrs; a; a = a->next)
    if (strcmp(a->name, name) == 0) return a;
  return nullptr;
}

const char* yxml_attribute_name(const yxml_attribute* a) { return a ? a->name : nullptr; }
const char* yxml_attribute_value(const yxml_attribute* a) { return a ? a->value : nullptr; }
// The four _mut functions return strings the tree still owns. They may be changed in place but not
// lengthened or freed.
char* yxml_element_name_mut(yxml_element* e) { return e ? e->name : nullptr; }
char* yxml_element_contents_mut(yxml_element* e) { return e ? e->text : nullptr; }
char* yxml_attribute_name_mut(yxml_attribute* a) { return a ? a->name : nullptr; }
char* yxml_attribute_value_mut(yxml_attribute* a) { return a ? a->value : nullptr; }

}  // extern "C"
