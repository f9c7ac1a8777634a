/*
 * Builds, connects and tears down the client handle for one connection, and keeps its error index,
 * log and settings. The connect functions start the socket library, make a handle, and open the
 * socket directly or through a SOCKS5, HTTP or gateway object. The same socket number may then sit
 * in the handle and in those objects at once, so whoever closes it or gives it away goes through
 * take_socket, which leaves one owner. Message buffers stay empty until ywzapi_set_metas sizes
 * them. ywzapi_free undoes all of this and ends the handle's use of the socket library.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include "ycltapi/ywzapi_internal.h"
#include "ydr/ydr.h"
#include "ylog/ylog.h"
#include "ynet/ynet.h"
#include "ytunnel_io.h"

/* ---- errors ---- */

static const char* const kErrorTexts[YWZAPI_ERR_COUNT] = {
    NULL,
    "Recv NetWork Failure",
    "Convert Head Net To Host Failed by YDR",
    "Not Enough Buff To Recv Msg",
    "Decrypt Head Info Failed!",
    "Convert Msg Net to Host Failed by YDR",
    "Convert Head Host to Net Failed by YDR",
    "Convert Msg Host to  Net Failed by YDR",
    "Recv package Timeout",
    "Decrypt Msg Failed!",
    "INVALID package Recvied",
    "Convert Head UserIdent info Host to Net Failed!",
    "Build Auth Msg Failed",
    "Build SynAck Msg Failed",
    "Handle Null",
    "failed to encypt msg",
    "the free send buffer is not enough to send msg",
    "the size of recv buff is not enough to recv msg",
    "system interal error",
    "Send Pkg fail due to netWork failure",
    "Send Pkg fail due to socket sendBuf full",
    "Send Pkg uncomplete due to socket sendBuf inadequate",
    "Recv close connection msg",
};

int ywzapi_get_error(HWZCLT a_hWZClt) { return a_hWZClt ? a_hWZClt->iErr : YWZAPI_ERR_HANDLE_NULL; }

const char* ywzapi_get_error_string(HWZCLT a_hWZClt) {
    if (!a_hWZClt) return kErrorTexts[YWZAPI_ERR_HANDLE_NULL];
    /* The four conversion errors take their text from the second code, iYdrErr, which
       ywzapi_fail_at stores beside the index. The table's own texts for them are therefore not
       returned here. */
    int e = a_hWZClt->iErr;
    switch (e) {
    case YWZAPI_ERR_HEAD_NTOH:
    case YWZAPI_ERR_MSG_NTOH:
    case YWZAPI_ERR_HEAD_HTON:
    case YWZAPI_ERR_MSG_HTON:
        return ydr_error_text(a_hWZClt->iYdrErr);
    default:
        return (e > 0 && e < YWZAPI_ERR_COUNT) ? kErrorTexts[e] : NULL;
    }
}

void ywzapi_report_assert(const char* a_pszExpr, const char* a_pszFile, int a_iLine) {
    /* A longer message is cut to 255 characters, still terminated; the function then returns to
       its caller and does not stop the process. */
    char text[256];
    snprintf(text, sizeof text, "Assertion failed: %s, file %s, line %d\n", a_pszExpr, a_pszFile, a_iLine);
    OutputDebugStringA(text);
}

/* ---- logging ---- */

int ywzapi_default_log_callback(HWZCLT a_hWZClt, int a_iPriority, void* a_pvUser, const char* a_pszFormat,
                                va_list a_ap) {
    /* This location is the same for every record, so the real call site has to come in the message
       text, which ywzapi_log_at builds. */
    static const YLOGLocInfo location = {"ywzapi", __LINE__, "(nil)"};
    (void)a_pvUser;
    if (!a_hWZClt) return -1;
    YLOGCategoryInst* cat = (YLOGCategoryInst*)a_hWZClt->pvLogCat;
    if (!cat || !a_pszFormat) return 0;
    /* Smaller numbers are more urgent, and -1 leaves that end of the range open. With high 300 and
       low 700, a record of 200 or 800 is dropped, while 300, 500 and 700 go on to the category's
       own check. */
    int high = cat->Conf->PriorityHigh, low = cat->Conf->PriorityLow;
    if ((high != -1 && a_iPriority < high) || (low != -1 && a_iPriority > low)) return 0;
    if (!ylog_category_is_enabled(cat, a_iPriority, 0, 0)) return 0;
    YLOGEvent ev = {a_iPriority, NULL, 0, &location, 0, 0, 0, 0, 0};
    ylog_category_logv(cat, &ev, a_pszFormat, a_ap);
    return 0;
}

