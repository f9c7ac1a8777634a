/* Host records of the QoS messages, laid out as the built-in qos_cs (version
 * 10) and qos_ss (version 11) metalibs describe them.  The layouts hold no
 * padding; the sizes are checked below and against the images by the tests. */
#ifndef LW_YQOS_QOS_PROTO_H
#define LW_YQOS_QOS_PROTO_H

#include <stdint.h>

#define QOS_CS_MAGIC 30066
#define QOS_CS_VERSION 10
#define QOS_SS_MAGIC 30067
/* Sizes the QosList of both QOSGetRes and QOSSSGetRes, so a change here moves the layouts of both
   protocols. */
#define QOS_CS_MAX_QOSLIST 32
#define QOS_CS_MAX_GAMESVR 64
#define QOS_CS_MAX_CONNDIP 32
#define YQOS_CS_STRING_LEN 32
/* Shared by QOSRep and QOSSSRep. Each entry takes 2508 bytes, so this constant largely decides the
   size of both package types. */
#define QOS_CS_MAX_REP 8
#define QOS_CS_ADINFO_STR_LEN 128
#define QOS_CS_ADINFO_BLOB_LEN 512
#define QOS_CS_ADINFO_MAX_INT 30
#define QOS_CS_ADINFO_MAX_STR 10
#define QOS_MAX_RTT 3000
#define QOS_MAX_STDDEV 3000
/* Single bits that can be combined in a QosResFlag field: score and QoS list together are 2 | 4 =
   6. */
#define QOS_RESFLAG_SCORE 2
#define QOS_RESFLAG_QOSLIST 4
#define QOS_RESFLAG_GAMESVR_LIST 8
#define QOS_RESFLAG_CONNDIP_LIST 16
#define QOS_APPEND_DESC_NO 0
#define QOS_APPEND_DESC_RADOZA 1
#define QOS_APPEND_DESC_COMM 2
/* Values of Cmd in QOSCSPkgHead. The number tells which member of QOSCSPkgBody is meant, since the
   union itself carries no tag. */
#define QOS_SPDTST_REQ 1
#define QOS_SPDTST_RES 2
#define QOS_GET_REQ 3
#define QOS_GET_RES 4
#define QOS_REP 5
#define QOS_SS_MAX_BUF_LEN 256
/* These overlap the client numbers with other meanings: 3 is a report here but QOS_GET_REQ between
   client and server. A Cmd can only be read once the protocol is known. */
#define QOS_SS_GET_REQ 1
#define QOS_SS_GET_RES 2
#define QOS_SS_REP 3

#pragma pack(push, 1)

typedef struct QOSCSTime { int32_t tv_sec; int32_t tv_usec; } QOSCSTime;
typedef struct QOSSpdTstReq { QOSCSTime CSendTime; } QOSSpdTstReq;
typedef struct QOSSpdTstRes { QOSCSTime CSendTime; QOSCSTime SRecvTime; QOSCSTime SSendTime; } QOSSpdTstRes;
typedef struct QOSSpdData { uint16_t Rtt; uint16_t StdDev; uint16_t LostRate; uint16_t Res; } QOSSpdData;

/* 16 bytes: 4 for the id, 2 + 2 for the flags and 8 for SpdData. */
typedef struct QOSGetReq {
    int32_t BusinessID;
    uint16_t QosResFlag;
    uint16_t SpdFlag;
    QOSSpdData SpdData;
} QOSGetReq;

typedef struct QOSCSQos { int32_t QosID; int32_t QosVal; int32_t DurationTime; } QOSCSQos;
typedef struct QOSConndIPPortList { char ConndIP[YQOS_CS_STRING_LEN]; uint32_t ConndPort; } QOSConndIPPortList;

typedef struct QosCSGameSvrList {
    char Mask[YQOS_CS_STRING_LEN];
    int32_t GameSvrNum;
    char GameSvrIPList[QOS_CS_MAX_GAMESVR][YQOS_CS_STRING_LEN];
} QosCSGameSvrList;

