// The XML configuration component (id 1121): an XML document in memory with a
// cursor, behind a wide-character interface.
//
// The cursor has three levels: `parent` (whose children are walked), `current`
// (the node the element operations act on) and `child` (a child of the current
// node, for the child operations). A null parent and a null current mean the
// document level. Texts cross the interface as wide text; the tree holds them as
// UTF-8 while the UTF-8 flag is set (a loaded text that begins with a UTF-8
// byte-order mark or declares encoding "UTF-8", and every SetDocumentText), and in
// the system ANSI code page otherwise.
//
// Results are 1 for success and 0 for failure unless stated. A getter always
// empties the caller's buffer first, and answers 0 when there is nothing to write
// or the text does not fit the capacity (terminator included).
#pragma once

#include "component/component.h"

enum { XML_CONFIG_COMPONENT_ID = 1121, DATA_UNPACKER_COMPONENT_ID = 64 };

// Node kinds as the interface numbers them.
enum {
    XML_KIND_ELEMENT = 1,
    XML_KIND_TEXT = 2,
    XML_KIND_NOTHING = 4,     // adding it changes nothing (also 123)
    XML_KIND_CDATA = 8,       // text written as CDATA (adding only)
    XML_KIND_DECLARATION = 16,  // also the document, in GetNodeKind
    XML_KIND_COMMENT = 32,
    XML_KIND_RAW = 64,        // markup the tree keeps as raw text (a DOCTYPE, for one)
    XML_KIND_ELEMENT_ALT = 128,
};

// Element-add flags. A flags value of exactly XML_ADD_CDATA writes the text as CDATA.
enum { XML_ADD_CDATA = 1, XML_ADD_FRONT = 0x2000, XML_ADD_CHILD_LEVEL = 0x4000 };

struct IXmlConfig : IComponent {
    enum { COMPONENT_ID = XML_CONFIG_COMPONENT_ID };

    // ---- document, loading and cursor ----
    // Replaces the document with the parsed narrow text (CR LF read as LF).
    virtual int LoadFromMemory(const char* text) = 0;                                  // 8
    // A plain file, or a packed one (extension "xmlz" in any case, or the path with
    // "z" appended when the plain file does not exist) through component 64.
    virtual int LoadFromFile(const wchar_t* path) = 0;                                 // 9
    // Replaces the document with the parsed text, held as UTF-8.
    virtual int SetDocumentText(const wchar_t* text) = 0;                              // 10
    virtual int HasDocument() = 0;                                                     // 11
    // Next element at the current level (after current), by name ignoring case, or
    // the next one at all for a null name.
    virtual int FindElement(const wchar_t* name) = 0;                                  // 12
    // Next child element of the current element (after child).
    virtual int FindChildElement(const wchar_t* name) = 0;                             // 13
    virtual int EnterElement() = 0;                                                    // 14
    virtual int LeaveElement() = 0;                                                    // 15
    virtual void RewindChild() = 0;                                                    // 16
    virtual void RewindCurrent() = 0;                                                  // 17
    virtual void RewindAll() = 0;                                                      // 18

    // ---- reading at the cursor ----
    virtual int GetName(wchar_t* buffer, int capacity) = 0;                            // 19
    virtual int GetChildName(wchar_t* buffer, int capacity) = 0;                       // 20
    virtual int GetValue(wchar_t* buffer, int capacity) = 0;                           // 21
    virtual int GetChildValue(wchar_t* buffer, int capacity) = 0;                      // 22
    virtual int GetElementText(wchar_t* buffer, int capacity) = 0;                     // 23
    virtual int GetAttribute(const wchar_t* name, wchar_t* buffer, int capacity) = 0;  // 24
    virtual int GetChildAttribute(const wchar_t* name, wchar_t* buffer, int capacity) = 0;  // 25
    virtual int GetAttributeName(int index, wchar_t* buffer, int capacity) = 0;        // 26
    // Moves the cursor to the next node of that kind; the kind, or -1.
    virtual int FindNodeOfType(int kind) = 0;                                          // 27
    // 0 without a current node, else the current node's kind (-1 for none of them).
    virtual int GetNodeKind() = 0;                                                     // 28

    // ---- named positions ----
    virtual int SavePosition(const wchar_t* name) = 0;                                 // 29
    virtual int RestorePosition(const wchar_t* name) = 0;                              // 30
    virtual int ReservedA() = 0;                                                       // 31
    virtual void ReservedB(int unused) = 0;                                            // 32