#define YWZAPI_LOG_PATTERN "./ywzapi_log/ywzapi_%Y-%m-%d.log"

int ywzapi_log_init(HWZCLT a_hWZClt, int a_iPriority, const char* a_pszPattern) {
    if (!a_hWZClt) return -1;
    /* The handle lets go of the old log before it is destroyed. If a later step fails, the handle
       is left without a log instead of pointing at a freed one, and the default callback then
       writes nothing. */
    YLOGCtx* old = (YLOGCtx*)a_hWZClt->pvLogCtx;
    a_hWZClt->pvLogCat = NULL;
    a_hWZClt->pvLogCtx = NULL;
    if (old) ylog_destroy(&old);
    const char* pattern = a_pszPattern && *a_pszPattern ? a_pszPattern : YWZAPI_LOG_PATTERN;
    YLOGCtx* ctx = ylog_create_file_category("ywzapi_log", a_iPriority, pattern, 1, 0x800000, 1);
    if (!ctx) return -2;
    YLOGCategoryInst* cat = ylog_get_category(ctx, "ywzapi_log");
    /* The context is of no use without its category, so it is destroyed here and neither pointer
       reaches the handle. */
    if (!cat) {
        ylog_destroy(&ctx);
        return -3;
    }
    a_hWZClt->pvLogCtx = ctx;
    a_hWZClt->pvLogCat = cat;
    return 0;
}

/* The callback type takes a va_list, so this wrapper packs the variable arguments for it. The
   caller must have checked that h and pfnLog are set. */
static int call_log(HWZCLT h, int prio, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = h->pfnLog(h, prio, h->pvLogData, fmt, ap);
    va_end(ap);
    return r;
}

