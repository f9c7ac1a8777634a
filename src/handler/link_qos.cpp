// The QoS client of a link. Opening a client may take seconds (a dotted QoS address
// asks that server for the server list: three tries of 2 s; a host name is looked up
// for up to 2 s), so the client lives on a worker thread of its own: the network
// thread starts it with the first record after login (or the final report does),
// the final report hands the eight texts over and waits for the worker at most
// kReportWaitMs, and Uninitialize tells an idle worker to end. A worker that is still
// opening when the link goes keeps its own share of the state and a reference to this
// module, sends the report it was handed once the client is open, and ends by itself.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "handler/link_faults.h"
#include "handler/link_log.h"
#include "handler/link_thread.h"
#include "yqos/yqos.h"

namespace {

// The longest the calling thread (the host thread on Close) waits for the worker,
// once per link: for the report to go out, or for an idle worker to end.
const DWORD kReportWaitMs = 500;

enum { QOS_CMD_NONE = 0, QOS_CMD_REPORT = 1, QOS_CMD_QUIT = 2 };

struct QosWorker {
    volatile LONG lRefs;      // the link's and the thread's
    volatile LONG lCommand;   // QOS_CMD_*
    HANDLE hWake;             // set with a command
    HANDLE hDone;             // set when the thread has finished its work
    HMODULE hModule;
    int bWaitedOut;           // the link side stopped waiting once already
    int nServiceID;
    int nQosID;
    unsigned short usPort;
    char szAddr[80];
    char aszTexts[8][150];
};

void ReleaseWorker(QosWorker* worker)
{
    if (InterlockedDecrement(&worker->lRefs) != 0) return;
    CloseHandle(worker->hWake);
    CloseHandle(worker->hDone);
    SecureZeroMemory(worker, sizeof *worker);
    free(worker);
}

HYQOS OpenClient(QosWorker* worker)
{
    HYQOS handle = nullptr;
    char error[1024] = {};
    int result = yqos_create(&handle, worker->nServiceID, worker->szAddr, worker->usPort, error, sizeof error);
    if (result < 0) {
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::OpenQos] yqos_create fail: %hs:%u, return = %d, %hs",
                worker->szAddr, worker->usPort, result, error);
        return nullptr;
    }
    LinkLog(LOG_LEVEL_NOTICE, L"[CYdrLinkwright::OpenQos] QoS client for %hs:%u", worker->szAddr, worker->usPort);
    return handle;
}

int SendReport(QosWorker* worker, HYQOS handle)
{
    QOSRep* report = static_cast<QOSRep*>(LinkCalloc(LINK_FAULT_QOS_REPORT, 1, sizeof(QOSRep)));
    if (!report) return -1;
    report->BusinessID = worker->nServiceID;
    snprintf(report->ServerID, sizeof report->ServerID, "%u", static_cast<unsigned>(worker->nServiceID));
    report->QosNum = 1;
    QOSCSQosRep& entry = report->QosList[0];
    entry.QosID = worker->nQosID;
    entry.QosVal = 0;
    entry.AppendDescFlag = 2;  // the Comm member
    entry.AppendDesc.Comm.IntNum = 0;
    entry.AppendDesc.Comm.StrNum = 8;
    for (int i = 0; i < 8; ++i) {
        strncpy(entry.AppendDesc.Comm.StrList[i], worker->aszTexts[i], 127);
        entry.AppendDesc.Comm.StrList[i][127] = 0;
    }
    int result = yqos_report(handle, nullptr, report);
    free(report);
    if (result < 0)
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::SendQosReport] yqos_report fail: %hs:%u, return = %d",
                worker->szAddr, worker->usPort, result);
    else
        LinkLog(LOG_LEVEL_NOTICE, L"[CYdrLinkwright::SendQosReport] reported to %hs:%u", worker->szAddr,
                worker->usPort);
    return result;
}

