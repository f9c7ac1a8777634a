// GBK XML reading: expat set up so that names, texts and attribute values
// reach the caller as the document's own bytes, whatever encoding the
// document declares.
#include "ydr/xml/gbk_xml.h"

#include <string.h>
#include <strings.h>

#include "ydr/ydr.h"

namespace {

// expat hands every byte >= 0x80 out as its two-byte UTF-8 form (U+0080..U+00FF);
// fold those pairs back into single bytes, in place
void fold_string(char* s) {
  if (!s) return;
  unsigned char* in = reinterpret_cast<unsigned char*>(s);
  unsigned char* out = in;
  while (*in) {
    unsigned char c = *in;
    if (c < 0x80) {
      *out++ = c;
      in++;
      continue;
    }
    if (c == 0xC2 || c == 0xC3) {  // U+0080..U+00FF: the byte itself
      if (!in[1]) break;  // lead byte without continuation: stop at the end
      *out++ = static_cast<unsigned char>(((c & 0x03) << 6) | (in[1] & 0x3F));
      in += 2;
      continue;
    }
    // any other sequence (a character reference above U+00FF): keep its
    // bytes as they are, never reading past the terminating NUL
    int n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    for (int i = 0; i < n && *in; i++) *out++ = *in++;
  }
  *out = 0;
}

}  // namespace

extern "C" {

int XMLCALL ydr_xml_unknown_encoding(void* /*data*/, const XML_Char* name, XML_Encoding* info) {
  if (!name || !info) return 0;
  if (strcasecmp(name, "GBK") != 0 && strcasecmp(name, "GB2312") != 0) return 0;
  for (int i = 0; i < 256; i++) info->map[i] = i;
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return 1;
}

yxml_parser* ydr_xml_create_parser(void) {
  yxml_parser* p = yxml_parser_create();
  if (!p) return nullptr;
  yxml_parser_ignore_whitespaces(p, 1);
  XML_Parser xp = static_cast<XML_Parser>(yxml_parser_expat(p));
  XML_SetUnknownEncodingHandler(xp, ydr_xml_unknown_encoding, nullptr);
  (void)XML_SetEncoding(xp, "GBK");
  return p;
}

yxml_tree* ydr_xml_fold_tree(yxml_parser* parser) {
  yxml_tree* tree = yxml_parser_tree(parser);
  if (!tree) return nullptr;
  yxml_element* root = yxml_tree_root(tree);
  // iterative depth-first walk: no recursion on deep documents
  yxml_element* e = root;
  while (e) {
    fold_string(yxml_element_name_mut(e));
    fold_string(yxml_element_contents_mut(e));
    for (yxml_attribute* a = yxml_attribute_next(e, nullptr); a; a = yxml_attribute_next(e, a)) {
      fold_string(yxml_attribute_name_mut(a));
      fold_string(yxml_attribute_value_mut(a));
    }
    yxml_element* child = yxml_element_next(e, nullptr);
    if (child) {
      e = child;
      continue;
    }
    while (e && e != root && !yxml_element_next(nullptr, e)) e = yxml_element_parent(e);
    if (!e || e == root) break;
    e = yxml_element_next(nullptr, e);
  }
  return tree;
}

int ydr_xml_parse_buffer(yxml_tree** out, const char* buffer, int length, FILE* msg) {
  if (out) *out = nullptr;
  if (!msg) msg = stdout;
  yxml_parser* p = ydr_xml_create_parser();
  if (!p) {
    fprintf(msg, "error: \t创建XML解析器失败\n");
    return YDR_ERR(0x0A);
  }
  int rc = 0;
  if (!yxml_parser_load_buffer(p, buffer, length > 0 ? static_cast<unsigned>(length) : 0u)) {
    fprintf(msg, "error: \t将XML缓冲区的信息加载到解析器失败: %s, 位置<line:%d, column:%d>\n",
            yxml_error_expat_string(yxml_error_expat_code(p)), yxml_error_expat_line(p),
            yxml_error_expat_column(p));
    rc = YDR_ERR(0x0A);
  } else if (!ydr_xml_fold_tree(p)) {
    fprintf(msg, "error: \t解析器解析XML失败: %s, 位置<line:%d, column:%d>\n",
            yxml_error_expat_string(yxml_error_expat_code(p)), yxml_error_expat_line(p),
            yxml_error_expat_column(p));
    rc = YDR_ERR(0x0A);
  } else if (out) {
    *out = yxml_parser_take_tree(p);
  }
  yxml_parser_free(p);
  return rc;
}

static int parse_stream_or_path(yxml_tree** out, FILE* in, const char* path, FILE* msg) {
  if (out) *out = nullptr;
  if (!msg) msg = stdout;
  yxml_parser* p = ydr_xml_create_parser();
  if (!p) {
    int code = yxml_error_code();
    fprintf(msg, "\nerror: \t创建XML解析器失败, error<%d> for %s\n", code, yxml_error_string(code));
    return YDR_ERR(0x0A);
  }
  int ok = path ? yxml_parser_load_file(p, path) : yxml_parser_load_fp(p, in);
  int rc = 0;
  if (!ok) {
    // when the file could not be read at all expat holds no error of its own:
    // report the layer's text instead of expat's empty one
    int xcode = yxml_error_expat_code(p);
    const char* text = xcode ? yxml_error_expat_string(xcode) : yxml_error_string(yxml_error_code());
    if (path)
      fprintf(msg, "\nerror: \t将XML文件<%s>的信息加载到解析器失败: %s, 位置<line:%d, column:%d>\n", path, text,
              yxml_error_expat_line(p), yxml_error_expat_column(p));
    else
      fprintf(msg, "\nerror: \t根据XML文件句柄加载到解析器失败: %s, 位置<line:%d, column:%d>\n", text,
              yxml_error_expat_line(p), yxml_error_expat_column(p));
    rc = YDR_ERR(0x0A);
  } else if (!ydr_xml_fold_tree(p)) {
    fprintf(msg, "\nerror: \t解析器解析XML失败: %s\n", yxml_error_expat_string(yxml_error_expat_code(p)));
    rc = YDR_ERR(0x0A);
  } else if (out) {
    *out = yxml_parser_take_tree(p);
  }
  yxml_parser_free(p);
  return rc;
}

int ydr_xml_parse_stream(yxml_tree** out, FILE* in, FILE* msg) { return parse_stream_or_path(out, in, nullptr, msg); }

int ydr_xml_parse_file(yxml_tree** out, const char* path, FILE* msg) {
  if (!path) {
    if (out) *out = nullptr;
    if (!msg) msg = stdout;
    fprintf(msg, "\nerror: \t将XML文件<%s>的信息加载到解析器失败: %s, 位置<line:%d, column:%d>\n", "",
            yxml_error_string(YXML_ERROR_IO), 0, 0);
    return YDR_ERR(0x0A);
  }
  return parse_stream_or_path(out, nullptr, path, msg);
}

int ydr_xml_save_tree_file(yxml_tree* tree, const char* path) {
  if (!tree || !path) return 0;
  yxml_tree_set_xml_encoding(tree, "GBK");
  yxml_tree_set_xml_standalone(tree, "yes");
  FILE* f = fopen(path, "w");
  if (!f) return 0;
  int ok = yxml_tree_save_fp(tree, f);
  fclose(f);
  return ok;
}

}  // extern "C"
