// A connection-server-like PDU head as a table: a 12-byte base whose HeadLen
// is the meta's size field and whose Version is its version indicator,
// followed by a union extension selected by Base.Cmd (largest member 4098
// bytes, host size 4110).
#pragma once
#include "image_writer.h"

namespace ydrtest {

inline void add_pdu_metas(TLib& t) {
    TMeta m;
    m.name = "PBase"; m.version = 10;
    m.entries = {E("Magic", "uint8"), E("Version", "uint8"), E("Cmd", "uint8"),
                 E("EncHeadLen", "uint8", 1, 11), E("HeadLen", "int32"), E("BodyLen", "int32")};
    t.metas.push_back(m);
    m = TMeta{}; m.name = "PChgSkey"; m.version = 10;
    { TEntry k = E("EncryptSkey", "int8", 128); k.refer = "Len";
      m.entries = {E("Type", "int16"), E("Len", "int16"), k}; }
    t.metas.push_back(m);
    m = TMeta{}; m.name = "PQueInfo"; m.version = 10;
    m.entries = {E("Pos", "int32"), E("Max", "int32"), E("WaitTime", "int32", 1, 13)};
    t.metas.push_back(m);
    m = TMeta{}; m.name = "PZevRsp"; m.version = 10;
    { TEntry b = E("Buff", "int8", 4096); b.refer = "Len";
      m.entries = {E("Len", "int16"), b}; }
    t.metas.push_back(m);
    m = TMeta{}; m.name = "PExt"; m.is_union = true; m.version = 10;
    { TEntry a = E("ChgSkey", "PChgSkey"); a.id = 1;
      TEntry b = E("QueInfo", "PQueInfo"); b.id = 2;
      TEntry c = E("ZevRsp", "PZevRsp"); c.id = 10;
      m.entries = {a, b, c}; }
    t.metas.push_back(m);
    m = TMeta{}; m.name = "PHead"; m.version = 10; m.curversion = 14;
    m.versionindicator = "Base.Version";
    m.sizetype = "Base.HeadLen";
    { TEntry ext = E("Ext", "PExt"); ext.select = "Base.Cmd";
      m.entries = {E("Base", "PBase"), ext}; }
    t.metas.push_back(m);
}

}  // namespace ydrtest