void ywzapi_log_at(HWZCLT h, int a_iPriority, const char* a_pszFile, int a_iLine) {
    if (!h || !h->pfnLog) return;
    /* the default callback writes nothing without a category: every frame
     * would otherwise pay for the location it drops */
    if (h->pfnLog == ywzapi_default_log_callback && !h->pvLogCat) return;
    const char* base = a_pszFile;
    for (const char* p = a_pszFile; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    call_log(h, a_iPriority, "%s:%d:%s()", base, a_iLine, "nil");
}

/* Records the failure before logging it, so a callback that asks for the error already sees the
   new index. A zero a_iYdrErr leaves the earlier conversion code in place. */
void ywzapi_fail_at(HWZCLT h, int a_iErr, int a_iYdrErr, const char* a_pszFile, int a_iLine) {
    if (!h) return;
    h->iErr = a_iErr;
    if (a_iYdrErr) h->iYdrErr = a_iYdrErr;
    ywzapi_log_at(h, YWZAPI_LOG_FAIL, a_pszFile, a_iLine);
}

int ywzapi_set_log_callback(HWZCLT a_hWZClt, YWZAPILOGCALLBACK a_pfnLog, int a_iUnused, void* a_pvUser) {
    (void)a_iUnused;
    if (!a_hWZClt) return -1;
    /* A null callback is refused and the current one stays, together with its user data. */
    if (!a_pfnLog) return -2;
    a_hWZClt->pfnLog = a_pfnLog;
    a_hWZClt->pvLogData = a_pvUser;
    return 0;
}

/* ---- handle ---- */

struct YDRMeta* ywzapi_find_meta(const char* name) {
    /* Yields null both when the metalib is not available and when it has no meta of that name;
       callers treat the two alike. */
    const YDRMetalib* lib = ywzapi_get_metalib();
    return lib ? ydr_get_meta_by_name(lib, name) : NULL;
}

/* Sets only the fields whose start value matters here and relies on the calloc in ywzapi_create
   for the rest. The socket and gateway fields are overwritten without being closed or freed, so
   the handle must not hold either when this is called. */
int ywzapi_init(HWZCLT a_hWZClt) {
    if (!a_hWZClt) return -1;
    a_hWZClt->iSock = -1;
    a_hWZClt->pfnLog = ywzapi_default_log_callback;
    a_hWZClt->pvLogData = NULL;
    a_hWZClt->pvLogCat = NULL;
    a_hWZClt->iTunnelKind = YWZAPI_TUNNEL_NONE;
    a_hWZClt->pstGw = NULL;
    a_hWZClt->pstBaseMeta = ywzapi_find_meta("YPDUBase");
    if (!a_hWZClt->pstBaseMeta) return -2;
    a_hWZClt->pstHeadMeta = ywzapi_find_meta("YPDUHead");
    if (!a_hWZClt->pstHeadMeta) return -3;
    return 0;
}

int ywzapi_create(HWZCLT* a_phWZClt) {
    YWZAPI_REQUIRE(a_phWZClt != NULL, -1);
    *a_phWZClt = NULL;
    HWZCLT h = (HWZCLT)calloc(1, sizeof *h);
    if (!h) return -1;
    /* A plain free is enough at this point: ywzapi_init has allocated no buffers and opened no
       socket for the handle. */
    if (ywzapi_init(h) != 0) {
        free(h);
        return -2;
    }
    *a_phWZClt = h;
    return 0;
}

/* The size must be the allocated capacity, since that many bytes are wiped before the block goes
   back to the heap. Afterwards pointer and size are both zero, so a second call does nothing. */
static void free_buffer(char** buf, int* size) {
    if (*buf) {
        ytun_wipe(*buf, (size_t)*size);
        free(*buf);
    }
    *buf = NULL;
    *size = 0;
}

static int take_socket(HWZCLT h);

/* Closes the handle's socket once, whichever object holds it, and frees the
 * tunnel and gateway objects. */
static void release_socket(HWZCLT h) {
    /* Taking the socket out first means the tunnel and gateway objects no longer hold it when they
       are freed, and the single close at the end is the only one. */
    int s = take_socket(h);
    if (h->pstGw) ygw_free(&h->pstGw);
    if (h->iTunnelKind == YWZAPI_TUNNEL_SOCK5) {
        YSOCK5PROXY* t = (YSOCK5PROXY*)h->pvTunnel;
        ysock5proxy_free(&t);
    } else if (h->iTunnelKind == YWZAPI_TUNNEL_HTTP) {
        YHTTPPROXY* t = (YHTTPPROXY*)h->pvTunnel;
        yhttpproxy_free(&t);
    }
    h->pvTunnel = NULL;
    h->iTunnelKind = YWZAPI_TUNNEL_NONE;
    if (s >= 0) ynet_close(s);
}

int ywzapi_free(HWZCLT* a_phWZClt) {
    if (!a_phWZClt) return -1;
    HWZCLT h = *a_phWZClt;
    if (!h) return 0; /* nothing was started for a handle that is not there */
    /* Logged while the category still exists; after the next lines the default callback would have
       nowhere to write. */
    YWZAPI_LOG(h, YWZAPI_LOG_FREE);
    YLOGCtx* log_ctx = (YLOGCtx*)h->pvLogCtx;
    h->pvLogCtx = NULL;
    h->pvLogCat = NULL;
    if (log_ctx) ylog_destroy(&log_ctx);
    free_buffer(&h->pszRecvBuf, &h->iRecvBufSize);
    free_buffer(&h->pszDecryptBuf, &h->iDecryptBufSize);
    free_buffer(&h->pszSendBuf, &h->iSendBufSize);
    free_buffer(&h->pszStageBuf, &h->iStageBufSize);
    release_socket(h);
    /* The count is saved because the wipe clears the whole structure. The uses are ended last,
       after the socket has been closed, as closing still needs the library. */
    int uses = h->iNetUses;
    ytun_wipe(h, sizeof *h); /* key, identity, syn info, AES schedules */
    free(h);
    *a_phWZClt = NULL;
    while (uses-- > 0) ynet_cleanup();
    return 0;
}

/* Grows *buf to at least size bytes, keeping its content; new bytes are 0. */
static int grow_buffer(char** buf, int* cap, int size) {
    /* Buffers never shrink, so a smaller meta keeps the larger block. A new block is used rather
       than realloc, because realloc could move the data and leave an unwiped copy behind. If the
       allocation fails, the old buffer and its capacity are untouched. */
    if (*cap >= size) return 0;
    char* n = (char*)calloc(1, (size_t)size);
    if (!n) return -1;
    if (*buf) {
        memcpy(n, *buf, (size_t)*cap);
        ytun_wipe(*buf, (size_t)*cap);
        free(*buf);
    }
    *buf = n;
    *cap = size;
    return 0;
}

int ywzapi_set_metas(HWZCLT a_hWZClt, struct YDRMeta* a_pstSendMeta, struct YDRMeta* a_pstRecvMeta) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    /* A missing meta is turned into -1 so that it fails the same check as a meta whose size cannot
       be read. */
    int send_size = a_pstSendMeta ? ydr_get_meta_size(a_pstSendMeta) : -1;
    int recv_size = a_pstRecvMeta ? ydr_get_meta_size(a_pstRecvMeta) : -1;
    if (send_size < 0 || recv_size < 0) {
        YWZAPI_FAIL(a_hWZClt, YWZAPI_ERR_INTERNAL);
        return -1;
    }
    /* Room for the largest head plus spare bytes is added to the message size: a meta of 1000
       bytes needs 1000 + 4110 + 64 = 5174. */
    send_size += YWZAPI_PDUHEAD_HOST_SIZE + YWZAPI_BUF_EXTRA;
    recv_size += YWZAPI_PDUHEAD_HOST_SIZE + YWZAPI_BUF_EXTRA;
    /* Each buffer grows on its own, so a failure part-way can leave some of them larger. That does
       no harm, as each capacity is updated with its buffer, and the metas change only once all
       four are big enough. */
    if (grow_buffer(&a_hWZClt->pszSendBuf, &a_hWZClt->iSendBufSize, send_size) != 0 ||
        grow_buffer(&a_hWZClt->pszStageBuf, &a_hWZClt->iStageBufSize, send_size) != 0 ||
        grow_buffer(&a_hWZClt->pszRecvBuf, &a_hWZClt->iRecvBufSize, recv_size) != 0 ||
        grow_buffer(&a_hWZClt->pszDecryptBuf, &a_hWZClt->iDecryptBufSize, recv_size) != 0) {
        YWZAPI_FAIL(a_hWZClt, YWZAPI_ERR_INTERNAL);
        return -2;
    }
    a_hWZClt->pstSendMeta = a_pstSendMeta;
    a_hWZClt->pstRecvMeta = a_pstRecvMeta;
    return 0;
}