/* The lists are inline and keep their full capacity whatever the counts say: 8 + 32 * 12 + 4 + 32
   * 36 + 2084 = 3632 bytes, as asserted below. An index taken from a count must stay below the
   array's capacity. */
typedef struct QOSGetRes {
    uint16_t Score;
    uint16_t QosNum;
    uint16_t GroupID;
    uint16_t QosResFlag;
    QOSCSQos QosList[QOS_CS_MAX_QOSLIST];
    uint32_t ConndIPPortNum;
    QOSConndIPPortList ConndIPPortList[QOS_CS_MAX_CONNDIP];
    QosCSGameSvrList GameSvrList;
} QOSGetRes;

/* 2488 bytes, which makes QOSAppendDescRADoza, with its two leading integers, the largest member
   of QOSAppendDesc at 2496. */
typedef struct QosAdInfo {
    int32_t StatType;
    int32_t StatID;
    int32_t Reserved1;
    int32_t Reserved2;
    char IP[YQOS_CS_STRING_LEN];
    int32_t IntNum;
    int32_t IntList[QOS_CS_ADINFO_MAX_INT];
    int32_t StrNum;
    char StrList[QOS_CS_ADINFO_MAX_STR][QOS_CS_ADINFO_STR_LEN];
    int32_t Resvlen;
    int8_t Resv[QOS_CS_ADINFO_BLOB_LEN];
    int32_t Bloblen;
    int8_t Blob[QOS_CS_ADINFO_BLOB_LEN];
} QosAdInfo;

typedef struct QOSAppendDescNo { int32_t Res; } QOSAppendDescNo;
typedef struct QOSAppendDescRADoza { int32_t Uin; int32_t Time; QosAdInfo AdInfo; } QOSAppendDescRADoza;

typedef struct QOSAppendDescComm {
    int32_t IntNum;
    int32_t IntList[QOS_CS_ADINFO_MAX_INT];
    int32_t StrNum;
    char StrList[QOS_CS_ADINFO_MAX_STR][QOS_CS_ADINFO_STR_LEN];
} QOSAppendDescComm;

/* Every entry takes the room of the largest member, 2496 bytes, even when only the 4 bytes of No
   are used. */
typedef union QOSAppendDesc {
    QOSAppendDescNo No;
    QOSAppendDescRADoza RADoza;
    QOSAppendDescComm Comm;
} QOSAppendDesc;

/* 12 bytes of integers and the 2496-byte union give the asserted 2508. A new or longer union
   member would also change QOSRep, QOSSSRep and both packages. */
typedef struct QOSCSQosRep {
    int32_t QosID;
    int32_t QosVal;
    int32_t AppendDescFlag; /* QOS_APPEND_DESC_*: selects AppendDesc */
    QOSAppendDesc AppendDesc;
} QOSCSQosRep;

/* the quality report */
typedef struct QOSRep {
    int32_t BusinessID;
    char CltID[YQOS_CS_STRING_LEN];
    char ServerID[YQOS_CS_STRING_LEN];
    int32_t QosNum;
    QOSCSQosRep QosList[QOS_CS_MAX_REP];
} QOSRep;

/* Four 16-bit and two 32-bit fields, 16 bytes in all. QOSSSPkgHead begins with the same four
   fields but continues differently, so only the first 8 bytes can be read alike. */
typedef struct QOSCSPkgHead {
    uint16_t Magic;
    uint16_t HeadLen;
    uint16_t BodyLen;
    uint16_t Cmd;
    int32_t ProtoVer;
    uint32_t Seq;
} QOSCSPkgHead;

typedef union QOSCSPkgBody {
    struct QOSSpdTstReq TestReq;
    struct QOSSpdTstRes TestRes;
    /* The struct keyword is needed in C++, where a member named like its type would otherwise
       clash with the type name. */
    struct QOSGetReq QOSGetReq;
    struct QOSGetRes QOSGetRes;
    struct QOSRep QOSRep;
} QOSCSPkgBody;

