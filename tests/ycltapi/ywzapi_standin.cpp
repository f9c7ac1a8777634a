/*
 * Describes a set of protocol tables in memory, turns them into a binary image and copies that
 * into the global array that serves as the library's built-in metalib. Small helpers shape entries
 * and tables, and the install function adds each table after those it refers to. A global test
 * environment runs the install before the first test, so lookups by name depend on it having
 * finished.
 */
#include "ywzapi_standin.h"

#include <gtest/gtest.h>

#include <cstring>

#include "image_writer.h"
#include "ycltapi/ywzapi_metalib.h"
#include "ydr/ydr.h"

extern "C" {
// Room for 131072 bytes, aligned for the structures inside the image. Array and size are zero
// until the install runs, and C linkage keeps the symbol names plain for the linker.
alignas(8) unsigned char lw_metalib_ywzapi[1 << 17];
unsigned int lw_metalib_ywzapi_size;
}

namespace lwtest {
namespace {

using ydrtest::TEntry;
using ydrtest::TMeta;

// A refer names the sibling entry that holds the number of elements in use, with count as the
// upper limit: EncryptSkey has room for 128 and Len says how many count. The default version of -1
// gives the entry none of its own.
TEntry E(const char* name, const char* type, int count = 1, const char* refer = "", int version = -1) {
    TEntry e;
    e.name = name;
    e.type = type;
    e.count = count;
    e.refer = refer;
    e.version = version;
    return e;
}

// The id is the value that selects this member of the union. The head selects by Base.Cmd, so a
// command of 7 picks Stop.
TEntry member(const char* name, const char* type, int id, int version = -1) {
    TEntry e = E(name, type);
    e.id = id;
    e.version = version;
    return e;
}

TMeta S(const char* name, std::vector<TEntry> entries, int version = 10) {
    TMeta m;
    m.name = name;
    m.version = version;
    m.entries = std::move(entries);
    return m;
}

}  // namespace

// Returns void because the ASSERT macros below leave the function with a plain return.
void install_ywzapi_standin() {
    ydrtest::TLib lib;
    lib.name = "ywzapi";
    // The highest version that any table or entry below carries.
    lib.version = 14;
    lib.metas.push_back(S("YPDUBase", {E("Magic", "uint8"), E("Version", "uint8"), E("Cmd", "uint8"),
                                       E("EncHeadLen", "uint8", 1, "", 11), E("HeadLen", "int32"),
                                       E("BodyLen", "int32")}));
    lib.metas.push_back(S("YPDUExtChgSkey", {E("Type", "int16"), E("Len", "int16"), E("EncryptSkey", "int8", 128, "Len")}));
    lib.metas.push_back(S("YPDUExtQueInfo", {E("Pos", "int32"), E("Max", "int32"), E("WaitTime", "int32", 1, "", 13)}));
    lib.metas.push_back(S("YPDUExtIdent", {E("Len", "int32"), E("EncryptIdent", "int8", 64, "Len")}));
    lib.metas.push_back(S("YPDUExtRelay", {E("EncMethod", "int32", 1, "", 11), E("RelayType", "int32"),
                                           E("OldPos", "int32"), E("Len", "int32"),
                                           E("EncryptIdent", "int8", 64, "Len")}));
    lib.metas.push_back(S("YPDUExtStop", {E("StopReason", "int32")}));
    lib.metas.push_back(S("YPDUExtSyn", {E("Len", "uint8"), E("EncryptSynInfo", "int8", 128, "Len")}));
    lib.metas.push_back(S("YPDUExtSynAck", {E("Len", "uint8"), E("EncryptSynInfo", "uint8", 128, "Len")}));
    lib.metas.push_back(S("YPDUExtZevra", {E("Len", "uint16"), E("ZevraBuffer", "uint8", 4096, "Len")}, 14));
    TMeta ext = S("YPDUExt", {member("ChgSkey", "YPDUExtChgSkey", 1), member("QueInfo", "YPDUExtQueInfo", 2),
                              member("Ident", "YPDUExtIdent", 4), member("Relay", "YPDUExtRelay", 6),
                              member("Stop", "YPDUExtStop", 7), member("Syn", "YPDUExtSyn", 8),
                              member("SynAck", "YPDUExtSynAck", 9),
                              member("ZevQueryRsp", "YPDUExtZevra", 10, 14),
                              member("ZevVerifyReq", "YPDUExtZevra", 11, 14),
                              member("ZevVerifyRsp", "YPDUExtZevra", 12, 14)});
    ext.is_union = true;
    lib.metas.push_back(ext);
    TMeta head = S("YPDUHead", {E("Base", "YPDUBase"), E("Ext", "YPDUExt")});
    // S has no parameter for these links, so they are set before the table is copied into the
    // library.
    head.entries[1].select = "Base.Cmd";
    head.versionindicator = "Base.Version";
    head.sizetype = "Base.HeadLen";
    lib.metas.push_back(head);
    lib.metas.push_back(S("YWZUserIdent", {E("Uin", "uint32"), E("Pos", "int32"), E("Ident", "int8", 16)}));
    lib.metas.push_back(S("YPDUIdentInfo", {E("Pos", "int32"), E("Ident", "int8", 16)}));
    lib.metas.push_back(S("YPDUSynInfo", {E("randstr", "int8", 16)}));
    lib.metas.push_back(S("YPDUEncHead", {E("sequence", "uint32")}, 11));
    lib.metas.push_back(S("GameMsg", {E("Id", "int32"), E("Len", "int16"), E("Text", "int8", 64, "Len")}));
    lib.metas.push_back(S("SmallMsg", {E("x", "int32")}));
    lib.metas.push_back(S("BigMsg", {E("data", "int8", 3000)}));
    std::vector<char> img = ydrtest::build_image(lib);
    // Checked before the copy, because a larger image would run past the end of the array.
    ASSERT_LE(img.size(), sizeof lw_metalib_ywzapi);
    std::memcpy(lw_metalib_ywzapi, img.data(), img.size());
    lw_metalib_ywzapi_size = (unsigned)img.size();
    ASSERT_NE(nullptr, ywzapi_meta("YPDUHead"));
    // Base takes 4 * 1 + 4 + 4 = 12 bytes and the largest extension, YPDUExtZevra, 2 + 4096 =
    // 4098, which makes 4110 without padding.
    ASSERT_EQ(4110, ydr_get_meta_size(ywzapi_meta("YPDUHead")));
}

YDRMeta* ywzapi_meta(const char* name) { return ydr_get_meta_by_name(ywzapi_get_metalib(), name); }

namespace {
class StandinEnv : public ::testing::Environment {
    void SetUp() override { install_ywzapi_standin(); }
};
// Runs during static initialisation and only registers the environment; GoogleTest calls SetUp
// later and owns the object, so it is not deleted here.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new StandinEnv);
}  // namespace

}  // namespace lwtest