void ywzapi_set_params(HWZCLT a_hWZClt, int a_iParam1, int a_iParam2) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, );
    a_hWZClt->iParam1 = a_iParam1;
    a_hWZClt->iParam2 = a_iParam2;
}

void ywzapi_set_identinfo(HWZCLT a_hWZClt, int a_iPos, const char a_szIdent[16]) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, );
    a_hWZClt->iIdentPos = a_iPos;
    /* The identity is copied as raw bytes of fixed length, not as a string, so zero bytes inside
       it survive. A null pointer changes the position alone. */
    if (a_szIdent) memcpy(a_hWZClt->szIdent, a_szIdent, sizeof a_hWZClt->szIdent);
}

void ywzapi_get_identinfo(HWZCLT a_hWZClt, int* a_piPos, char a_szIdent[16]) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, );
    if (a_piPos) *a_piPos = a_hWZClt->iIdentPos;
    if (a_szIdent) memcpy(a_szIdent, a_hWZClt->szIdent, sizeof a_hWZClt->szIdent);
}

static struct YDRMeta* s_pstHeadMeta;

int ywzapi_init_head_meta(void) {
    /* A found meta is kept for the life of the process; a failed lookup is not remembered, so the
       next call tries again. */
    if (!s_pstHeadMeta) s_pstHeadMeta = ywzapi_find_meta("YPDUHead");
    return s_pstHeadMeta ? 0 : -1;
}

struct YDRMeta* ywzapi_get_head_meta(void) { return s_pstHeadMeta; }

