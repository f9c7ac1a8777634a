// The link's traffic statistics: the periodic line and the final report.
#include <stdio.h>
#include <string.h>

#include "handler/link_log.h"
#include "handler/link_thread.h"

namespace {

// "%Y-%m-%d %H:%M:%S" of a time; empty for an unset optional time.
void TimeText(time_t value, char* out, bool optional)
{
    out[0] = 0;
    if (optional && value == 0) return;
    struct tm* local = localtime(&value);
    if (!local) {
        // localtime gives null for a time it cannot convert; the current time is then used, and if
        // that fails too, the fixed text below. The text needs 20 of the buffer's 30 bytes: 19
        // characters and the zero.
        value = time(nullptr);
        local = localtime(&value);
    }
    if (!local || strftime(out, 30, "%Y-%m-%d %H:%M:%S", local) == 0) strcpy(out, "2012-12-01 00:00:00");
}

}  // namespace

void CYdrLinkwright::ReportStatistics(int final)
{
    time_t now = time(nullptr);
    // An error time is kept only when an error is recorded and lies later than the connect;
    // otherwise, also for an error in the same second as the connect, the time of this report
    // takes its place.
    if (tmConnect >= tmFirstError || nFirstError == 0) tmFirstError = now;
    // Exactly one final report, whichever thread comes first; a later call does nothing.
    if (final && InterlockedCompareExchange(&bFinalReported, 1, 0) != 0) return;

    char connectText[30], recvText[30], sendText[30], errorText[30], overflowText[30], pendingText[30];
    TimeText(tmConnect, connectText, false);
    TimeText(tmLastRecv, recvText, false);
    TimeText(tmLastSend, sendText, false);
    TimeText(tmFirstError, errorText, false);
    TimeText(stPending.tmOverflow, overflowText, true);
    TimeText(stPending.tmPendingMax, pendingText, true);
    char localIp[40], serverAddr[200];
    WideToAnsi(szLocalIP, localIp, sizeof localIp);
    WideToAnsi(szServerAddr, serverAddr, sizeof serverAddr);
    int seconds = static_cast<int>(now - tmConnect);
    unsigned long long recvCount = LinkCountRead(ullRecvCount), recvBytes = LinkCountRead(ullRecvBytes);
    unsigned long long sendCount = LinkCountRead(ullSendCount), sendBytes = LinkCountRead(ullSendBytes);

    if (!final) {
        char line[1024];
        snprintf(line, sizeof line, "%u,%u,%s,%s|%d,%s,%d|%llu,%llu,%s|%llu,%llu,%s|%d,%d,%d,%s|%u,%u,%u,%s",
                 static_cast<unsigned>(nServiceID), static_cast<unsigned>(ulUin), localIp, serverAddr, nRelayType,
                 connectText, seconds, recvCount, recvBytes, recvText, sendCount, sendBytes, sendText, nQueueLength,
                 stRing.GetUsed(), static_cast<int>(stPending.nOverflowCount), overflowText,
                 static_cast<unsigned>(stPending.nPendingCount), static_cast<unsigned>(stPending.nPendingBytes),
                 static_cast<unsigned>(stPending.nPendingMax), pendingText);
        wchar_t wide[1024];
        AnsiToWide(line, wide, 1024);
        LinkLog(LOG_LEVEL_NOTICE, L"[CYdrLinkwright::ReportStatistics] %ls", wide);
        return;
    }
    // Window i puts the time of its count peak at 2 * i and that of its byte peak at 2 * i + 1.
    // The receive windows fill 0 to 5 and the send windows 6 to 11, so the 10-second send window
    // (i = 4) uses 8 and 9.
    char highText[12][30];
    const StatWindow* windows[6] = {&astRecvWindow[0], &astRecvWindow[1], &astRecvWindow[2],
                                    &astSendWindow[0], &astSendWindow[1], &astSendWindow[2]};
    for (int i = 0; i < 6; ++i) {
        TimeText(windows[i]->tmHighCount, highText[2 * i], false);
        TimeText(windows[i]->tmHighBytes, highText[2 * i + 1], false);
    }
    // LinkSendQosReport takes exactly this shape and keeps at most 127 characters of each text:
    // one of 140 characters is whole in the log line but cut in the QoS record.
    char texts[8][150];
    snprintf(texts[0], 150, "%u,%u,%s,%s|%d,%s,%d", static_cast<unsigned>(nServiceID), static_cast<unsigned>(ulUin),
             localIp, serverAddr, nRelayType, connectText, seconds);
    snprintf(texts[1], 150, "%llu,%llu,%s|%llu,%llu,%s", recvCount, recvBytes, recvText, sendCount, sendBytes, sendText);
    snprintf(texts[2], 150, "%d,%d,%d,%s|%u,%u,%u,%s", nQueueLength, stRing.GetUsed(),
             static_cast<int>(stPending.nOverflowCount), overflowText, static_cast<unsigned>(stPending.nPendingCount),
             static_cast<unsigned>(stPending.nPendingBytes), static_cast<unsigned>(stPending.nPendingMax), pendingText);
    snprintf(texts[3], 150, "%s,%d,%d", errorText, static_cast<int>(nStopReason), static_cast<int>(nFirstError));
    for (int pair = 0; pair < 2; ++pair) {
        const StatWindow* base = pair == 0 ? astRecvWindow : astSendWindow;
        // For pair 1 the view starts at entry 6, so high[2] and high[3] are entries 8 and 9.
        // Receiving fills texts 4 and 5, sending texts 6 and 7.
        char (*high)[30] = highText + pair * 6;
        snprintf(texts[4 + 2 * pair], 150, "%d,%s,%d,%s|%d,%s,%d,%s", base[0].nHighCount, high[0], base[0].nHighBytes,
                 high[1], base[1].nHighCount, high[2], base[1].nHighBytes, high[3]);
        snprintf(texts[5 + 2 * pair], 150, "%d,%s,%d,%s", base[2].nHighCount, high[4], base[2].nHighBytes, high[5]);
    }
    for (char* text : texts) text[149] = 0;

    // May hold the calling thread for up to 500 ms while the QoS worker finishes. The worker gets
    // its own copy of the texts, so this array need not outlive the call.
    if (!bDontSendToQos) LinkSendQosReport(this, texts);

    // Room for the longest case: 8 texts of 149 characters, 7 bars and the zero make 1200 of the
    // 1216 bytes.
    char line[8 * 152];
    snprintf(line, sizeof line, "%s|%s|%s|%s|%s|%s|%s|%s", texts[0], texts[1], texts[2], texts[3], texts[4], texts[5],
             texts[6], texts[7]);
    wchar_t wide[8 * 152];
    AnsiToWide(line, wide, 8 * 152);
    LinkLog(LOG_LEVEL_ERROR, L"[CYdrLinkwright::ReportStatistics] final: %ls", wide);
}