DWORD WINAPI WorkerMain(void* argument)
{
    QosWorker* worker = static_cast<QosWorker*>(argument);
    HMODULE module = worker->hModule;
    HYQOS handle = OpenClient(worker);
    WaitForSingleObject(worker->hWake, INFINITE);
    if (handle && worker->lCommand == QOS_CMD_REPORT) SendReport(worker, handle);
    if (handle) yqos_destroy(&handle);
    SetEvent(worker->hDone);
    ReleaseWorker(worker);
    if (module) FreeLibraryAndExitThread(module, 0);
    return 0;
}

QosWorker* StartWorker(CYdrLinkwright* link, int serviceId, const char* address, unsigned short port, int qosId)
{
    QosWorker* worker = static_cast<QosWorker*>(LinkCalloc(LINK_FAULT_QOS_WORKER, 1, sizeof(QosWorker)));
    if (!worker) return nullptr;
    worker->hWake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    worker->hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    worker->nServiceID = serviceId;
    worker->nQosID = qosId;
    worker->usPort = port;
    snprintf(worker->szAddr, sizeof worker->szAddr, "%s", address);
    worker->lRefs = 2;
    HANDLE thread = nullptr;
    if (worker->hWake && worker->hDone) {
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&WorkerMain),
                           &worker->hModule);
        thread = CreateThread(nullptr, 0, WorkerMain, worker, 0, nullptr);
    }
    if (!thread) {
        LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::OpenQos] no QoS worker, this = 0x%p", link);
        if (worker->hModule) FreeLibrary(worker->hModule);
        if (worker->hWake) CloseHandle(worker->hWake);
        if (worker->hDone) CloseHandle(worker->hDone);
        free(worker);
        return nullptr;
    }
    CloseHandle(thread);
    return worker;
}

// Gives the worker its one command and waits for it within the link's one bound.
void Command(QosWorker* worker, LONG command)
{
    if (InterlockedCompareExchange(&worker->lCommand, command, QOS_CMD_NONE) != QOS_CMD_NONE) return;
    SetEvent(worker->hWake);
    if (worker->bWaitedOut) return;
    if (WaitForSingleObject(worker->hDone, kReportWaitMs) != WAIT_OBJECT_0) {
        worker->bWaitedOut = 1;
        LinkLog(LOG_LEVEL_NOTICE, L"[CYdrLinkwright::SendQosReport] the QoS client is still opening: %hs:%u",
                worker->szAddr, worker->usPort);
    }
}

}  // namespace

struct LinkQos {
    static QosWorker* Worker(CYdrLinkwright* link)
    {
        CAutoLock hold(link->csQosLock);
        if (!link->pQosHandle)
            link->pQosHandle = StartWorker(link, link->nServiceID, link->szQosSvrAddr, link->usQosSvrPort, link->nQosID);
        return static_cast<QosWorker*>(link->pQosHandle);
    }

    static QosWorker* Take(CYdrLinkwright* link)
    {
        CAutoLock hold(link->csQosLock);
        QosWorker* worker = static_cast<QosWorker*>(link->pQosHandle);
        link->pQosHandle = nullptr;
        return worker;
    }
};

void LinkOpenQos(CYdrLinkwright* link)
{
    LinkQos::Worker(link);
}

void LinkSendQosReport(CYdrLinkwright* link, char (*texts)[150])
{
    // A worker carries one report: the link lets go of it, so that a later connection
    // of the link opens a worker of its own for its report.
    LinkQos::Worker(link);
    QosWorker* worker = LinkQos::Take(link);
    if (!worker) return;
    if (worker->lCommand == QOS_CMD_NONE) memcpy(worker->aszTexts, texts, sizeof worker->aszTexts);
    Command(worker, QOS_CMD_REPORT);
    ReleaseWorker(worker);
}

void LinkCloseQos(CYdrLinkwright* link)
{
    QosWorker* worker = LinkQos::Take(link);
    if (!worker) return;
    Command(worker, QOS_CMD_QUIT);
    ReleaseWorker(worker);
}
