/* Host records as XML data, and one value from text into host form.
 *
 * A host record is the in-memory form of a struct meta (see ydr.h).  The
 * writers put one record out as XML in one of three layouts; the readers take
 * any of them back, finding the record as the document's root, as the first
 * child of a root named "dataset" (any case) named exactly like the meta, or
 * as a child of the root named like the meta or with a "type" attribute
 * naming it.  Members missing from the data get their default value or zeros.
 *
 * Writers: the version is the cut version (0 or above the meta's current
 * version: the current one).  Readers: 0 means no limit; a member newer than
 * the cut version is not read and gets its default.  Every operation returns
 * 0 or a negative ydr code; the buffer writer reports the bytes written in
 * xml->len, every reader the host bytes used in host->len, on failure too.
 *
 * Counts, selectors and refer values are bounded by the meta and by the
 * host buffer before anything is written: no read or write ever leaves
 * [host->ptr, host->ptr + host->len).  Record walks use an explicit stack of
 * at most 32 levels and no recursion.
 */
#ifndef LW_YDR_XML_YDR_RECORD_H
#define LW_YDR_XML_YDR_RECORD_H

#include <stdio.h>

#include "ydr/ydr.h"
#include "ydr/xml/xml_tree.h"

/* YDR_XML_STYLE: the layout of a record in XML; any other value is ENTRY_TAGS */
enum {
  YDR_XML_STYLE_TYPE_TAGS = 1,  /* every member an element; a struct member's element named after its type;
                                   a union member has no element of its own */
  YDR_XML_STYLE_ENTRY_TAGS = 2, /* every member an element named after the member; structs and unions
                                   carry type="..." */
  YDR_XML_STYLE_ATTRIBUTES = 3  /* simple scalars as attributes; arrays, structs, unions as child elements */
};

#ifdef __cplusplus
extern "C" {
#endif

/* ---- writing ---- */
/* into xml->ptr (capacity xml->len; NUL-terminated); no XML declaration */
int ydr_xml_output_buffer(const YDRMeta* meta, YDRBuffer* xml, const YDRBuffer* host, int version, int style);
/* at the FILE's position; no XML declaration */
int ydr_xml_output_stream(const YDRMeta* meta, FILE* out, const YDRBuffer* host, int version, int style);
/* creates or truncates the file and writes the declaration with the process-wide encoding name first */
int ydr_xml_output_file(const YDRMeta* meta, const char* path, const YDRBuffer* host, int version, int style);

/* ---- reading (host->len: capacity in, bytes used out) ---- */
int ydr_xml_input_buffer(const YDRMeta* meta, YDRBuffer* host, const YDRBuffer* xml, int version, int style);
int ydr_xml_input_stream(const YDRMeta* meta, YDRBuffer* host, FILE* in, int version, int style);
int ydr_input_file(const YDRMeta* meta, YDRBuffer* host, const char* path, int version, int style);

/* the steps underneath: the element holding the record (see above), and
 * one record read from a parsed tree */
yxml_element* ydr_xml_find_record_element(yxml_element* root, const char* meta_name);
int ydr_xml_read_record(const YDRMeta* meta, YDRBuffer* host, yxml_element* root, int version, int style);

/* One value of the entry's type from text into dest.  *room: the bytes
 * available at dest in, the bytes the value occupies out.  Integer members
 * bound to a macros group take, in this order, the group's macro of that name,
 * the group's macro named GROUPNAME_text, any macro of the metalib, or a number
 * (0x prefix hexadecimal, leading 0 octal).  Text that is no value of the type
 * gives 0x8201042c, a number outside the type's range 0x82010460. */
int ydr_parse_entry_value(const YDRMetalib* lib, const YDREntry* entry, char* dest, int* room, const char* text);

#ifdef __cplusplus
}
#endif

#endif
