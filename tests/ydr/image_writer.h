// Test-side metalib writer: builds an image from a readable table through
// ydr_init_metalib and the layout rules of the builder (packed host layout
// unless a meta sets an alignment, network offsets without padding, union
// members ordered no-id first then by minid, sorted ID and name indexes).
#pragma once
#include <string>
#include <vector>
#include <stdint.h>
#include "ydr/ydr.h"

namespace ydrtest {

struct TEntry {
    std::string name;
    std::string type;            // built-in type name or the name of an earlier meta
    int count = 1;               // 0: variable array bounded by refer
    std::string refer;           // entry path of the count field
    std::string select;          // entry path of the selector (union entries)
    int version = -1;            // -1: the meta's base version
    int id = -1;                 // struct: entry ID; union member: minid = maxid = id
    int minid = 1, maxid = 0;    // union member range, when id is -1
    int size = 0;                // string slot in characters (bytes for string, units for wstring)
    std::string sizeinfo;        // type name or entry path
    std::vector<uint8_t> defval; // default value, host bytes
    std::string group;           // bound macros group
    bool pointer = false;        // '*' entries: left out of the encoding
    bool reference = false;      // '@' entries: host field holds the address of the values
};

struct TMeta {
    std::string name;
    bool is_union = false;
    int id = -1;
    int version = 1;             // base version
    std::vector<TEntry> entries;
    std::string versionindicator;  // entry path
    std::string sizetype;          // type name (prefix) or entry path (size field)
    int align = 1;
    int size = 0;                  // explicit host size
    int curversion = 0;            // raises the current version above its members'
};

struct TMacro {
    std::string name;
    int value;
    std::string desc;
};

struct TGroup {
    std::string name;
    std::vector<TMacro> macros;
};

struct TLib {
    std::string name = "testlib";
    int id = -1;
    int version = 0;             // 0: highest version found
    std::vector<TMacro> macros;
    std::vector<TGroup> groups;
    std::vector<TMeta> metas;
};

// an entry of the given type and count; version -1 is the meta's base version
inline TEntry E(const char* name, const char* type, int count = 1, int version = -1) {
    TEntry e;
    e.name = name;
    e.type = type;
    e.count = count;
    e.version = version;
    return e;
}

// the image bytes; aborts the test program on an inconsistent table
std::vector<char> build_image(const TLib& lib);

inline const YDRMetalib* as_lib(const std::vector<char>& img) { return (const YDRMetalib*)img.data(); }

}  // namespace ydrtest