const char* ywzapi_get_version(void) {
    /* All callers get the same static buffer, which must not be freed and is written again with
       the same text on each call. */
    static char version[128];
    snprintf(version, sizeof version, "yconnd:version %d.%d.%d  build at %d.\n", 2, 3, 11, 20130121);
    return version;
}

/* ---- sockets and counters ---- */

int ywzapi_get_sock(HWZCLT a_hWZClt) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    return a_hWZClt->iSock;
}

/* Takes the socket out of the handle and of the tunnel and gateway objects
 * that hold it (before a connect completes only the object holds it), so
 * that it has exactly one owner again: the caller. */
static int take_socket(HWZCLT h) {
    /* Collects up to three copies of the socket number and sets each holder to -1. After a SOCKS5
       connect the list is, for example, {7, -1, 7}; while the proxy is still being negotiated it
       is {-1, -1, 7}. */
    int held[3] = {h->iSock, -1, -1};
    if (h->pstGw) held[1] = ygw_detach_sock(h->pstGw);
    if (h->iTunnelKind == YWZAPI_TUNNEL_SOCK5 && h->pvTunnel) {
        held[2] = ((YSOCK5PROXY*)h->pvTunnel)->iSock;
        ((YSOCK5PROXY*)h->pvTunnel)->iSock = -1;
    } else if (h->iTunnelKind == YWZAPI_TUNNEL_HTTP && h->pvTunnel) {
        held[2] = ((YHTTPPROXY*)h->pvTunnel)->iSock;
        ((YHTTPPROXY*)h->pvTunnel)->iSock = -1;
    }
    h->iSock = -1;
    h->iNonBlocking = 0;
    int s = -1;
    for (int i = 0; i < 3; ++i) {
        /* Skips empty places and repeats of the chosen socket. {7, -1, 7} returns 7 and closes
           nothing, while {7, 9, 7} returns 7 and closes 9. */
        if (held[i] < 0 || held[i] == s) continue;
        if (s < 0)
            s = held[i];
        else
            ynet_close(held[i]); /* never two sockets at once; closed rather than leaked */
    }
    return s;
}

void ywzapi_attach_sock(HWZCLT a_hWZClt, int a_iSock) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, );
    int old = take_socket(a_hWZClt);
    /* Attaching the socket the handle already has must not close it, hence the comparison. */
    if (old >= 0 && old != a_iSock) ynet_close(old);
    a_hWZClt->iSock = a_iSock;
    a_hWZClt->iNonBlocking = 0;
}

int ywzapi_detach_sock(HWZCLT a_hWZClt) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    /* The caller now has to close the socket; ywzapi_free will no longer find it. */
    return take_socket(a_hWZClt);
}

int ywzapi_set_sendbuf(HWZCLT a_hWZClt, int a_iBytes) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    return ynet_set_sendbuf(a_hWZClt->iSock, a_iBytes);
}

int ywzapi_set_recvbuf(HWZCLT a_hWZClt, int a_iBytes) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    return ynet_set_recvbuf(a_hWZClt->iSock, a_iBytes);
}

int ywzapi_get_recv_pending(HWZCLT a_hWZClt) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    return a_hWZClt->iRecvLen;
}

int ywzapi_get_last_recv_result(HWZCLT a_hWZClt) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    return a_hWZClt->iLastRecvRet;
}

int ywzapi_get_last_send_result(HWZCLT a_hWZClt) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    return a_hWZClt->iLastSendRet;
}

uint64_t ywzapi_get_recv_bytes(HWZCLT a_hWZClt) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, 0);
    return a_hWZClt->ullRecvBytes;
}

uint64_t ywzapi_get_send_bytes(HWZCLT a_hWZClt) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, 0);
    return a_hWZClt->ullSendBytes;
}

/* Works without a handle: it does not start the socket library itself, and the caller owns the
   returned socket. It only creates the socket for the URL's scheme, with a separate code for each
   step that fails. */
int ywzapi_open_url(const char* a_pszUrl) {
    YNETURL url;
    if (!a_pszUrl || ynet_parse_url(&url, a_pszUrl) != 0) return -1;
    const YNETProto* proto = ynet_find_proto(url.scheme);
    if (!proto) return -2;
    int s = ynet_socket(&url, proto);
    return s < 0 ? -3 : s;
}

