/* Element tree over expat: the small tree layer under the GBK XML readers.
 *
 * A parser builds one tree per load (from a buffer, an open FILE read in
 * 5000-byte pieces, or a path).  Each element has a name, an optional text
 * (its character data; trimmed when the parser ignores white space), its
 * attributes and its children in document order.  All strings are mutable
 * NUL-terminated byte strings owned by the tree.  Documents nested deeper
 * than YXML_MAX_DEPTH elements are refused (the load fails with code
 * YXML_ERROR_EXPAT and expat's "parsing aborted" state).
 */
#ifndef LW_YDR_XML_XML_TREE_H
#define LW_YDR_XML_XML_TREE_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define YXML_MAX_DEPTH 1024

typedef struct yxml_parser yxml_parser;
typedef struct yxml_tree yxml_tree;
typedef struct yxml_element yxml_element;
typedef struct yxml_attribute yxml_attribute;

/* the layer's own error codes (kept per thread) */
enum {
  YXML_ERROR_NONE = 0,
  YXML_ERROR_NOMEM = 1,
  YXML_ERROR_IO = 2,
  YXML_ERROR_CALLBACK = 3,
  YXML_ERROR_EXPAT = 4
};

/* parser */
yxml_parser* yxml_parser_create(void);
void yxml_parser_free(yxml_parser* parser);
void yxml_parser_ignore_whitespaces(yxml_parser* parser, int ignore);
void* yxml_parser_expat(yxml_parser* parser); /* the XML_Parser underneath */
int yxml_parser_load_buffer(yxml_parser* parser, const char* buffer, unsigned int size); /* 1 ok, 0 failed */
int yxml_parser_load_fp(yxml_parser* parser, FILE* in);
int yxml_parser_load_file(yxml_parser* parser, const char* path);
yxml_tree* yxml_parser_tree(yxml_parser* parser);      /* the finished tree, still owned by the parser */
yxml_tree* yxml_parser_take_tree(yxml_parser* parser); /* hands the tree to the caller */

/* errors */
int yxml_error_code(void);                 /* the calling thread's last error of this layer */
const char* yxml_error_string(int code);   /* "No error", ... ; never null */
int yxml_error_expat_code(yxml_parser* parser);
const char* yxml_error_expat_string(int expat_code); /* never null */
int yxml_error_expat_line(yxml_parser* parser);
int yxml_error_expat_column(yxml_parser* parser);

/* tree */
yxml_element* yxml_tree_root(const yxml_tree* tree);
void yxml_tree_free(yxml_tree* tree);
void yxml_tree_set_xml_encoding(yxml_tree* tree, const char* encoding);
void yxml_tree_set_xml_standalone(yxml_tree* tree, const char* standalone);
int yxml_tree_save_fp(const yxml_tree* tree, FILE* out); /* 1 ok, 0 failed */

/* elements */
const char* yxml_element_name(const yxml_element* element);
const char* yxml_element_contents(const yxml_element* element); /* null: no text */
yxml_element* yxml_element_next(const yxml_element* parent, const yxml_element* child); /* child null: first */
yxml_element* yxml_element_by_name(const yxml_element* parent, const char* name);      /* first, exact */
yxml_element* yxml_element_parent(const yxml_element* element);
unsigned int yxml_element_count(const yxml_element* parent);
yxml_attribute* yxml_attribute_next(const yxml_element* element, const yxml_attribute* attribute);
yxml_attribute* yxml_attribute_by_name(const yxml_element* element, const char* name); /* exact */
const char* yxml_attribute_name(const yxml_attribute* attribute);
const char* yxml_attribute_value(const yxml_attribute* attribute);

/* in-place string access for the GBK fold */
char* yxml_element_name_mut(yxml_element* element);
char* yxml_element_contents_mut(yxml_element* element);
char* yxml_attribute_name_mut(yxml_attribute* attribute);
char* yxml_attribute_value_mut(yxml_attribute* attribute);

#ifdef __cplusplus
}
#endif

#endif
