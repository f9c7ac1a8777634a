/*
 * ysm_uri: names of registry entries and the hash queries over the index.
 *
 *   ysm-meta://BusinessId/LibName:LibVersion:LibBuild/MetaName:MetaVersion/Extra
 *   ysm-data://BusinessId/Text1:Text2/Text3/Text4/Extra
 *
 * A field that is exactly "*" is a wildcard (-1 for numbers); a URI with
 * wildcards is a query.  A row is identified by its standard form: a meta URI
 * without MetaName, MetaVersion and Extra, a data URI without Extra.
 */
#ifndef LW_YMNG_YSM_URI_H
#define LW_YMNG_YSM_URI_H

#include "ymng/ysm_index.h"

#ifdef __cplusplus
extern "C" {
#endif

#define YSM_URI_TEXT_SIZE 1024

typedef struct tagYSMUri {
    int32_t Kind;  /* 0 none, YSM_KIND_META, YSM_KIND_DATA */
    int32_t Dirty; /* Text must be made again */
    char Text[YSM_URI_TEXT_SIZE];
    union {
        YSMMetaFields Meta;
        YSMDataFields Data;
    } u;
} YSMUri;

int ysm_uri_parse(YSMUri* out, const char* text); /* 0 or -step; out untouched on failure */
const char* ysm_uri_text(YSMUri* uri);
int ysm_uri_make_text(YSMUri* uri);
void ysm_uri_clear(YSMUri* uri);
int ysm_uri_load_meta(YSMUri* uri, const YSMMetaFields* fields);
int ysm_uri_load_data(YSMUri* uri, const YSMDataFields* fields);
int ysm_uri_standard(YSMUri* out, const YSMUri* in);
int ysm_uri_is_empty(const YSMUri* uri);
int ysm_uri_compare(YSMUri* a, YSMUri* b); /* 0 when the text forms are equal, -1 */
/* every key slot other than 0 is given (no wildcard) */
int ysm_uri_is_specific(const YSMUri* uri);

/* the rows (row numbers) of the URI's kind that match, at most max; their
 * number or -step */
int ysm_hash_query(void* index, YSMUri* uri, int* rows, int max);
/* the row of a fully given URI (meta URIs by their standard form), -1 */
int ysm_hash_lookup(void* index, YSMUri* uri);
int ysm_hash_set(void* index, YSMUri* data, YSMUri* meta, int row);
int ysm_hash_remove(void* index, int kind, int row);

#ifdef __cplusplus
}
#endif

#endif
