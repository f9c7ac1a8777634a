/* GBK XML reading: parse a document into an element tree (xml_tree.h) whose
 * names, texts and attribute values are the document's own bytes (GBK),
 * whatever encoding the document declares.  Parse operations return 0 or
 * 0x8201040a with one message written to the message stream (stdout when
 * null). */
#ifndef LW_YDR_XML_GBK_XML_H
#define LW_YDR_XML_GBK_XML_H

#include <stdio.h>
#include <expat.h>

#include "ydr/xml/xml_tree.h"

#ifdef __cplusplus
extern "C" {
#endif

yxml_parser* ydr_xml_create_parser(void);
int XMLCALL ydr_xml_unknown_encoding(void* data, const XML_Char* name, XML_Encoding* info);
int ydr_xml_parse_buffer(yxml_tree** tree, const char* buffer, int length, FILE* msg);
int ydr_xml_parse_stream(yxml_tree** tree, FILE* in, FILE* msg);
int ydr_xml_parse_file(yxml_tree** tree, const char* path, FILE* msg);
yxml_tree* ydr_xml_fold_tree(yxml_parser* parser);
int ydr_xml_save_tree_file(yxml_tree* tree, const char* path); /* 1 ok, 0 failed */

#ifdef __cplusplus
}
#endif

#endif