/* ---- connecting ---- */

/* Success of every variant: 1 MiB socket buffers, the socket returned. */
static int connected(HWZCLT h, HWZCLT* out) {
    /* The results are ignored on purpose of keeping the connection: a system that refuses the size
       still leaves a usable socket. */
    ynet_set_sendbuf(h->iSock, YWZAPI_SOCKBUF_SIZE);
    ynet_set_recvbuf(h->iSock, YWZAPI_SOCKBUF_SIZE);
    *out = h;
    return h->iSock;
}

/* Starts the socket library and creates a handle that owns that use.
 * 0; -1 start failed; -2 no handle (the use is ended again). */
static int start_handle(HWZCLT* out) {
    *out = NULL;
    if (ynet_startup(2, 0) != 0) return -1;
    HWZCLT h = NULL;
    if (ywzapi_create(&h) != 0) {
        ynet_cleanup();
        return -2;
    }
    /* From here on ywzapi_free ends this use, so later failures must free the handle and not call
       ynet_cleanup themselves. */
    h->iNetUses = 1;
    *out = h;
    return 0;
}

/* Failure after the handle exists: the handle and all it owns go. */
static int fail_handle(HWZCLT* h, int code) {
    /* Logging has to come before the free. The callers pass their local handle, so the pointer
       cleared here is theirs and not the one given by the application. */
    YWZAPI_LOG(*h, YWZAPI_LOG_FAIL);
    ywzapi_free(h);
    return code;
}

int ywzapi_connect(const char* a_pszUrl, int a_iTimeout, HWZCLT* a_phWZClt) {
    YWZAPI_REQUIRE(a_phWZClt != NULL, -2);
    *a_phWZClt = NULL;
    if (ynet_startup(2, 0) != 0) return -3;
    /* The connection is made before there is a handle, so the failure paths below undo socket and
       library use by hand. A null URL takes the same path as a failed connect. */
    int s = a_pszUrl ? ynet_connect(a_pszUrl, a_iTimeout) : -1;
    if (s < 0) {
        ynet_cleanup();
        return -1;
    }
    HWZCLT h = NULL;
    if (ywzapi_create(&h) != 0) {
        ynet_close(s);
        ynet_cleanup();
        return -2;
    }
    h->iNetUses = 1;
    h->iSock = s;
    h->iNonBlocking = 1;
    return connected(h, a_phWZClt);
}

int ywzapi_connect_by_sock5(const YSOCK5PROXYPARAM* a_pstParam, int a_iTimeout, HWZCLT* a_phWZClt) {
    YWZAPI_REQUIRE(a_phWZClt != NULL, -2);
    HWZCLT h;
    int rc = start_handle(&h);
    if (rc != 0) return rc;
    YSOCK5PROXY* t = NULL;
    rc = ysock5proxy_create(&t, a_pstParam);
    if (rc != 0) return fail_handle(&h, rc);
    /* The tunnel is stored in the handle before it connects, so that fail_handle frees it with any
       half-finished socket at every later step. */
    h->iTunnelKind = YWZAPI_TUNNEL_SOCK5;
    h->pvTunnel = t;
    /* Success is a socket number here, hence the test for below 0; the two steps after it return 0
       for success. */
    rc = ysock5proxy_connect(t, a_iTimeout);
    if (rc < 0) return fail_handle(&h, rc);
    /* Passing 0 selects the block's own time-outs. With iTimeout 3000, negotiation may take 3000
       ms and the request 6000 ms, on top of a_iTimeout for connecting. */
    if ((rc = ysock5proxy_negotiate(t, 0)) != 0) return fail_handle(&h, rc);
    if ((rc = ysock5proxy_request(t, 0)) != 0) return fail_handle(&h, rc);
    h->iSock = ysock5proxy_get_sock(t);
    h->iNonBlocking = 1; /* the tunnel's socket comes from ynet_connect */
    return connected(h, a_phWZClt);
}

