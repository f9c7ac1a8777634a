// Creating and extending metalibs from description files: root reading,
// include ordering, and the steps from parsing to the checksum.
#include <stdlib.h>

#include <memory>

#include "ydr/plan.h"
#include "ydr/ydr_internal.h"
#include "ydr/xml/desc_common.h"

using namespace ydrxml;

namespace {

// Turns parsed XML trees into a metalib held in one memory block: a pre-scan counts the space, the
// block is allocated to that size, the build fills it, and the checksum is set last. The C entry
// points check their arguments and run a body that parses into a TreePtr, so the tree is freed on
// success and on failure. Several files first pass through resolve_includes, which puts an
// included file before the one that includes it. Extension must fit into the room left in the
// existing block.
struct TreeDeleter {
  void operator()(yxml_tree* t) const { yxml_tree_free(t); }
};
using TreePtr = std::unique_ptr<yxml_tree, TreeDeleter>;

// kOpen marks a file whose includes are still being followed; reaching one again through an
// include means a cycle.
enum ItemState { kNew, kOpen, kDone };

// One input file in the include ordering. tree and path are borrowed, and includes points at nodes
// inside tree, so the trees must outlive the items. next is the first include not yet satisfied
// and moves with the item.
struct Item {
  ItemState state = kNew;
  yxml_tree* tree = nullptr;
  const char* path = nullptr;
  size_t next = 0;
  std::vector<const yxml_element*> includes;
};

// True when value equals path or is its tail right after a separator. For path "cfg/base.xml" the
// value "base.xml" matches and "se.xml" does not, because 'a' stands before it. Case matters.
bool path_matches(const char* path, const char* value) {
  size_t pl = strlen(path), vl = strlen(value);
  if (pl == vl) return strcmp(path, value) == 0;
  if (vl == 0 || vl > pl) return false;
  if (strcmp(path + pl - vl, value) != 0) return false;
  char sep = path[pl - vl - 1];
  return sep == '\\' || sep == '/';
}

// Reorders items in place so that a file comes after the files it includes. Slots below i are
// final. The file at slot i is checked include by include, and a target found higher up is pulled
// down to slot i and handled first.
int resolve_includes(std::vector<Item>& items, FILE* msg) {
  for (Item& it : items) {
    it.state = kNew;
    it.next = 0;
    it.includes.clear();
    yxml_element* root = yxml_tree_root(it.tree);
    for (yxml_element* c = first_child(root); c; c = next_sibling(c))
      if (strcmp(tag(c), "include") == 0) it.includes.push_back(c);
  }
  size_t i = 0;
  while (i < items.size()) {
    Item& cur = items[i];
    cur.state = kOpen;
    bool moved = false;
    while (cur.next < cur.includes.size()) {
      const char* value = attr(cur.includes[cur.next], "file");
      if (!value) {
        fprintf(stderr, "error: 处理xml文件\"%s\"时，发现未定义%s属性的include元素。\n", cur.path, "file");
        return err(0x0f);
      }
      size_t t = items.size();
      for (size_t j = 0; j < items.size(); j++)
        if (path_matches(items[j].path, value)) {
          t = j;
          break;
        }
      if (t == items.size()) {
        fprintf(msg, "error: 在文件%s中，<include %s=\"%s\" ...>包含的文件未找到。\n", cur.path, "file", value);
        return err(0x6f);
      }
      // An include that caused a move is met again here: next was not advanced then, so once the
      // including file is back at slot i, its target lies below i and is counted off.
      if (t < i) {  // already placed
        cur.next++;
        continue;
      }
      // This also catches a file that includes itself, since cur was marked kOpen above and t then
      // equals i.
      if (items[t].state == kOpen) {
        // the open files sit at i, i+1, ... up to the target
        fprintf(msg, "error: 如下include节点之间存在环形包含关系：\n");
        // If a includes b and b includes a, the move has left b at i and a at i + 1, so b's
        // include is printed first, then a's. In both, next still points at the include being
        // followed.
        for (size_t k = i; k <= t; k++) {
          const char* v = attr(items[k].includes[items[k].next], "file");
          fprintf(msg, "       文件 %s 中的 <include file=\"%s\" /> 节点;\n", items[k].path, v ? v : "");
        }
        return err(0x6f);
      }
      // move the target to position i; the displaced files move up by one
      Item moving = std::move(items[t]);
      // Order a, b, c with a including c becomes c, a, b. Running down from t keeps an item from
      // being overwritten before it has moved.
      for (size_t k = t; k > i; k--) items[k] = std::move(items[k - 1]);
      items[i] = std::move(moving);
      moved = true;
      break;
    }
    // cur refers to slot i, which now holds the moved file; falling through would mark it done
    // before its includes were looked at.
    if (moved) continue;  // process the moved file at the same position
    cur.state = kDone;
    i++;
  }
  return 0;
}

// lays out a zeroed image for the record; null when it cannot be allocated or laid out
int allocate_image(const YDRMetalibParam& param, YDRMetalib** out) {
  // Rounding happens on a copy, so the caller's record stays unchanged while calloc and
  // ydr_init_metalib get the same even size.
  YDRMetalibParam p = param;
  if (p.iSize & 1) p.iSize++;
  void* block = calloc(1, p.iSize);
  if (!block) return err(0x09);
  int rc = ydr_init_metalib(block, &p);
  if (rc < 0) {
    free(block);
    return rc;
  }
  *out = static_cast<YDRMetalib*>(block);
  return 0;
}

// the steps after parsing one description
int create_from_tree(YDRMetalib** out, yxml_tree* tree, int tagset, FILE* msg, bool buffer_form) {
  YDRMetalibParam param;
  ydr_xml_init_param(&param);
  int rc = ydr_xml_prescan(&param, tree, tagset, msg);
  if (rc < 0) {
    if (!buffer_form) fprintf(msg, "\nerror: 初始化元数据库失败: %s\n", ydr_error_text(rc));
    return rc;
  }
  if (param.iMaxMacros == 0 && param.iMaxMetas == 0) {
    fprintf(msg, "error:\t 此XML元素树中没有定义任何宏元素和union/struct元素\n");
    return err(0x13);
  }
  YDRMetalib* lib = nullptr;
  rc = allocate_image(param, &lib);
  if (rc < 0) {
    if (buffer_form) fprintf(msg, "error: 初始化元数据库失败: %s\n", ydr_error_text(rc));
    return rc;
  }
  // The block belongs to this function until *out is set, so a failed build has to free it here.
  rc = ydr_xml_build_lib(lib, tree, msg);
  if (rc < 0) {
    ydr_free_metalib(&lib);
    return rc;
  }
  ydr_set_checksum(lib);
  *out = lib;
  return 0;
}

// Adds one tree to a metalib of fixed capacity. Its needs are counted and compared with the free
// macros, metas, meta bytes and string bytes before anything is built. file_form only affects the
// line break in front of some messages.
int extend_with_tree(YDRMetalib* lib, yxml_tree* tree, int tagset, FILE* msg, bool file_form) {
  YDRMetalibParam param;
  ydr_xml_init_param(&param);
  snprintf(param.szName, sizeof param.szName, "%s", lib->szName);
  KeyLookup from_image = image_key_lookup(lib);
  int rc = prescan_tree(&param, tree, tagset, msg, &from_image);
  if (rc < 0) return rc;
  const char* nl = file_form ? "\n" : "";
  // With room for 10 macros and 8 in use, a tree that needs 3 is refused, because only 2 are free.
  if (lib->iMaxMacroNum - lib->iCurMacroNum < param.iMaxMacros) {
    fprintf(msg, "\nerror: 元素数据库最多能存储%d个宏定义，目前已经存取了%d个定义,不能再加入%d个宏定义，请确定metalib初始化时分配了足够的空间\n",
            lib->iMaxMacroNum, lib->iCurMacroNum, param.iMaxMacros);
    return err(0x13);
  }
  if (lib->iMaxMetaNum - lib->iCurMetaNum < param.iMaxMetas) {
    fprintf(msg, "%serror: 元素数据库最多能存储%d个自定义类型，目前已经存取了%d个,不能再加入%d个，请确定metalib初始化时分配了足够的空间\n", nl,
            lib->iMaxMetaNum, lib->iCurMetaNum, param.iMaxMetas);
    return err(0x13);
  }
  int meta_left = lib->ptrStrBuf - lib->ptrMetaFree;
  if (meta_left < param.iMetaSize) {
    fprintf(msg, "%serror: 元素数据库存储自定义类型的剩余空间为%d字节，目前实际需要%u字节，请确定metalib初始化时分配了足够的空间\n", nl,
            meta_left, static_cast<unsigned>(param.iMetaSize));
    return err(0x13);
  }
  if (lib->dwFreeStrBuf < static_cast<uint32_t>(param.iStrBufSize)) {
    fprintf(msg, "%serror: 元素数据库剩余空间字符串缓冲区为%u字节，目前实际需要%u字节，请确定metalib初始化时分配了足够的空间\n", nl,
            lib->dwFreeStrBuf, static_cast<unsigned>(param.iStrBufSize));
    return err(0x13);
  }
  // build into a scratch copy: a failure part way leaves the live metalib as it was
  std::unique_ptr<char[]> copy(new (std::nothrow) char[lib->dwSize]);
  if (!copy) return err(0x09);
  memcpy(copy.get(), lib, lib->dwSize);
  YDRMetalib* work = reinterpret_cast<YDRMetalib*>(copy.get());
  // Set on the copy, the tag set reaches the live metalib only with the copy back, so a failed
  // build does not change it.
  work->iTagSetVersion = param.iTagSetVersion;
  rc = ydr_xml_build_lib(work, tree, msg);
  if (rc < 0) return rc;
  ydr_plan::drop(lib);  // the image changes: it is decoded from its new bytes
  memcpy(lib, work, lib->dwSize);
  ydr_set_checksum(lib);
  return 0;
}

// the stream and file forms: parse, then create; the out pointer is null after a failure
int create_parsed(YDRMetalib** lib, FILE* in, const char* path, int tagset, FILE* msg) {
  if (!msg) msg = stdout;
  *lib = nullptr;
  yxml_tree* raw = nullptr;
  int rc = path ? ydr_xml_parse_file(&raw, path, msg) : ydr_xml_parse_stream(&raw, in, msg);
  TreePtr tree(raw);
  if (rc < 0) {
    fprintf(msg, "\nerror: 初始化元数据库失败: %s\n", ydr_error_text(rc));
    return rc;
  }
  return create_from_tree(lib, tree.get(), tagset, msg, false);
}

}  // namespace

