/* Host records as JSON: one record of a struct meta as one JSON object.
 *
 * Members are named by entry; arrays are JSON arrays (a member declared
 * with a count other than 1 is always an array), structs and unions nested
 * objects (a union holds its chosen member only).  Texts are written as the
 * record holds them (GBK); \uXXXX escapes read back as UTF-8.  Members of
 * type money and void are left out.
 *
 * Writers: the version is the cut version (0 or above the current version:
 * the current one); the text is one line.  Readers: members in any order,
 * keys the meta does not know (and, inside a union, keys of members other
 * than the chosen one) are skipped whole; members absent from the text keep
 * the bytes the host buffer held.  An array whose count member has not
 * been read yet takes its length from the text (up to its declared count)
 * and sets the count member; once read, the count holds exactly.  A union's
 * selector is taken from the record being filled, so it comes first.  Version 0
 * means no limit; a member newer than the version gets its default.  The
 * text must close the record's object: a cut document gives 0x82010476.
 * Every operation returns 0 or a negative ydr code; json->len / host->len
 * report the bytes written, on failure too.
 */
#ifndef LW_YDR_JSON_YDR_JSON_H
#define LW_YDR_JSON_YDR_JSON_H

#include <stdio.h>

#include "ydr/ydr.h"

#ifdef __cplusplus
extern "C" {
#endif

int ydr_json_output_buffer(const YDRMeta* meta, YDRBuffer* json, const YDRBuffer* host, int version);
int ydr_json_output_stream(const YDRMeta* meta, FILE* out, const YDRBuffer* host, int version);
int ydr_json_output_file(const YDRMeta* meta, const char* path, const YDRBuffer* host, int version);
/* the members of the record, without the braces of its object */
int ydr_json_write_record(const YDRMeta* meta, YDRStream* stream, const YDRBuffer* host, int version);

int ydr_json_input_buffer(const YDRMeta* meta, YDRBuffer* host, const YDRBuffer* json, int version);
int ydr_json_input_stream(const YDRMeta* meta, YDRBuffer* host, FILE* in, int version);
int ydr_json_input_file(const YDRMeta* meta, YDRBuffer* host, const char* path, int version);

#ifdef __cplusplus
}
#endif

#endif
