// Pieces shared by the XML and JSON record writers and readers (private):
// counts, selectors and refer fields of a host record, read and written only
// inside the host buffer; the fill of absent members; the one-line text
// writers.
#ifndef LW_YDR_XML_RECORD_COMMON_H
#define LW_YDR_XML_RECORD_COMMON_H

#include <stdint.h>
#include <string.h>

#include "ydr/ydr_internal.h"
#include "ydr/xml/ydr_record.h"

namespace ydrrec {

constexpr int kIoNoInput = 1, kIoNoOutput = 2, kIoNoIo = 3;

inline bool io_allows_input(const YDREntry* e) { return e->iIO != kIoNoInput && e->iIO != kIoNoIo; }
inline bool io_allows_output(const YDREntry* e) { return e->iIO != kIoNoOutput && e->iIO != kIoNoIo; }
inline bool is_pointer(const YDREntry* e) { return (e->wFlag & (YDR_ENTRY_FLAG_POINT | YDR_ENTRY_FLAG_REFER)) != 0; }
inline bool is_composite(const YDREntry* e) { return e->iType <= YDR_TYPE_STRUCT; }
inline bool is_string(const YDREntry* e) { return e->iType == YDR_TYPE_STRING || e->iType == YDR_TYPE_WSTRING; }

inline bool fits(const char* p, const char* end, int64_t n) { return n >= 0 && p <= end && (int64_t)(end - p) >= n; }

// the host bytes of one value: the meta's size for structs and unions, the
// string slot for strings (0: unsized), else the type's unit
inline int64_t element_size(const YDRMetalib* lib, const YDREntry* e) {
  if (is_composite(e)) return ydr_get_meta_size(ydr_lib_meta_at(lib, e->ptrMeta));
  if (is_string(e) && e->iCustomHUnitSize > 0) return e->iCustomHUnitSize;
  return e->iHUnitSize;
}

// A count or selector field of width w: 2 unsigned 16-bit, 4 signed 32-bit,
// 8 its low 32 bits as signed, any other width one unsigned byte.  The field
// lies at inst + off and must lie inside [.., end): else 0x82010407.
int read_field(const char* inst, const char* end, int32_t off, uint32_t w, int64_t* v);
// writes v there (2, 4, 8 bytes sign-extended, any other width one byte)
int write_field(char* inst, const char* end, int32_t off, uint32_t w, int64_t v);

// an entry's refer value, or its declared count when it has no refer
int refer_count(const YDREntry* e, const char* inst, const char* end, int64_t* n);
// the number of values a writer puts out: the refer value or the declared
// count; 0x82010403 when it is negative or above a positive declared count
int output_count(const YDREntry* e, const char* inst, const char* end, int* n);
// the union member chosen by the selector of a union entry, -1 for none
int selected_member(const YDREntry* e, const YDRMeta* sub, const char* inst, const char* end, int* member);

// one value from text at *pos by ydr_parse_entry_value, with the room up to
// end; *pos moves past the bytes the value occupies (money and void, which
// store nothing, their host size)
int parse_value_at(const YDRMetalib* lib, const YDREntry* e, char** pos, const char* end, const char* text);

// n values of an absent member from *pos: the default value copied into each
// value, or zeros without one; 0x82010407 when they do not fit before end
int fill(const YDRMetalib* lib, const YDREntry* e, char** pos, const char* end, int64_t n);

// The host record that the XML and JSON readers fill: [start, end), with hi
// the end of the bytes written so far (the length they report), and the cut
// version (0: no limit).
struct HostFill {
  const YDRMetalib* lib;
  char* start;
  char* end;
  char* hi;
  int cut;

  void mark(char* p) {
    if (p > hi) hi = p > end ? end : p;
  }
  bool too_new(const YDREntry* e) const { return cut > 0 && e->iVersion > cut; }
  // n values of an absent member from pos (see fill)
  int fill_at(const YDREntry* e, char* pos, int64_t n) {
    int r = fill(lib, e, &pos, end, n);
    if (!r) mark(pos);
    return r;
  }
  // one value from text at *pos; the position moves past it
  int convert(const YDREntry* e, char** pos, const char* text) {
    int r = parse_value_at(lib, e, pos, end, text);
    if (!r) mark(*pos);
    return r;
  }
  // a count field of the record (see write_field)
  int set_field(char* inst, int32_t off, uint32_t w, int64_t v) {
    int r = write_field(inst, end, off, w, v);
    if (!r) mark(inst + off + ((w == 2 || w == 4 || w == 8) ? w : 1));
    return r;
  }
  // the refer field of an entry, when it has one, set to v
  int set_refer(const YDREntry* e, char* inst, int64_t v) {
    if (!e || e->stRefer.iUnitSize == 0) return 0;
    return set_field(inst, e->stRefer.iHOff, e->stRefer.iUnitSize, v);
  }
};

// The three outputs of a record writer, with the checks they share: the
// arguments (a struct meta), then the cut version (0 or above the current version: the
// current one; below the base version: 0x82010401 and nothing written).
// write(stream, version) writes the record.  The buffer form reports the
// bytes written in out->len; the file form creates the file (text mode) and
// writes `declaration` (one %s: the encoding name) first when given.
int prepare_write(const YDRMeta* meta, const YDRBuffer* host, int* version);
template <class W>
int write_to_buffer(const YDRMeta* meta, YDRBuffer* out, const YDRBuffer* host, int version, W write) {
  if (!out || !out->ptr || out->len <= 0) return YDR_ERR_ARG;
  int r = prepare_write(meta, host, &version);
  if (r == YDR_ERR_CUTVER) out->len = 0;
  if (r) return r;
  YDRStream s{YDR_STREAM_MEMORY, out->ptr, out->len};
  out->ptr[0] = '\0';
  r = write(&s, version);
  out->len = (int32_t)((char*)s.target - out->ptr);
  return r;
}
template <class W>
int write_to_stream(const YDRMeta* meta, FILE* f, const YDRBuffer* host, int version, W write) {
  if (!f) return YDR_ERR_ARG;
  int r = prepare_write(meta, host, &version);
  if (r) return r;
  YDRStream s{YDR_STREAM_FILE, f, 0};
  return write(&s, version);
}
template <class W>
int write_to_file(const YDRMeta* meta, const char* path, const YDRBuffer* host, int version, const char* declaration,
                  W write) {
  if (!path) return YDR_ERR_ARG;
  int r = prepare_write(meta, host, &version);
  if (r) return r;
  FILE* f = fopen(path, "w");
  if (!f) return YDR_ERR_OPEN_WRITE;
  YDRStream s{YDR_STREAM_FILE, f, 0};
  if (declaration) r = ydr_stream_printf(&s, declaration, ydr_get_xml_encoding());
  if (!r) r = write(&s, version);
  if (fclose(f) != 0 && !r) r = YDR_ERR_WRITE_FILE;
  return r;
}

// a text written whole to a stream (ydr_stream_printf's failures)
int put(YDRStream* s, const char* text, size_t n);
inline int put(YDRStream* s, const char* text) { return put(s, text, strlen(text)); }

// a string value's bytes: the text up to its NUL inside the slot (slot
// size, or the rest of the host buffer when it is 0); 0x82010406 when the
// slot holds no NUL, 0x82010407 when the slot leaves the host buffer.
// Wide strings and wide characters come back converted to GBK in *owned
// (release with free); *slot_out is the bytes the value occupies.
int string_value(const YDREntry* e, const char* p, const char* end, const char** text, size_t* len, char** owned,
                 int64_t* slot_out);

}  // namespace ydrrec

#endif