extern "C" {

// Unlike the stream and file forms, a failure here leaves *lib untouched, because the result stays
// in out until the build has succeeded.
static int ydr_create_lib_buffer_body(YDRMetalib** lib, const char* buffer, int length, int tagset, FILE* msg) {
  if (!lib || !buffer || length <= 0) return err(0x68);
  if (!msg) msg = stdout;
  yxml_tree* raw = nullptr;
  int rc = ydr_xml_parse_buffer(&raw, buffer, length, msg);
  TreePtr tree(raw);
  if (rc < 0) return rc;
  YDRMetalib* out = nullptr;
  rc = create_from_tree(&out, tree.get(), tagset, msg, true);
  if (rc < 0) return rc;
  *lib = out;
  return 0;
}

int ydr_create_lib_buffer(YDRMetalib** lib, const char* buffer, int length, int tagset, FILE* msg) {
  return ydr_no_throw([&] { return ydr_create_lib_buffer_body(lib, buffer, length, tagset, msg); });
}

static int ydr_create_lib_stream_body(YDRMetalib** lib, FILE* in, int tagset, FILE* msg) {
  if (!lib || !in) return err(0x68);
  return create_parsed(lib, in, nullptr, tagset, msg);
}

int ydr_create_lib_stream(YDRMetalib** lib, FILE* in, int tagset, FILE* msg) {
  return ydr_no_throw([&] { return ydr_create_lib_stream_body(lib, in, tagset, msg); });
}

static int ydr_create_lib_file_body(YDRMetalib** lib, const char* path, int tagset, FILE* msg) {
  if (!lib || !path) return err(0x68);
  return create_parsed(lib, nullptr, path, tagset, msg);
}

int ydr_create_lib_file(YDRMetalib** lib, const char* path, int tagset, FILE* msg) {
  return ydr_no_throw([&] { return ydr_create_lib_file_body(lib, path, tagset, msg); });
}

// Parses all files, orders them by their includes, counts them all and then builds them in that
// order into one image. Once the arguments are accepted, *lib is null unless the whole call
// succeeds.
static int ydr_create_lib_files_body(YDRMetalib** lib, const char* const* paths, int count, int tagset, FILE* msg) {
  if (!lib || !paths || count <= 0) return err(0x68);
  if (!msg) msg = stdout;
  *lib = nullptr;
  if (count > YDR_XML_MAX_FILES) {
    fprintf(msg, "\nerror:\t 一次最多能解析%d个文件,而需要解析的文件数%d\n", YDR_XML_MAX_FILES, count);
    return err(0x12);
  }
  std::vector<Item> items(static_cast<size_t>(count));
  // owned keeps the trees while items carries plain pointers, so reordering items does not touch
  // ownership. A failed parse ends the loop, and the trees read so far are freed on return.
  std::vector<TreePtr> owned;
  int rc = 0;
  for (int i = 0; i < count && rc >= 0; i++) {
    items[i].path = paths[i] ? paths[i] : "";
    yxml_tree* raw = nullptr;
    rc = ydr_xml_parse_file(&raw, paths[i], msg);
    owned.emplace_back(raw);
    items[i].tree = raw;
  }
  if (rc >= 0 && tagset == 1)
    for (Item& it : items) ydr_xml_check_description(it.tree, msg);
  if (rc >= 0) rc = resolve_includes(items, msg);
  if (rc < 0) {
    fprintf(msg, "error: 初始化元数据库失败: %s\n", ydr_error_text(rc));
    return rc;
  }
  // One record goes through the pre-scan of every file without a reset, since the single image
  // allocated below has to hold them all.
  YDRMetalibParam param;
  ydr_xml_init_param(&param);
  std::vector<int> tagsets;
  std::vector<const yxml_element*> roots;
  for (Item& it : items) roots.push_back(yxml_tree_root(it.tree));
  KeyLookup other_files = [&roots](const std::string& name) { return tree_key_parts(roots, name, 1); };
  for (Item& it : items) {
    rc = prescan_tree(&param, it.tree, tagset, msg, &other_files);
    if (rc < 0) {
      fprintf(msg, "error: 初始化元数据库失败: %s\n", ydr_error_text(rc));
      return rc;
    }
    // The record is shared, so the tag set is saved per file before the next pre-scan. Its index
    // matches items because the order is final by now.
    tagsets.push_back(param.iTagSetVersion);
  }
  YDRMetalib* out = nullptr;
  rc = allocate_image(param, &out);
  if (rc < 0) return rc;
  for (size_t i = 0; i < items.size(); i++) {
    out->iTagSetVersion = tagsets[i];  // each file is built under its own tag set
    rc = ydr_xml_build_lib(out, items[i].tree, msg);
    if (rc < 0) {
      ydr_free_metalib(&out);
      return rc;
    }
  }
  ydr_set_checksum(out);
  *lib = out;
  return 0;
}

// The body can throw, for instance when a vector grows, and this function has C linkage, so the
// call goes through ydr_no_throw.
int ydr_create_lib_files(YDRMetalib** lib, const char* const* paths, int count, int tagset, FILE* msg) {
  return ydr_no_throw([&] { return ydr_create_lib_files_body(lib, paths, count, tagset, msg); });
}

static int ydr_extend_lib_buffer_body(YDRMetalib* lib, const char* buffer, int length, int tagset, FILE* msg) {
  if (!lib || !buffer || length <= 0) return err(0x68);
  if (!msg) msg = stdout;
  yxml_tree* raw = nullptr;
  int rc = ydr_xml_parse_buffer(&raw, buffer, length, msg);
  TreePtr tree(raw);
  if (rc < 0) return rc;
  return extend_with_tree(lib, tree.get(), tagset, msg, false);
}

int ydr_extend_lib_buffer(YDRMetalib* lib, const char* buffer, int length, int tagset, FILE* msg) {
  return ydr_no_throw([&] { return ydr_extend_lib_buffer_body(lib, buffer, length, tagset, msg); });
}

static int ydr_extend_lib_file_body(YDRMetalib* lib, const char* path, int tagset, FILE* msg) {
  if (!lib || !path) return err(0x68);
  if (!msg) msg = stdout;
  yxml_tree* raw = nullptr;
  int rc = ydr_xml_parse_file(&raw, path, msg);
  TreePtr tree(raw);
  if (rc < 0) return rc;
  return extend_with_tree(lib, tree.get(), tagset, msg, true);
}

int ydr_extend_lib_file(YDRMetalib* lib, const char* path, int tagset, FILE* msg) {
  return ydr_no_throw([&] { return ydr_extend_lib_file_body(lib, path, tagset, msg); });
}

}  // extern "C"
