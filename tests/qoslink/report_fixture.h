// Shared by the QoS report tests: the test QoS server's recorded reports read back
// into their eight texts, the traffic figures of text 2, and "./calvio.ini" written
// in a folder of the test's own.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qossvr_process.h"
#include "ycltapi/ywzapi.h"
#include "ydr/ydr.h"
#include "yqos/yqos.h"

#include "../support/handler_message_loop.h"

namespace qoslink {

// One report as the server received it.
struct Report {
    bool ok = false;
    int cmd = 0;
    int businessId = 0;
    std::string serverId;
    int qosId = 0;
    std::vector<std::string> texts;
    // text 2: messages and bytes received, then sent
    unsigned long long recvCount = 0, recvBytes = 0, sendCount = 0, sendBytes = 0;
    // text 4: stop reason and first error
    int stopReason = 0, firstError = 0;
};

inline Report Decode(const std::string& hex)
{
    Report r;
    std::vector<char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    YQOSProto proto;
    if (yqos_init_proto(&proto) != 0) return r;
    std::unique_ptr<QOSCSPkg> pkg(new QOSCSPkg());
    YDRBuffer net = {bytes.data(), static_cast<int32_t>(bytes.size())};
    if (yqos_unpack_cs(&proto, 0, &net, pkg.get()) < 0) return r;
    r.cmd = pkg->Head.Cmd;
    const QOSRep& rep = pkg->Body.QOSRep;
    r.businessId = rep.BusinessID;
    r.serverId = rep.ServerID;
    if (rep.QosNum != 1 || rep.QosList[0].AppendDescFlag != 2) return r;
    r.qosId = rep.QosList[0].QosID;
    const QOSAppendDescComm& comm = rep.QosList[0].AppendDesc.Comm;
    for (int i = 0; i < comm.StrNum && i < 10; ++i) r.texts.push_back(comm.StrList[i]);
    if (r.texts.size() != 8) return r;
    char recvTime[64], sendTime[64];
    if (sscanf(r.texts[1].c_str(), "%llu,%llu,%63[^|]|%llu,%llu,%63s", &r.recvCount, &r.recvBytes, recvTime,
               &r.sendCount, &r.sendBytes, sendTime) < 5)
        return r;
    const std::string& t4 = r.texts[3];
    size_t last = t4.rfind(','), before = last == std::string::npos ? last : t4.rfind(',', last - 1);
    if (before == std::string::npos) return r;
    r.stopReason = atoi(t4.c_str() + before + 1);
    r.firstError = atoi(t4.c_str() + last + 1);
    r.ok = true;
    return r;
}

// Waits up to ms for at least `count` reports, then gives all that came (a later
// duplicate would show as one more).
inline std::vector<Report> WaitReports(const QosServerProcess& server, size_t count, int ms)
{
    DWORD start = GetTickCount();
    while (server.Reports().size() < count && GetTickCount() - start < static_cast<DWORD>(ms)) Sleep(20);
    Sleep(300);
    std::vector<Report> out;
    for (const std::string& hex : server.Reports()) out.push_back(Decode(hex));
    return out;
}

// Moves the program into a folder of its own, so that "./calvio.ini" is the test's.
inline void UseOwnFolder(const char* name)
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    std::string own = std::string(dir) + name + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(own.c_str(), nullptr);
    SetCurrentDirectoryA(own.c_str());
}

inline void WriteSettings(const std::string& lines)
{
    FILE* f = fopen("calvio.ini", "w");
    ASSERT_NE(nullptr, f);
    fprintf(f, "[Log]\n%s", lines.c_str());
    fclose(f);
}

using handlertest::Pump;

// The client API's PDU head description.
inline YDRMeta* PduHeadMeta()
{
    static YDRMeta* meta = ydr_get_meta_by_name(ywzapi_get_metalib(), "YPDUHead");
    return meta;
}

}  // namespace qoslink
