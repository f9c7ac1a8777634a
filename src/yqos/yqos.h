/* yqos: the QoS client over UDP.
 *
 * A handle knows one or more QoS servers ("entries"): either the single
 * server named by a host name, or the servers a QoS server at a dotted
 * address lists in answer to a server-list request (three tries, each
 * waiting up to 2 s).  Reports (QOSRep) go out as one datagram each, without
 * waiting; nothing is retried.  A handle is used by one thread.
 *
 * Time a caller may spend in yqos_create: a host name is looked up for at
 * most YQOS_LOOKUP_TIMEOUT_MS; a dotted address costs at most three waits of
 * YQOS_LIST_WAIT_MS (6 s) when its server stays silent.
 */
#ifndef LW_YQOS_YQOS_H
#define LW_YQOS_YQOS_H

#include "ydr/ydr.h"
#include "yqos/qos_proto.h"

#ifdef __cplusplus
extern "C" {
#endif

#define YQOS_PKG_ROOM 20152         /* bytes of one packed message at most */
#define YQOS_LIST_TRIES 3
#define YQOS_LIST_WAIT_MS 2000
#define YQOS_LOOKUP_TIMEOUT_MS 2000

typedef struct YQOSHandle YQOSHandle;
typedef YQOSHandle* HYQOS;

/* the metas both sides of the protocol use */
typedef struct YQOSProto {
    const YDRMetalib* pstCSLib;
    const YDRMeta* pstCSHead;
    const YDRMeta* pstCSBody;
    const YDRMeta* pstCSPkg;
    const YDRMetalib* pstSSLib;
    const YDRMeta* pstSSHead;
    const YDRMeta* pstSSBody;
    const YDRMeta* pstSSPkg;
} YQOSProto;

/* 0 and *a_ppHandle; -1 with the reason written into a_pszErr (cut to
 * a_iErrSize, terminated): "calloc err", "yqos_create_protohandle err",
 * "yqos_get_qosconnd_iplist fail", "yqos_find_connd_by_ip fail" */
int yqos_create(HYQOS* a_ppHandle, int a_iBusinessID, const char* a_pszHost, unsigned short a_ushPort,
                char* a_pszErr, int a_iErrSize);
/* as yqos_create, but always asks a_pszHost for the server list */
int yqos_create_by_list(HYQOS* a_ppHandle, int a_iBusinessID, const char* a_pszHost, unsigned short a_ushPort,
                        char* a_pszErr, int a_iErrSize);
/* closes every socket, frees the handle and clears the pointer; 0 */
int yqos_destroy(HYQOS* a_ppHandle);

/* Sends a_pstRep as one QOS_REP datagram: to a server whose game servers
 * a_pszGameSvr fits, or with a_pszGameSvr null to the current server.
 * Bytes sent, 0, or a negative ynet_send code; -1 when no server fits or the
 * report does not pack.  CltID and ServerID are terminated in place. */
int yqos_report(HYQOS a_pHandle, const char* a_pszGameSvr, QOSRep* a_pstRep);

/* Measures every server with a_iProbes probes and asks each for its score;
 * blocks until every server answered or timed out.  0; -1 no memory. */
int yqos_speed_test(int a_iProbes, HYQOS a_pHandle);
/* 0 and the score of the first server with a score and a game-server list
 * that a_pszGameSvr fits; -1 none */
int yqos_get_score(HYQOS a_pHandle, const char* a_pszGameSvr, uint16_t* a_pushScore);

/* index of the first server whose address text equals a_pszAddr, or -1 */
int yqos_find_connd_by_ip(HYQOS a_pHandle, const char* a_pszAddr);
/* asks a_pszHost:a_ushPort for the server list and builds the entries; 0 or -1 */
int yqos_get_qosconnd_iplist(HYQOS a_pHandle, const char* a_pszHost, unsigned short a_ushPort);
/* looks the metas up; 0, or -1 when one is missing */
int yqos_create_protohandle(HYQOS a_pHandle);
int yqos_init_proto(YQOSProto* a_pstProto);

/* The ydr result.  Packing writes HeadLen and BodyLen; a_pstNet->len is the
 * room on entry and the bytes used on return.  Unpacking reads the head
 * first, refuses a wrong Magic (YDR_ERR_BUILD) and unpacks the message at the
 * head's protocol version (qos_ss: version 10 when HeadLen is 8). */
int yqos_pack_cs(const YQOSProto* a_pstProto, int a_iVersion, YDRBuffer* a_pstNet, QOSCSPkg* a_pstPkg);
int yqos_unpack_cs(const YQOSProto* a_pstProto, int a_iVersion, YDRBuffer* a_pstNet, QOSCSPkg* a_pstPkg);
int yqos_pack_ss(const YQOSProto* a_pstProto, int a_iVersion, YDRBuffer* a_pstNet, QOSSSPkg* a_pstPkg);
int yqos_unpack_ss(const YQOSProto* a_pstProto, int a_iVersion, YDRBuffer* a_pstNet, QOSSSPkg* a_pstPkg);

/* the score 0 to 100 of a connection (IEEE double arithmetic) */
uint16_t yqos_score(uint16_t a_ushRtt, uint16_t a_ushStdDev, uint16_t a_ushLost);

#ifdef __cplusplus
}
#endif

#endif