int ywzapi_connect_by_httpproxy(const YHTTPPROXYPARAM* a_pstParam, int a_iTimeout, HWZCLT* a_phWZClt) {
    YWZAPI_REQUIRE(a_phWZClt != NULL, -2);
    HWZCLT h;
    int rc = start_handle(&h);
    if (rc != 0) return rc;
    YHTTPPROXY* t = NULL;
    rc = yhttpproxy_create(&t, a_pstParam);
    if (rc != 0) return fail_handle(&h, rc);
    /* As with SOCKS5, kind and pointer are set together, because release_socket and take_socket
       choose the cast by the kind. */
    h->iTunnelKind = YWZAPI_TUNNEL_HTTP;
    h->pvTunnel = t;
    rc = yhttpproxy_connect(t, a_iTimeout);
    if (rc < 0) return fail_handle(&h, rc);
    if ((rc = yhttpproxy_handshake(t, 0)) != 0) return fail_handle(&h, rc);
    h->iSock = yhttpproxy_get_sock(t);
    h->iNonBlocking = 1;
    return connected(h, a_phWZClt);
}

/* The error index of a route request that failed on the handle's connection:
 * the step of the exchange that failed, or the gateway's refusal. */
static int route_error_index(int code) {
    switch (code) {
    case YGW_ERR_SEND: return YWZAPI_ERR_SEND_NETWORK;
    case YGW_ERR_TIMEOUT: return YWZAPI_ERR_RECV_TIMEOUT;
    case YGW_ERR_RECV: return YWZAPI_ERR_RECV_NETWORK;
    case YGW_ERR_CMD: return YWZAPI_ERR_INVALID_PKG;
    case YGW_ERR_TOOLONG: return YWZAPI_ERR_RECV_BUF_FULL;
    /* Takes the gateway's refusal and also any code not listed above. */
    default: return YWZAPI_ERR_RECV_STOP;
    }
}

int ywzapi_connect_by_gw(const YGWPROXYPARAM* a_pstParam, int a_iTimeout, HWZCLT* a_phWZClt) {
    YWZAPI_REQUIRE(a_phWZClt != NULL, -2);
    /* The incoming value selects the mode, so the caller must set it to null or to a live handle
       before the call. */
    HWZCLT h = *a_phWZClt;
    YGWPROXY* gw = NULL;
    int rc;
    if (!h) {
        if ((rc = start_handle(&h)) != 0) return rc;
        if ((rc = ygw_create(&gw, a_pstParam)) != 0) return fail_handle(&h, rc);
        h->pstGw = gw; /* holds the socket: tunnel kind stays 0 */
        if ((rc = ygw_connect(gw, a_iTimeout)) < 0) return fail_handle(&h, rc);
        if ((rc = ygw_do_tcpconnect(gw, 0)) != 0) return fail_handle(&h, rc);
        h->iSock = ygw_get_sock(gw);
        return connected(h, a_phWZClt);
    }

    /* over the handle's existing (tunnelled) connection, which stays; the
     * handle's own use of the socket library covers this call */
    if (h->iSock < 0) {
        YWZAPI_FAIL(h, YWZAPI_ERR_SEND_NETWORK); /* nothing to send the route request on */
        return -3;
    }
    /* The new object is made before the old route is dropped, so a failure here leaves the handle
       as it was, apart from its error index. */
    if ((rc = ygw_create(&gw, a_pstParam)) != 0) {
        YWZAPI_FAIL(h, YWZAPI_ERR_INTERNAL);
        return rc;
    }
    if (h->pstGw) { /* an earlier route: its object goes, the socket stays */
        /* Detached before the free so that the old object cannot take the live connection down
           with it. */
        ygw_detach_sock(h->pstGw);
        ygw_free(&h->pstGw);
    }
    ygw_attach_sock(gw, h->iSock);
    if ((rc = ygw_do_tcpconnect(gw, 0)) != 0) {
        /* The socket is taken back out before the object is freed, so the handle keeps its
           tunnelled connection. An earlier route object is already gone by now. */
        ygw_detach_sock(gw);
        ygw_free(&gw);
        YWZAPI_FAIL(h, route_error_index(rc));
        return rc;
    }
    /* Handle, proxy tunnel and gateway object may now all name the same socket; take_socket counts
       them as one. */
    h->pstGw = gw;
    return connected(h, a_phWZClt);
}
