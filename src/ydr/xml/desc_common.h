// Shared pieces of the description reader, builder and writer (private).
#ifndef LW_YDR_XML_DESC_COMMON_H
#define LW_YDR_XML_DESC_COMMON_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ydr/xml/ydr_xml.h"
#include "ydr/ydr_image.h"

namespace ydrxml {

constexpr int kNameMax = 127;      // characters of a name
constexpr int kDescMax = 1024;     // bytes of a desc, NUL included
constexpr int kCNameMax = 512;     // bytes of a cname, NUL included
constexpr int kCustomMax = 2048;   // bytes of a customattr, NUL included
constexpr int kTablePartMax = 64;  // parts of a primary key or an index column list

inline int err(int n) { return YDR_ERR(n); }

inline bool ieq(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// the value of an attribute, or null
inline const char* attr(const yxml_element* e, const char* name) {
  return yxml_attribute_value(yxml_attribute_by_name(e, name));
}
inline const char* tag(const yxml_element* e) { return yxml_element_name(e); }
inline yxml_element* first_child(const yxml_element* e) { return yxml_element_next(e, nullptr); }
inline yxml_element* next_sibling(const yxml_element* e) { return yxml_element_next(nullptr, e); }

// text with leading and trailing blanks, tabs, CRs and LFs removed
std::string trimmed(const char* s);
// the non-empty trimmed parts of a comma-separated list
std::vector<std::string> split_list(const char* s);

// tag set of a tree: the root's tagsetversion, else the argument
int effective_tagset(const yxml_tree* tree, int tagset_arg);

// element-counting shared by the pre-scan and the meta heads
struct MetaCount {
  int entries = 0;
  uint64_t bytes = 0;    // meta record bytes
  uint64_t strings = 0;  // string-area bytes
  int key_parts = 0;     // primary-key rows reserved
};
// primary-key parts of a struct defined outside the tree being counted (an
// earlier file of the call, or the metalib being extended); -1 when unknown
using KeyLookup = std::function<int(const std::string& struct_name)>;
int count_meta(MetaCount* out, const yxml_element* meta, const yxml_element* root, int tagset, FILE* msg,
               const KeyLookup* outside);
// the pre-scan with such a look-up
int prescan_tree(YDRMetalibParam* param, yxml_tree* tree, int tagset, FILE* msg, const KeyLookup* outside);
// key parts of the struct of that name among the roots' children, following
// dependonstruct within them; -1 when no such struct
int tree_key_parts(const std::vector<const yxml_element*>& roots, const std::string& name, int depth);
// key parts of a struct already in an image
KeyLookup image_key_lookup(const YDRMetalib* lib);
// the bytes a member's default value takes in the string area, counted the
// same way by the pre-scan (from the attribute texts) and by the build
int count_default_bytes(const char* type, const char* value);
// the default text as it is stored: trimmed, cut to at most 1023 bytes
std::string default_text(const char* value);
size_t default_value_bytes(int type, int type_size, const std::string& text);

// image access
inline YDRMacro* macro_at(YDRMetalib* lib, int i) { return ydr_lib_macros(lib) + i; }
inline YDREntry* entry_at(YDRMeta* m, int i) { return ydr_meta_entries(m) + i; }
inline int32_t data_off(YDRMetalib* lib, const void* p) {
  return static_cast<int32_t>(static_cast<const char*>(p) - ydr_lib_data(lib));
}
inline const char* str_at(const YDRMetalib* lib, int32_t off) { return ydr_lib_str(lib, off); }

// stores bytes plus a NUL in the string area; false when the free count is too small
bool store_text(YDRMetalib* lib, const char* s, size_t n, int32_t* off);
bool store_bytes(YDRMetalib* lib, const void* s, size_t n, int32_t* off);

// a cut that does not split a double-byte GBK character
size_t gbk_cut(const char* s, size_t max_bytes);

// the builder's state for one tree
struct Build {
  YDRMetalib* lib;
  FILE* msg;
  int tagset;
  std::map<int32_t, int> key_room;  // meta offset -> reserved primary-key rows
};

int build_macro(Build& b, const yxml_element* e, int* index_out);
int build_group(Build& b, const yxml_element* e);
int build_meta_head(Build& b, const yxml_element* e, const yxml_element* root);
int build_meta_body(Build& b, YDRMeta* meta, const yxml_element* e);
int store_desc(Build& b, const char* value, int32_t* off);
int store_cname(Build& b, const char* value, int32_t* off);

// table mapping (struct attributes, indexes, completion)
int table_member_attrs(Build& b, YDRMeta* meta, YDREntry* en, const yxml_element* e);
int table_struct_attrs(Build& b, YDRMeta* meta, const yxml_element* e);
int table_indexes(Build& b, YDRMeta* meta, const yxml_element* e);
int table_complete(Build& b, YDRMeta* meta);

// one default value into the string area
int build_default(Build& b, YDRMeta* meta, YDREntry* en, const char* value);

}  // namespace ydrxml

#endif
