// A connection-server-like PDU head as a table: a 12-byte base whose HeadLen
// is the meta's size field and whose Version is its version indicator,
// followed by a union extension selected by Base.Cmd (largest member 4098
// bytes, host size 4110).
#pragma once
#include "image_writer.h"

namespace ydrtest {

inline TEntry pdu_entry(const char* name, const char* type, int count = 1, int version = -1) {
    TEntry e;
    e.name = name;
    e.type = type;
    e.count = count;
    e.version = version;
    return e;
}

inline void add_pdu_metas(TLib& t) {
    TMeta m;
    m.name = "PBase"; m.version = 10;
    m.entries = {pdu_entry("Magic", "uint8"), pdu_entry("Version", "uint8"), pdu_entry("Cmd", "uint8"),
                 pdu_entry("EncHeadLen", "uint8", 1, 11), pdu_entry("HeadLen", "int32"), pdu_entry("BodyLen", "int32")};
    t.metas.push_back(m);
    m = TMeta{}; m.name = "PChgSkey"; m.version = 10;
    { TEntry k = pdu_entry("EncryptSkey", "int8", 128); k.refer = "Len";
      m.entries = {pdu_entry("Type", "int16"), pdu_entry("Len", "int16"), k}; }
    t.metas.push_back(m);
    m = TMeta{}; m.name = "PQueInfo"; m.version = 10;
    m.entries = {pdu_entry("Pos", "int32"), pdu_entry("Max", "int32"), pdu_entry("WaitTime", "int32", 1, 13)};
    t.metas.push_back(m);
    m = TMeta{}; m.name = "PZevRsp"; m.version = 10;
    { TEntry b = pdu_entry("Buff", "int8", 4096); b.refer = "Len";
      m.entries = {pdu_entry("Len", "int16"), b}; }
    t.metas.push_back(m);
    m = TMeta{}; m.name = "PExt"; m.is_union = true; m.version = 10;
    { TEntry a = pdu_entry("ChgSkey", "PChgSkey"); a.id = 1;
      TEntry b = pdu_entry("QueInfo", "PQueInfo"); b.id = 2;
      TEntry c = pdu_entry("ZevRsp", "PZevRsp"); c.id = 10;
      m.entries = {a, b, c}; }
    t.metas.push_back(m);
    m = TMeta{}; m.name = "PHead"; m.version = 10; m.curversion = 14;
    m.versionindicator = "Base.Version";
    m.sizetype = "Base.HeadLen";
    { TEntry ext = pdu_entry("Ext", "PExt"); ext.select = "Base.Cmd";
      m.entries = {pdu_entry("Base", "PBase"), ext}; }
    t.metas.push_back(m);
}

}  // namespace ydrtest
