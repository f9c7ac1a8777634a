/* Metalib descriptions in XML: reading one or more description files into a
 * metalib image (tag set 1: root "metalib"; tag set 0: root "typelib"),
 * extending a metalib laid out with spare room, and writing a metalib back
 * as a tag-set-1 description with encoding "GBK".
 *
 * Every operation returns 0 on success (warnings do not change it) or a
 * negative ydr error code (YDR_ERR_*).  Messages ("error:", "warning:" ...,
 * GBK) go to the message stream argument, or to stdout when it is null.
 * A created metalib belongs to the caller: release it with ydr_free_metalib.
 */
#ifndef LW_YDR_XML_YDR_XML_H
#define LW_YDR_XML_YDR_XML_H

#include <stdio.h>

#include "ydr/ydr.h"
#include "ydr/xml/gbk_xml.h"
#include "ydr/xml/xml_tree.h"

#define YDR_XML_TAGSET_TYPELIB 0
#define YDR_XML_TAGSET_METALIB 1
#define YDR_XML_MAX_FILES 128

#ifdef __cplusplus
extern "C" {
#endif

/* ---- creating and extending metalibs from descriptions ---- */
int ydr_create_lib_buffer(YDRMetalib** lib, const char* buffer, int length, int tagset, FILE* msg);
int ydr_create_lib_stream(YDRMetalib** lib, FILE* in, int tagset, FILE* msg);
int ydr_create_lib_file(YDRMetalib** lib, const char* path, int tagset, FILE* msg);
/* 1 to 128 files; each file's include elements order the build */
int ydr_create_lib_files(YDRMetalib** lib, const char* const* paths, int count, int tagset, FILE* msg);
int ydr_extend_lib_buffer(YDRMetalib* lib, const char* buffer, int length, int tagset, FILE* msg);
int ydr_extend_lib_file(YDRMetalib* lib, const char* path, int tagset, FILE* msg);

/* ---- writing a metalib as a description (tag set 1, encoding "GBK") ---- */
int ydr_lib_to_xml_buffer(const YDRMetalib* lib, char* buffer, int* length); /* length in/out */
int ydr_lib_to_xml_stream(const YDRMetalib* lib, FILE* out);
int ydr_lib_to_xml_file(const YDRMetalib* lib, const char* path);

/* ---- the steps underneath, for tools ---- */
/* adds one tree's needs to param; zero param first with ydr_xml_init_param */
void ydr_xml_init_param(YDRMetalibParam* param);
int ydr_xml_prescan(YDRMetalibParam* param, yxml_tree* tree, int tagset, FILE* msg);
/* builds one tree into an image laid out by ydr_init_metalib (tag set from the image header) */
int ydr_xml_build_lib(YDRMetalib* lib, yxml_tree* tree, FILE* msg);
/* warnings for elements and attributes the description language does not define */
void ydr_xml_check_description(yxml_tree* tree, FILE* msg);

#ifdef __cplusplus
}
#endif

#endif
