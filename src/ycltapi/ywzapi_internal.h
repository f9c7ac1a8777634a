/* Internal: the client-API handle, shared by the connection and message
 * halves of the client API. */
#ifndef LW_YCLTAPI_YWZAPI_INTERNAL_H
#define LW_YCLTAPI_YWZAPI_INTERNAL_H

#include "cipher/cipher.h"
#include "ycltapi/ypdu.h"
#include "ycltapi/ywzapi.h"

#ifdef __cplusplus
extern "C" {
#endif

struct tagYWZCLT {
    int iSock;     /* -1 when none */
    int iErr;      /* error index */
    int iYdrErr;   /* code of the last failed pack or unpack */
    int iParam1, iParam2;
    struct YDRMeta* pstBaseMeta;
    struct YDRMeta* pstHeadMeta;
    struct YDRMeta* pstRecvMeta;
    struct YDRMeta* pstSendMeta;
    char* pszRecvBuf;
    int iRecvBufSize;
    char* pszDecryptBuf;
    int iDecryptBufSize;
    int iRecvPos;  /* start of the unread bytes */
    int iRecvLen;  /* number of unread bytes */
    char* pszSendBuf;
    int iSendBufSize;
    char* pszStageBuf;
    int iStageBufSize;
    int iKeySet;
    char szKey[16];
    int iIdentPos;
    char szIdent[16];
    char szSynInfo[16];
    int iEncMethod;
    int iSeqStarted;
    uint32_t dwLastSeq;
    YAESKey stAESKey;
    int iLastSendRet, iLastRecvRet;
    uint64_t ullSendBytes, ullRecvBytes;
    void* pvLogCat;
    void* pvLogCtx;
    YWZAPILOGCALLBACK pfnLog;
    void* pvLogData;
    int iTunnelKind; /* YWZAPI_TUNNEL_* */
    void* pvTunnel;  /* YSOCK5PROXY or YHTTPPROXY; owns the socket */
    YGWPROXY* pstGw; /* owns the socket when no tunnel does */
    int iNetUses;    /* socket-library uses started for this handle */
    /* 1 when the socket came from the handle's own connect, which leaves it
     * non-blocking: a transfer then tries the socket before it waits for
     * readiness (a wait costs a call of its own each time); 0 for a socket
     * given to the handle, whose mode is not known */
    int iNonBlocking;
};

/* Logs at a_iPriority through the handle's callback with the location
 * format "%s:%d:%s()"; nothing else is passed (no key, identity or
 * credential ever reaches a log). */
void ywzapi_log_at(HWZCLT h, int a_iPriority, const char* a_pszFile, int a_iLine);
#ifdef __FILE_NAME__
#define YWZAPI_SOURCE __FILE_NAME__
#else
#define YWZAPI_SOURCE __FILE__
#endif
#define YWZAPI_LOG(h, prio) ywzapi_log_at((h), (prio), YWZAPI_SOURCE, __LINE__)

/* A failure of a call on the handle: its error index (for the indexes that
 * name a pack or unpack failure, a_iYdrErr is the code kept for the text)
 * and a log line at 300.  Each failure sets the index that describes it once,
 * where it is detected; a caller whose inner call already set one leaves it. */
void ywzapi_fail_at(HWZCLT h, int a_iErr, int a_iYdrErr, const char* a_pszFile, int a_iLine);
#define YWZAPI_FAIL(h, err) ywzapi_fail_at((h), (err), 0, YWZAPI_SOURCE, __LINE__)
#define YWZAPI_FAIL_YDR(h, err, code) ywzapi_fail_at((h), (err), (code), YWZAPI_SOURCE, __LINE__)

/* The frame of one message, built in the send buffer exactly as
 * ywzapi_send_msg (a_iPacked 1) or ywzapi_send_raw_msg (0) send it, sequence
 * number included; *a_piTotal its length.  Results as theirs, without the
 * sending: 0; -1 no handle; -2 head; -3 message; -4 encryption. */
int ywzapi_build_frame(HWZCLT a_hWZClt, const YPDUHEAD* a_pstHead, const char* a_pszMsg, int a_iLen, int a_iPacked,
                       int* a_piTotal);

/* A record description of the built-in metalib by name, or NULL. */
struct YDRMeta* ywzapi_find_meta(const char* name);

/* A null handle given to a function that requires one: reported to the
 * debugger as "NULL != a_hWZClt" and answered with the failure value. */
void ywzapi_report_assert(const char* a_pszExpr, const char* a_pszFile, int a_iLine);
#define YWZAPI_REQUIRE(cond, ret)                                  \
    do {                                                           \
        if (!(cond)) {                                             \
            ywzapi_report_assert(#cond, __FILE__, __LINE__);       \
            return ret;                                            \
        }                                                          \
    } while (0)

#ifdef __cplusplus
}
#endif

#endif
