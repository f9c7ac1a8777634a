// The QoS report of a link. This build carries no QoS client: the final report goes to
// the log only (ReportStatistics writes it there in any case).
#include "handler/link_log.h"
#include "handler/link_thread.h"

void LinkOpenQos(CYdrLinkwright*) {}

void LinkSendQosReport(CYdrLinkwright* link, char (*)[150])
{
    LinkLog(LOG_LEVEL_TRACE, L"[CYdrLinkwright::SendQosReport] no QoS client, this = 0x%p", link);
}

void LinkCloseQos(CYdrLinkwright*) {}
