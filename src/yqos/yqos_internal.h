/* The QoS handle and its entries (private to yqos and its tests). */
#ifndef LW_YQOS_YQOS_INTERNAL_H
#define LW_YQOS_YQOS_INTERNAL_H

#include <winsock2.h>
#include "yos/yos.h"
#include "yqos/yqos.h"

#ifdef __cplusplus
extern "C" {
#endif

#define YQOS_MAX_ENTRY 64
#define YQOS_ADDR_LEN 128
#define YQOS_GAMESVR_ADDR_LEN 32
#define YQOS_PROBE_INTERVAL_MS 100
#define YQOS_PROBE_LOST_MS 3000
#define YQOS_GET_WAIT_MS 3000
#define YQOS_MAX_SEND_FAILS 4
#define YQOS_FLAG_TIMEOUT 0x80000000u

enum { YQOS_ST_PROBING = 1, YQOS_ST_PROBED = 2, YQOS_ST_GET_SENT = 3, YQOS_ST_DONE = 4 };
enum { YQOS_PROBE_UNSENT = 0, YQOS_PROBE_SENT = 1, YQOS_PROBE_LOST = 2, YQOS_PROBE_ANSWERED = 3 };

typedef struct YQOSProbe {
    uint32_t dwSeq;
    YOSTIMEVAL stSend;
    int iRtt;   /* ms */
    int iState; /* YQOS_PROBE_* */
} YQOSProbe;

typedef struct YQOSEntrySock {
    int iSock;
    int iEntry;
    int iState; /* YQOS_ST_* */
    YQOSProbe* pstProbes;
    YOSTIMEVAL stGetSend;
    uint32_t dwGetSeq;
    QOSSpdData stSpd;
    int iSendFails;
} YQOSEntrySock;

typedef struct YQOSEntryInfo {
    char szAddr[YQOS_ADDR_LEN];
    uint32_t dwFlags; /* result flags received; YQOS_FLAG_TIMEOUT */
    uint16_t ushScore;
    uint16_t ushGroupID;
    int iQosNum;
    QOSCSQos astQosList[QOS_CS_MAX_QOSLIST];
    uint32_t dwConndNum;
    QOSConndIPPortList astConnd[QOS_CS_MAX_CONNDIP];
    char szMask[YQOS_GAMESVR_ADDR_LEN];
    int iGameSvrNum;
    char aszGameSvr[QOS_CS_MAX_GAMESVR][YQOS_GAMESVR_ADDR_LEN];
} YQOSEntryInfo;

struct YQOSHandle {
    YQOSProto stProto;
    int iProtoReady;
    uint16_t ushReqFlags;
    int iBusinessID;
    int iCurEntry;
    int iEntryNum;
    YQOSEntrySock astSock[YQOS_MAX_ENTRY];
    YQOSEntryInfo astInfo[YQOS_MAX_ENTRY];
    YOSTIMEVAL stNow;
    YOSTIMEVAL stStart;
    fd_set stReadSet;
    int iMaxFd;
    uint32_t dwSeq;
    int iProbeNum;
    int iNetStarted;
    QOSCSPkg stPkg;                /* scratch for one message */
    char szNet[YQOS_PKG_ROOM];     /* one packed message */
};

/* Speed statistics over n probes: a lost probe counts 3000 ms, an answered
 * one outside 0..6000 ms is left out.  0 and *a_pstOut; -1 when every probe
 * was left out (only LostRate is then set). */
int yqos_speed_stats(const YQOSProbe* a_pstProbes, int a_iNum, QOSSpdData* a_pstOut);
/* 1 when a_pszAddr fits the entry's mask or game-server list, else 0 */
int yqos_addr_fits(const YQOSEntryInfo* a_pstInfo, const char* a_pszAddr);
/* Looks a_pszHost up within a_iTimeoutMs into dotted text; 0 or -1 */
int yqos_lookup(const char* a_pszHost, char* a_pszDotted, int a_iSize, int a_iTimeoutMs);

#ifdef __cplusplus
}
#endif

#endif
