// The QoS client of a link: opened by the network thread with the first record after
// login (or by the final report), one report when the connection ends, destroyed by
// Uninitialize. Opening and reporting are serialised, so that the two threads never
// open two clients nor use one at the same time.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "handler/link_log.h"
#include "handler/link_thread.h"
#include "yqos/yqos.h"

struct LinkQos {
    static int Open(CYdrLinkwright* link)
    {
        if (link->pQosHandle) return 0;
        HYQOS handle = nullptr;
        char error[1024] = {};
        int result = yqos_create(&handle, link->nServiceID, link->szQosSvrAddr, link->usQosSvrPort, error, sizeof error);
        if (result < 0) {
            LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::OpenQos] yqos_create fail: %hs:%u, return = %d, %hs",
                    link->szQosSvrAddr, link->usQosSvrPort, result, error);
            return result;
        }
        link->pQosHandle = handle;
        LinkLog(LOG_LEVEL_NOTICE, L"[CYdrLinkwright::OpenQos] QoS client for %hs:%u", link->szQosSvrAddr,
                link->usQosSvrPort);
        return 0;
    }

    static int Report(CYdrLinkwright* link, char (*texts)[150])
    {
        QOSRep* report = static_cast<QOSRep*>(calloc(1, sizeof(QOSRep)));
        if (!report) return -1;
        report->BusinessID = link->nServiceID;
        snprintf(report->ServerID, sizeof report->ServerID, "%u", static_cast<unsigned>(link->nServiceID));
        report->QosNum = 1;
        QOSCSQosRep& entry = report->QosList[0];
        entry.QosID = link->nQosID;
        entry.QosVal = 0;
        entry.AppendDescFlag = 2;  // the Comm member
        entry.AppendDesc.Comm.IntNum = 0;
        entry.AppendDesc.Comm.StrNum = 8;
        for (int i = 0; i < 8; ++i) {
            strncpy(entry.AppendDesc.Comm.StrList[i], texts[i], 127);
            entry.AppendDesc.Comm.StrList[i][127] = 0;
        }
        int result = yqos_report(static_cast<HYQOS>(link->pQosHandle), nullptr, report);
        free(report);
        if (result < 0)
            LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::SendQosReport] yqos_report fail: %hs:%u, return = %d",
                    link->szQosSvrAddr, link->usQosSvrPort, result);
        else
            LinkLog(LOG_LEVEL_NOTICE, L"[CYdrLinkwright::SendQosReport] reported to %hs:%u", link->szQosSvrAddr,
                    link->usQosSvrPort);
        return result;
    }

    static CRITICAL_SECTION* Lock(CYdrLinkwright* link) { return link->csQosLock; }

    static void Destroy(CYdrLinkwright* link)
    {
        HYQOS handle = static_cast<HYQOS>(link->pQosHandle);
        link->pQosHandle = nullptr;
        if (handle) yqos_destroy(&handle);
    }
};

void LinkOpenQos(CYdrLinkwright* link)
{
    CAutoLock hold(LinkQos::Lock(link));
    LinkQos::Open(link);
}

void LinkSendQosReport(CYdrLinkwright* link, char (*texts)[150])
{
    CAutoLock hold(LinkQos::Lock(link));
    if (LinkQos::Open(link) == 0) LinkQos::Report(link, texts);
}

void LinkCloseQos(CYdrLinkwright* link)
{
    CAutoLock hold(LinkQos::Lock(link));
    LinkQos::Destroy(link);
}