    // ---- output ----
    virtual int SaveToFile(const wchar_t* path) = 0;                                   // 33
    // The document indented with four blanks a level, lines ended by "\n".
    virtual void GetDocumentText(wchar_t* buffer, int capacity) = 0;                   // 34

    // ---- elements ----
    virtual int AppendElementInt(const wchar_t* name, int value, int flags) = 0;       // 35
    virtual int AppendElement(const wchar_t* name, const wchar_t* text, int flags) = 0;  // 36
    virtual int PrependElementInt(const wchar_t* name, int value, int flags) = 0;      // 37
    virtual int PrependElement(const wchar_t* name, const wchar_t* text, int flags) = 0;  // 38
    virtual int AppendChildElementInt(const wchar_t* name, int value, int flags) = 0;  // 39
    virtual int AppendChildElement(const wchar_t* name, const wchar_t* text, int flags) = 0;  // 40
    virtual int PrependChildElementInt(const wchar_t* name, int value, int flags) = 0;  // 41
    virtual int PrependChildElement(const wchar_t* name, const wchar_t* text, int flags) = 0;  // 42

    // ---- attributes ----
    virtual int AddAttributeInt(const wchar_t* name, int value) = 0;                   // 43
    virtual int AddAttribute(const wchar_t* name, const wchar_t* text) = 0;            // 44
    virtual int AddChildAttributeInt(const wchar_t* name, int value) = 0;              // 45
    virtual int AddChildAttribute(const wchar_t* name, const wchar_t* text) = 0;       // 46

    // ---- fragments of markup ----
    virtual int AppendFragment(const wchar_t* xml) = 0;                                // 47
    virtual int PrependFragment(const wchar_t* xml) = 0;                               // 48
    virtual void GetFragmentText(wchar_t* buffer, int capacity) = 0;                   // 49
    virtual int AppendChildFragment(const wchar_t* xml) = 0;                           // 50
    virtual int PrependChildFragment(const wchar_t* xml) = 0;                          // 51
    virtual void GetChildFragmentText(wchar_t* buffer, int capacity) = 0;              // 52

    // ---- nodes by kind ----
    virtual int AppendNode(int kind, const wchar_t* text) = 0;                         // 53
    virtual int InsertNode(int kind, const wchar_t* text) = 0;                         // 54

    // ---- removal ----
    virtual int RemoveElement() = 0;                                                   // 55
    virtual int RemoveChildElement() = 0;                                              // 56
    virtual int RemoveNode() = 0;                                                      // 57
    virtual int RemoveAttribute(const wchar_t* name) = 0;                              // 58

    // ---- attributes, set ----
    virtual int SetAttributeInt(const wchar_t* name, int value) = 0;                   // 59
    virtual int SetAttribute(const wchar_t* name, const wchar_t* text) = 0;            // 60
    virtual int SetChildAttributeInt(const wchar_t* name, int value) = 0;              // 61
    virtual int SetChildAttribute(const wchar_t* name, const wchar_t* text) = 0;       // 62

    // ---- CDATA and text ----
    virtual int AppendCDataInt(int value) = 0;                                         // 63
    virtual int AppendCData(const wchar_t* text, int unused) = 0;                      // 64
    virtual int AppendChildCDataInt(int value) = 0;                                    // 65
    virtual int AppendChildCData(const wchar_t* text, int unused) = 0;                 // 66
    virtual int AppendText(const wchar_t* text) = 0;                                   // 67
    virtual void ReservedC() = 0;                                                      // 68
    // 69 Uninitialize and 70 GetModulePath follow (the component base).
};

// The host's unpacking component (64), as called for packed files. Slots 8 and 9
// belong to the host.
struct IDataUnpacker : IComponent {
    enum { COMPONENT_ID = DATA_UNPACKER_COMPONENT_ID, PARAMETER_SIZE = 128 };
    virtual int HostSlot8() = 0;
    virtual int HostSlot9() = 0;
    // input (length bytes); a 128-byte parameter block; output of *outputLength
    // bytes, *outputLength set to the bytes written.
    virtual int Unpack(const char* input, int length, const char* parameter, char* output,
                       int* outputLength) = 0;                                          // 10
};

// The word that leads the parameter block of every Unpack call (five letters).
#ifndef XML_CONFIG_UNPACK_WORD
#define XML_CONFIG_UNPACK_WORD "unzip"
#endif