/* The size is that of the largest body, QOSRep: 16 + 20136 = 20152 bytes. Shorter messages leave
   the rest of the body unused. */
typedef struct QOSCSPkg {
    QOSCSPkgHead Head;
    QOSCSPkgBody Body;
} QOSCSPkg;

/* ---- qos_ss: between QoS servers ---- */

typedef struct QOSSSPkgHead {
    uint16_t Magic;
    uint16_t HeadLen;
    uint16_t BodyLen;
    uint16_t Cmd;
    int32_t Len;                      /* since 11 */
    /* With the 12 bytes before it, this fixed buffer brings the head to 268 bytes. */
    int8_t Buff[QOS_SS_MAX_BUF_LEN];  /* since 11 */
} QOSSSPkgHead;

typedef struct QOSSSGetReq {
    int32_t BusinessID;
    uint32_t ReqIP;
    uint16_t ReqPort;
    uint16_t SpdScore;
    int32_t ProtoVer;
    uint32_t Seq;
    uint16_t QosResFlag;
    uint16_t Res;
} QOSSSGetReq;

/* An alias and not a copy: changing QOSCSQos changes the server-side messages too. */
typedef QOSCSQos QOSSSQos;

/* Repeats the ReqIP, ReqPort, ProtoVer and Seq fields of QOSSSGetReq at the same offsets; Score
   stands where the request has SpdScore. */
typedef struct QOSSSGetRes {
    int32_t BusinessID;
    uint32_t ReqIP;
    uint16_t ReqPort;
    uint16_t Score;
    int32_t ProtoVer;
    uint32_t Seq;
    uint16_t QosResFlag;
    uint16_t QosNum;
    QOSSSQos QosList[QOS_CS_MAX_QOSLIST];
} QOSSSGetRes;

typedef QOSCSQosRep QOSSSQosRep;  /* the server-side twins share the layouts */

/* Differs from QOSRep by the IP field after BusinessID, which shifts everything behind it by 4
   bytes, so the two cannot be copied as one block. */
typedef struct QOSSSRep {
    int32_t BusinessID;
    uint32_t IP;
    char CltID[YQOS_CS_STRING_LEN];
    char ServerID[YQOS_CS_STRING_LEN];
    int32_t QosNum;
    QOSSSQosRep QosList[QOS_CS_MAX_REP];
} QOSSSRep;

typedef union QOSSSPkgBody {
    struct QOSSSGetReq QosGetReq;
    struct QOSSSGetRes QosGetRes;
    struct QOSSSRep QosRep;
} QOSSSPkgBody;

typedef struct QOSSSPkg {
    QOSSSPkgHead Head;
    QOSSSPkgBody Body;
} QOSSSPkg;

#pragma pack(pop)

#ifdef __cplusplus
/* C++ and C spell the compile-time check differently; the macro lets both use the lines below and
   is undefined after them. */
#define YQOS_STATIC_ASSERT static_assert
#else
#define YQOS_STATIC_ASSERT _Static_assert
#endif
/* A changed field, array bound or packing that alters one of these sizes stops the build. Swapping
   fields of equal size does not, as only totals are compared. */
YQOS_STATIC_ASSERT(sizeof(QOSCSPkgHead) == 16, "QOSCSPkgHead");
YQOS_STATIC_ASSERT(sizeof(QOSGetRes) == 3632, "QOSGetRes");
YQOS_STATIC_ASSERT(sizeof(QOSCSQosRep) == 2508, "QOSCSQosRep");
YQOS_STATIC_ASSERT(sizeof(QOSRep) == 20136, "QOSRep");
YQOS_STATIC_ASSERT(sizeof(QOSCSPkg) == 20152, "QOSCSPkg");
YQOS_STATIC_ASSERT(sizeof(QOSSSPkgHead) == 268, "QOSSSPkgHead");
#undef YQOS_STATIC_ASSERT

#endif
