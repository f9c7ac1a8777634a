/* The QoS client: server list, speed measurement, scores and reports. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cipher/cipher.h"
#include "ynet/ynet.h"
#include "yqos/qos_metalib.h"
#include "yqos/yqos_internal.h"

/* ------------------------------------------------------------ helpers */

/* a pseudo-random number 0..32767 from the cipher module's process-wide generator */
static int qos_rand(void) {
    uint16_t v;
    ycipher_random_bytes(&v, sizeof v);
    /* The mask drops the top bit, so the result is never negative and can go straight into a % for
       an index. */
    return (int)(v & 0x7FFF);
}

/* copy of a text (read within srcsize) cut to the destination, terminated */
static void copy_text_n(char* dst, size_t size, const char* src, size_t srcsize) {
    /* The length stops at the room less one or at srcsize, whichever is smaller, so a fixed field
       without a terminator is not read past its end. size must be at least 1, since size - 1 is
       unsigned and would wrap at 0. */
    size_t n = strnlen(src, size - 1 < srcsize ? size - 1 : srcsize);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

/* The source limit is the largest size_t, so only the destination bounds the copy and src must be
   terminated. */
#define copy_text(dst, size, src) copy_text_n(dst, size, src, (size_t)-1)

/* an error text for the caller's buffer, when there is one */
static void set_error(char* buf, int size, const char* text) {
    if (buf && size > 0) copy_text(buf, (size_t)size, text);
}

static int64_t ms_between(const YOSTIMEVAL* from, const YOSTIMEVAL* to) {
    /* The microsecond part may be negative and then corrects the seconds: from 1 s 900000 us to 2
       s 100000 us gives 1000 - 800 = 200. Widening to 64 bits comes before the subtraction and the
       multiplication. */
    return ((int64_t)to->tv_sec - from->tv_sec) * 1000 + ((int64_t)to->tv_usec - from->tv_usec) / 1000;
}

/* The time is kept in the handle, so every entry handled in one pass of exchange_loop is judged
   against the same moment. */
static void read_now(YQOSHandle* h) { yos_gettimeofday(&h->stNow, NULL); }

/* a UDP socket connected to host:port, or -1 */
static int open_udp(const char* host, unsigned port) {
    char url[256];
    int n = snprintf(url, sizeof url, "udp://%s:%u", host, port);
    /* A url that does not fit is refused, because a cut one would name another host or port. */
    if (n < 0 || n >= (int)sizeof url) return -1;
    return ynet_connect(url, 0);
}

/* ------------------------------------------------------------ protocol */

int yqos_init_proto(YQOSProto* p) {
    /* Clearing first means that a return at the library check leaves null metas, which pack_any
       then refuses with YDR_ERR_ARG. */
    memset(p, 0, sizeof *p);
    p->pstCSLib = yqos_get_cs_metalib();
    p->pstSSLib = yqos_get_ss_metalib();
    if (!p->pstCSLib || !p->pstSSLib) return -1;
    p->pstCSHead = ydr_get_meta_by_name(p->pstCSLib, "QOSCSPkgHead");
    p->pstCSBody = ydr_get_meta_by_name(p->pstCSLib, "QOSCSPkgBody");
    p->pstCSPkg = ydr_get_meta_by_name(p->pstCSLib, "QOSCSPkg");
    p->pstSSHead = ydr_get_meta_by_name(p->pstSSLib, "QOSSSPkgHead");
    p->pstSSBody = ydr_get_meta_by_name(p->pstSSLib, "QOSSSPkgBody");
    p->pstSSPkg = ydr_get_meta_by_name(p->pstSSLib, "QOSSSPkg");
    if (!p->pstCSHead || !p->pstCSBody || !p->pstCSPkg || !p->pstSSHead || !p->pstSSBody || !p->pstSSPkg) return -1;
    return 0;
}

int yqos_create_protohandle(HYQOS h) {
    if (!h) return -1;
    if (yqos_init_proto(&h->stProto) != 0) return -1;
    h->iProtoReady = 1;
    return 0;
}

static int pack_any(const YDRMeta* meta, int version, YDRBuffer* net, void* pkg, int size) {
    if (!meta || !net || !pkg) return YDR_ERR_ARG;
    YDRBuffer host = {(char*)pkg, size};
    return ydr_host_to_net(meta, net, &host, version);
}

int yqos_pack_cs(const YQOSProto* p, int version, YDRBuffer* net, QOSCSPkg* pkg) {
    /* A null p becomes a null meta, so pack_any makes all the argument checks. sizeof does not
       evaluate pkg, so it may still be null here. */
    return pack_any(p ? p->pstCSPkg : NULL, version, net, pkg, (int)sizeof *pkg);
}

int yqos_pack_ss(const YQOSProto* p, int version, YDRBuffer* net, QOSSSPkg* pkg) {
    return pack_any(p ? p->pstSSPkg : NULL, version, net, pkg, (int)sizeof *pkg);
}

/* the head alone into *head; the ydr result, YDR_ERR_BUILD for a wrong magic */
static int unpack_head(const YDRMeta* meta, const YDRBuffer* net, void* head, int size, uint16_t magic) {
    if (!meta || !net || !net->ptr || net->len <= 0) return YDR_ERR_ARG;
    /* A copy of the buffer descriptor is unpacked, so the caller's net keeps its start and length
       for the full unpack that follows. */
    YDRBuffer in = *net;
    YDRBuffer host = {(char*)head, size};
    int r = ydr_net_to_host(meta, &host, &in, 0);
    if (r < 0) return r;
    /* The magic is taken as the first two bytes of the unpacked head, already in host order, so
       the head struct has to start with it. */
    uint16_t m;
    memcpy(&m, head, sizeof m);
    return m == magic ? 0 : YDR_ERR_BUILD;
}

int yqos_unpack_cs(const YQOSProto* p, int version, YDRBuffer* net, QOSCSPkg* pkg) {
    (void)version;
    if (!p || !pkg) return YDR_ERR_ARG;
    /* The head is decoded into pkg first because its ProtoVer selects the version for the whole
       message; the second unpack starts again from the beginning of net. The version argument
       plays no part. */
    int r = unpack_head(p->pstCSHead, net, &pkg->Head, (int)sizeof pkg->Head, QOS_CS_MAGIC);
    if (r < 0) return r;
    YDRBuffer host = {(char*)pkg, (int)sizeof *pkg};
    return ydr_net_to_host(p->pstCSPkg, &host, net, pkg->Head.ProtoVer);
}

int yqos_unpack_ss(const YQOSProto* p, int version, YDRBuffer* net, QOSSSPkg* pkg) {
    (void)version;
    if (!p || !pkg || !net || !net->ptr) return YDR_ERR_ARG;
    /* The magic and head length are read from the raw bytes below, before any unpacking, so those
       bytes must be present. */
    if (net->len < 8) return YDR_ERR_NET_NO_SPACE;
    const unsigned char* b = (const unsigned char*)net->ptr;
    /* Both values are put together high byte first, which gives the same result whatever the byte
       order of the machine. */
    if ((b[0] << 8 | b[1]) != QOS_SS_MAGIC) return YDR_ERR_BUILD;
    int head_len = b[2] << 8 | b[3]; /* a version-10 head ends after Cmd */
    YDRBuffer host = {(char*)pkg, (int)sizeof *pkg};
    return ydr_net_to_host(p->pstSSPkg, &host, net, head_len == 8 ? 10 : 0);
}

/* Sends the handle's scratch message (body filled by the caller) as cmd to
 * sock with the next sequence; the ynet_send result, or -1 when it does not
 * pack.  *seq gets the sequence used. */
static int send_msg(YQOSHandle* h, int sock, uint16_t cmd, uint32_t* seq) {
    /* stPkg and szNet are shared by every send and receive on the handle. The body must be filled
       right before this call, and anything still needed from a received message must be taken out
       before it. */
    QOSCSPkg* pkg = &h->stPkg;
    pkg->Head.Magic = QOS_CS_MAGIC;
    pkg->Head.ProtoVer = QOS_CS_VERSION;
    pkg->Head.Cmd = cmd;
    /* The counter moves on even when packing or sending then fails, so each attempt has its own
       number and an answer can be tied to exactly one attempt. */
    pkg->Head.Seq = ++h->dwSeq;
    if (seq) *seq = pkg->Head.Seq;
    /* len goes in as the room in szNet and comes back as the packed size, which is what gets sent. */
    YDRBuffer net = {h->szNet, (int)sizeof h->szNet};
    if (yqos_pack_cs(&h->stProto, 0, &net, pkg) < 0) return -1;
    return ynet_send(sock, h->szNet, net.len, 0);
}

/* one datagram from sock unpacked into the scratch message: 0; 1 nothing
 * read; a negative ydr code when it does not unpack */
static int recv_msg(YQOSHandle* h, int sock, int timeout) {
    int n = ynet_recv(sock, h->szNet, (int)sizeof h->szNet, timeout);
    /* A timeout and a receive error look the same to the callers, which simply try again or wait
       for their own time limit. */
    if (n <= 0) return 1;
    YDRBuffer net = {h->szNet, n};
    /* Fields that the incoming message does not carry read as zero instead of showing what the
       previous message left there. */
    memset(&h->stPkg, 0, sizeof h->stPkg);
    return yqos_unpack_cs(&h->stProto, 0, &net, &h->stPkg);
}

static void prepare_get(YQOSHandle* h, int business, uint16_t flags) {
    /* Clearing the request leaves SpdFlag at 0, so speed data counts as present only when send_get
       fills it in afterwards. */
    memset(&h->stPkg.Body.QOSGetReq, 0, sizeof h->stPkg.Body.QOSGetReq);
    h->stPkg.Body.QOSGetReq.BusinessID = business;
    h->stPkg.Body.QOSGetReq.QosResFlag = flags;
}

/* ------------------------------------------------------------ scores */

static double f_rtt(double r) {
    /* A falling curve of straight pieces that meet at their limits: 1.0 up to 50 ms, 0.9 at 100,
       0.8 at 300, 0.5 at 1000 and 0 from 2000. For example, 200 ms gives 0.8 + 100 * 0.0005 =
       0.85. */
    if (r <= 50) return 1.0;
    if (r <= 100) return 0.9 + (100 - r) * 0.002;
    if (r <= 300) return 0.8 + (300 - r) * 0.0005;
    if (r <= 1000) return 0.5 + (1000 - r) * 0.00042857142857142855;
    if (r <= 2000) return (2000 - r) * 0.0005;
    return 0;
}

static double f_dev(double d) {
    /* Built like f_rtt, with 1.0 up to 10 ms, 0.8 at 30, 0.6 at 100, 0.5 at 300 and 0 from 500. */
    if (d <= 10) return 1.0;
    if (d <= 30) return 0.8 + (30 - d) * 0.010000000000000002;
    if (d <= 100) return 0.6 + (100 - d) * 0.002857142857142857;
    if (d <= 300) return 0.5 + (300 - d) * 0.0005;
    if (d <= 500) return (500 - d) * 0.0025;
    return 0;
}

static double f_loss(double l) {
    /* The loss is in percent. The factor is 1.0 only at no loss, 0.9 at 2, 0.8 at 10, 0.5 at 30
       and 0 from 60 on, which makes the whole score 0. */
    if (l <= 2) return 0.9 + (2 - l) * 0.05;
    if (l <= 10) return 0.8 + (10 - l) * 0.0125;
    if (l <= 30) return 0.5 + (30 - l) * 0.015;
    if (l <= 60) return (60 - l) * 0.016666666666666666;
    return 0;
}

/* The three factors are multiplied, so one bad value pulls the score down however good the others
   are. Rtt 200, deviation 20 and loss 0 give 0.85 * 0.9 * 1.0 * 100 = 76.5, and the cast cuts that
   to 76. */
uint16_t yqos_score(uint16_t r, uint16_t d, uint16_t l) {
    /* every step rounded to a double (SSE arithmetic; volatile keeps an x87
     * build from carrying extended precision between the steps) */
    volatile double s = f_rtt(r);
    s = s * f_dev(d);
    s = s * f_loss(l);
    s = s * 100;
    double v = s;
    if (v <= 0) return 0;
    if (v >= 100) return 100;
    return (uint16_t)v;
}

/* Works in whole numbers until the square root. Answers of 40 and 60 ms and one lost probe give
   the sum 3100 and the mean 1033; the mean square 3001733 less 1033 * 1033 is 1934644, so the
   deviation is 1390 and the loss rate 33. */
int yqos_speed_stats(const YQOSProbe* probes, int n, QOSSpdData* out) {
    int lost = 0, m = 0;
    uint64_t sum = 0, sumsq = 0;
    for (int i = 0; i < n; i++) {
        int rtt;
        if (probes[i].iState == YQOS_PROBE_ANSWERED) {
            rtt = probes[i].iRtt;
            /* Such a probe enters neither the samples nor the lost count but is still part of n,
               so it lowers the loss rate. Negative values can occur because take_answer subtracts
               the server's own holding time. */
            if (rtt < 0 || rtt > 6000) continue;
        } else {
            lost++;
            rtt = QOS_MAX_RTT;
        }
        m++;
        sum += (uint64_t)rtt;
        sumsq += (uint64_t)rtt * (uint64_t)rtt;
    }
    out->LostRate = (uint16_t)(n > 0 ? lost * 100 / n : 0);
    /* This return comes before the divisions by m. It is also the way out for n of 0, with a loss
       rate of 0. */
    if (m == 0) return -1;
    uint64_t mean = sum / (uint64_t)m;
    uint64_t msq = sumsq / (uint64_t)m;
    uint64_t var = msq > mean * mean ? msq - mean * mean : 0;
    out->Rtt = (uint16_t)mean;
    out->StdDev = (uint16_t)sqrt((double)var);
    out->Res = 0;
    return 0;
}

/* ------------------------------------------------------------ entries */

static uint32_t dotted(const char* text) { return (uint32_t)inet_addr(text); }

int yqos_addr_fits(const YQOSEntryInfo* e, const char* addr) {
    uint32_t mask = dotted(e->szMask);
    /* Both addresses are cut to the masked bits before they are compared. An all-zero mask leaves
       0 on both sides, so every address fits. */
    if ((dotted(addr) & mask) == (dotted(e->szAddr) & mask)) return 1;
    /* This list is compared as text, so an address has to be spelled exactly as the server sent
       it. */
    for (int i = 0; i < e->iGameSvrNum && i < QOS_CS_MAX_GAMESVR; i++)
        if (strcmp(e->aszGameSvr[i], addr) == 0) return 1;
    return 0;
}

int yqos_find_connd_by_ip(HYQOS h, const char* addr) {
    if (!h || !addr) return -1;
    /* A plain text comparison, which is why an entry made from a host name is found by that name
       and not by the address it resolves to. */
    for (int i = 0; i < h->iEntryNum; i++)
        if (strcmp(h->astInfo[i].szAddr, addr) == 0) return i;
    return -1;
}

static void take_gamesvr_list(YQOSEntryInfo* e, const QosCSGameSvrList* g) {
    copy_text_n(e->szMask, sizeof e->szMask, g->Mask, sizeof g->Mask);
    /* The count comes from the network and is forced into 0 to QOS_CS_MAX_GAMESVR before it drives
       the copy loop or is stored. */
    int n = g->GameSvrNum;
    if (n < 0) n = 0;
    if (n > QOS_CS_MAX_GAMESVR) n = QOS_CS_MAX_GAMESVR;
    e->iGameSvrNum = n;
    for (int i = 0; i < n; i++) copy_text_n(e->aszGameSvr[i], sizeof e->aszGameSvr[i], g->GameSvrIPList[i], sizeof g->GameSvrIPList[i]);
}

int yqos_get_qosconnd_iplist(HYQOS h, const char* host, unsigned short port) {
    if (!h || !host) return -1;
    /* This socket serves only the query and is closed at done on success and failure alike; the
       entry gets its own socket further down. */
    int s = open_udp(host, port);
    if (s < 0) return -1;
    int result = -1, got = 0;
    for (int tries = 0; tries < YQOS_LIST_TRIES && !got; tries++) {
        uint32_t seq;
        prepare_get(h, 100, QOS_RESFLAG_GAMESVR_LIST | QOS_RESFLAG_CONNDIP_LIST);
        /* A failed send uses up a try without any waiting. */
        if (send_msg(h, s, QOS_GET_REQ, &seq) <= 0) continue;
        int r = recv_msg(h, s, YQOS_LIST_WAIT_MS);
        if (r < 0) goto done; /* a reply that does not unpack fails the query */
        /* Each try has a new sequence, so a late answer to an earlier try is dropped. Reading it
           still uses up the current try. */
        if (r == 0 && h->stPkg.Head.Cmd == QOS_GET_RES && h->stPkg.Head.Seq == seq) got = 1;
    }
    if (got) {
        /* res points into the scratch message, so everything needed has to be copied out before
           the next send or receive on the handle. */
        const QOSGetRes* res = &h->stPkg.Body.QOSGetRes;
        if (res->ConndIPPortNum < 1) goto done; /* no server in the list */
        /* Only the first listed server becomes an entry with a socket; the rest of the list is
           just kept in astConnd. */
        YQOSEntryInfo* e = &h->astInfo[0];
        YQOSEntrySock* es = &h->astSock[0];
        memset(e, 0, sizeof *e);
        memset(es, 0, sizeof *es);
        copy_text_n(e->szAddr, sizeof e->szAddr, res->ConndIPPortList[0].ConndIP, sizeof res->ConndIPPortList[0].ConndIP);
        e->ushGroupID = res->GroupID;
        e->dwConndNum = res->ConndIPPortNum;
        memcpy(e->astConnd, res->ConndIPPortList, sizeof e->astConnd);
        e->dwFlags = QOS_RESFLAG_CONNDIP_LIST;
        copy_text(e->szMask, sizeof e->szMask, "0.0.0.0");
        /* The game-server list is taken only when the first listed server is the very host that
           was asked. Otherwise the entry keeps the all-zero mask and lacks the list flag, so
           yqos_report and yqos_get_score pass it over when they search by game server. */
        if (strcmp(e->szAddr, host) == 0) {
            take_gamesvr_list(e, &res->GameSvrList);
            e->dwFlags |= QOS_RESFLAG_GAMESVR_LIST;
        }
        uint32_t p = res->ConndIPPortList[0].ConndPort;
        es->iSock = p <= 65535 ? open_udp(e->szAddr, p) : -1;
        es->iEntry = 0;
        if (es->iSock < 0) goto done;
        /* The count is raised only once the socket is open, so on a new handle a failed query
           leaves no entry for yqos_destroy to visit. */
        h->iEntryNum = 1;
        result = 0;
    }
done:
    ynet_close(s);
    return result;
}

/* ------------------------------------------------------------ exchange */

static void finish_entry(YQOSHandle* h, YQOSEntrySock* es) {
    es->iState = YQOS_ST_DONE;
    /* Reached when the server gave no usable answer: the score is then worked out locally from
       stSpd. Without the score flag in the request, only the state changes. */
    if (h->ushReqFlags & QOS_RESFLAG_SCORE) {
        YQOSEntryInfo* e = &h->astInfo[es->iEntry];
        e->ushScore = yqos_score(es->stSpd.Rtt, es->stSpd.StdDev, es->stSpd.LostRate);
        e->dwFlags |= QOS_RESFLAG_SCORE;
    }
}

static void send_get(YQOSHandle* h, YQOSEntrySock* es) {
    prepare_get(h, h->iBusinessID, h->ushReqFlags);
    QOSSpdData spd;
    /* Speed data goes along only after probing; in entry_pass there are no probe arrays and the
       request is sent without it. */
    if ((h->ushReqFlags & QOS_RESFLAG_SCORE) && es->pstProbes && h->iProbeNum > 0 &&
        yqos_speed_stats(es->pstProbes, h->iProbeNum, &spd) == 0) {
        h->stPkg.Body.QOSGetReq.SpdFlag = 1;
        h->stPkg.Body.QOSGetReq.SpdData = spd;
        /* Kept so that finish_entry can still work out a score if this request is never answered. */
        es->stSpd = spd;
    }
    if (send_msg(h, es->iSock, QOS_GET_REQ, &es->dwGetSeq) <= 0) {
        /* Until the limit is reached the entry stays in YQOS_ST_PROBED and exchange_loop sends
           again on its next pass. The counter is shared with the failed probe sends, so an entry
           that already used it up there ends at the first failure here. */
        if (++es->iSendFails >= YQOS_MAX_SEND_FAILS) finish_entry(h, es);
        return;
    }
    es->stGetSend = h->stNow;
    es->iState = YQOS_ST_GET_SENT;
}

static void run_probes(YQOSHandle* h, YQOSEntrySock* es) {
    int64_t t = ms_between(&h->stStart, &h->stNow);
    int open = 0;
    for (int j = 0; j < h->iProbeNum; j++) {
        YQOSProbe* pr = &es->pstProbes[j];
        /* Probe j falls due j * YQOS_PROBE_INTERVAL_MS after the start: at 250 ms, probes 0, 1 and
           2 are due. Probes that became overdue during a slow pass go out together in the next
           one. */
        if (pr->iState == YQOS_PROBE_UNSENT && j <= t / YQOS_PROBE_INTERVAL_MS) {
            h->stPkg.Body.TestReq.CSendTime.tv_sec = h->stNow.tv_sec;
            h->stPkg.Body.TestReq.CSendTime.tv_usec = h->stNow.tv_usec;
            if (send_msg(h, es->iSock, QOS_SPDTST_REQ, &pr->dwSeq) > 0) {
                pr->stSend = h->stNow;
                /* A probe whose send failed stays unsent and is tried again on the next pass. Once
                   the entry has YQOS_MAX_SEND_FAILS failures, each further failing probe is given
                   up as lost, so the test still comes to an end. */
                pr->iState = YQOS_PROBE_SENT;
            } else if (++es->iSendFails >= YQOS_MAX_SEND_FAILS) {
                pr->iState = YQOS_PROBE_LOST;
            }
        }
        if (pr->iState == YQOS_PROBE_SENT && ms_between(&pr->stSend, &h->stNow) > YQOS_PROBE_LOST_MS)
            pr->iState = YQOS_PROBE_LOST;
        if (pr->iState == YQOS_PROBE_UNSENT || pr->iState == YQOS_PROBE_SENT) open = 1;
    }
    /* No probe is waiting or on its way any more. With zero probes this holds at once and the
       score request goes out straight away. */
    if (!open) {
        es->iState = YQOS_ST_PROBED;
        send_get(h, es);
    }
}

static void take_answer(YQOSHandle* h, YQOSEntrySock* es) {
    const QOSCSPkg* pkg = &h->stPkg;
    if (pkg->Head.Cmd == QOS_SPDTST_RES && es->iState == YQOS_ST_PROBING) {
        for (int j = 0; j < h->iProbeNum; j++) {
            YQOSProbe* pr = &es->pstProbes[j];
            /* Only a probe still waiting can match, so a repeated answer, or one that arrives
               after the probe was given up, changes nothing. */
            if (pr->iState != YQOS_PROBE_SENT || pr->dwSeq != pkg->Head.Seq) continue;
            const QOSSpdTstRes* r = &pkg->Body.TestRes;
            YOSTIMEVAL rs = {r->SRecvTime.tv_sec, r->SRecvTime.tv_usec};
            YOSTIMEVAL ss = {r->SSendTime.tv_sec, r->SSendTime.tv_usec};
            /* The time the server held the probe is taken off: 80 ms between send and receipt with
               30 ms at the server gives 50. The server's two times are compared only with each
               other, so the clocks of the two machines need not agree. */
            pr->iRtt = (int)(ms_between(&pr->stSend, &h->stNow) - ms_between(&rs, &ss));
            pr->iState = YQOS_PROBE_ANSWERED;
            break;
        }
    } else if (pkg->Head.Cmd == QOS_GET_RES && es->iState == YQOS_ST_GET_SENT && pkg->Head.Seq == es->dwGetSeq) {
        const QOSGetRes* r = &pkg->Body.QOSGetRes;
        YQOSEntryInfo* e = &h->astInfo[es->iEntry];
        /* Set directly and not through finish_entry, so the server's score is not replaced by a
           local one. It also makes a second copy of the answer fall through. */
        es->iState = YQOS_ST_DONE;
        e->ushGroupID = r->GroupID;
        /* Each part of the answer is used only if its flag is set; otherwise the entry keeps what
           it had. */
        if (r->QosResFlag & QOS_RESFLAG_SCORE) {
            e->dwFlags |= QOS_RESFLAG_SCORE;
            e->ushScore = r->Score;
        }
        if (r->QosResFlag & QOS_RESFLAG_GAMESVR_LIST) {
            e->dwFlags |= QOS_RESFLAG_GAMESVR_LIST;
            take_gamesvr_list(e, &r->GameSvrList);
        }
        if (r->QosResFlag & QOS_RESFLAG_QOSLIST) {
            e->dwFlags |= QOS_RESFLAG_QOSLIST;
            e->iQosNum = r->QosNum > QOS_CS_MAX_QOSLIST ? QOS_CS_MAX_QOSLIST : r->QosNum;
            memcpy(e->astQosList, r->QosList, sizeof e->astQosList);
        }
    }
}

static void exchange_loop(YQOSHandle* h) {
    for (;;) {
        int pending = 0;
        read_now(h);
        for (int i = 0; i < h->iEntryNum; i++) {
            YQOSEntrySock* es = &h->astSock[i];
            if (es->iState == YQOS_ST_PROBING) run_probes(h, es);
            else if (es->iState == YQOS_ST_PROBED) send_get(h, es);
            /* Checked in the same pass as the sending; a request that has just gone out has
               stGetSend equal to stNow and so an age of 0. */
            if (es->iState == YQOS_ST_GET_SENT && ms_between(&es->stGetSend, &h->stNow) > YQOS_GET_WAIT_MS) {
                h->astInfo[es->iEntry].dwFlags |= YQOS_FLAG_TIMEOUT;
                finish_entry(h, es);
            }
            if (es->iState != YQOS_ST_DONE) pending = 1;
        }
        if (!pending) return;
        FD_ZERO(&h->stReadSet);
        h->iMaxFd = 0;
        /* A Winsock fd_set has room for FD_SETSIZE sockets, which bounds this loop as well. */
        for (int i = 0; i < h->iEntryNum && i < FD_SETSIZE; i++) {
            if (h->astSock[i].iState == YQOS_ST_DONE) continue;
            FD_SET((SOCKET)h->astSock[i].iSock, &h->stReadSet);
            if (h->astSock[i].iSock > h->iMaxFd) h->iMaxFd = h->astSock[i].iSock;
        }
        /* The short wait brings the loop back about every 10 ms, so due probes and expired waits
           are noticed even when nothing arrives. */
        struct timeval tv = {0, 10000};
        int n = select(h->iMaxFd + 1, &h->stReadSet, NULL, NULL, &tv);
        /* Read again after the wait, because take_answer uses stNow as the arrival time and would
           otherwise leave the wait out of the round trip. */
        read_now(h);
        if (n <= 0) {
            /* When select fails it returns without waiting, and the pause keeps the loop from
               spinning. */
            if (n < 0) Sleep(10);
            continue;
        }
        for (int i = 0; i < h->iEntryNum; i++) {
            YQOSEntrySock* es = &h->astSock[i];
            if (es->iState == YQOS_ST_DONE || !FD_ISSET((SOCKET)es->iSock, &h->stReadSet)) continue;
            /* One datagram is read per socket and pass; more of them keep the socket readable for
               the next select. One that does not unpack is ignored, and the entry goes on waiting. */
            if (recv_msg(h, es->iSock, 0) == 0) take_answer(h, es);
        }
    }
}

/* entries equal to the host are done, every other one asks for its data */
static void entry_pass(YQOSHandle* h, const char* host) {
    for (int i = 0; i < h->iEntryNum; i++)
        h->astSock[i].iState = strcmp(h->astInfo[i].szAddr, host) == 0 ? YQOS_ST_DONE : YQOS_ST_PROBED;
    exchange_loop(h);
}

int yqos_speed_test(int probes, HYQOS h) {
    if (!h || probes < 0) return -1;
    /* The score becomes the only thing asked for, and this flag also turns on the local scoring in
       finish_entry. It stays set in the handle afterwards. */
    h->ushReqFlags = QOS_RESFLAG_SCORE;
    h->iProbeNum = probes;
    for (int i = 0; i < h->iEntryNum; i++) {
        YQOSEntrySock* es = &h->astSock[i];
        YQOSEntryInfo* e = &h->astInfo[es->iEntry];
        /* At least one element is requested, because calloc may return null for a size of zero and
           that would be taken for lack of memory. */
        es->pstProbes = (YQOSProbe*)calloc(probes > 0 ? (size_t)probes : 1, sizeof(YQOSProbe));
        if (!es->pstProbes) {
            for (int k = 0; k < i; k++) {
                free(h->astSock[k].pstProbes);
                h->astSock[k].pstProbes = NULL;
            }
            return -1;
        }
        e->ushScore = 0;
        /* The old flag is dropped so that yqos_get_score cannot return the score of an earlier
           test if this one yields none. */
        e->dwFlags &= ~(uint32_t)QOS_RESFLAG_SCORE;
        es->iState = YQOS_ST_PROBING;
        /* The worst values stand until send_get has real statistics. If they are still there at
           the end, the loss of 100 makes the local score 0. */
        es->stSpd.Rtt = QOS_MAX_RTT;
        es->stSpd.StdDev = QOS_MAX_STDDEV;
        es->stSpd.LostRate = 100;
        es->iSendFails = 0;
    }
    read_now(h);
    /* All entries share one start time, so their probes run side by side and more servers do not
       add to the probing time. */
    h->stStart = h->stNow;
    exchange_loop(h);
    for (int i = 0; i < h->iEntryNum; i++) {
        free(h->astSock[i].pstProbes);
        h->astSock[i].pstProbes = NULL;
    }
    return 0;
}

int yqos_get_score(HYQOS h, const char* addr, uint16_t* score) {
    if (!h || !addr || !score) return -1;
    for (int i = 0; i < h->iEntryNum; i++) {
        const YQOSEntryInfo* e = &h->astInfo[i];
        /* Both flags are required: without a received list, the mask is only the all-zero default
           that fits every address. */
        uint32_t need = QOS_RESFLAG_SCORE | QOS_RESFLAG_GAMESVR_LIST;
        if ((e->dwFlags & need) == need && yqos_addr_fits(e, addr)) {
            *score = e->ushScore;
            return 0;
        }
    }
    return -1;
}

/* ------------------------------------------------------------ reports */

int yqos_report(HYQOS h, const char* gamesvr, QOSRep* rep) {
    if (!h || !rep || h->iEntryNum <= 0) return -1;
    rep->CltID[sizeof rep->CltID - 1] = '\0';
    rep->ServerID[sizeof rep->ServerID - 1] = '\0';
    int idx = -1;
    if (gamesvr) {
        /* Starting at a random entry and wrapping round spreads reports over the servers that fit:
           with 3 entries and start 2 the order is 2, 0, 1. The entry count was checked above, so
           the % never divides by zero. */
        int start = qos_rand() % h->iEntryNum;
        for (int k = 0; k < h->iEntryNum; k++) {
            int i = (start + k) % h->iEntryNum;
            if ((h->astInfo[i].dwFlags & QOS_RESFLAG_GAMESVR_LIST) && yqos_addr_fits(&h->astInfo[i], gamesvr)) {
                idx = i;
                break;
            }
        }
    } else {
        idx = h->iCurEntry;
    }
    if (idx < 0 || idx >= h->iEntryNum) return -1;
    memcpy(&h->stPkg.Body.QOSRep, rep, sizeof *rep);
    /* No sequence is kept, because no answer to a report is awaited. */
    return send_msg(h, h->astSock[idx].iSock, QOS_REP, NULL);
}

/* ------------------------------------------------------------ life */

int yqos_destroy(HYQOS* pp) {
    if (!pp || !*pp) return 0;
    HYQOS h = *pp;
    for (int i = 0; i < h->iEntryNum; i++) {
        /* An entry whose socket was never opened holds -1 and is skipped. */
        if (h->astSock[i].iSock >= 0) ynet_close(h->astSock[i].iSock);
        free(h->astSock[i].pstProbes);
    }
    /* Cleanup is done only if this handle's startup succeeded, and after the sockets are closed. */
    if (h->iNetStarted) ynet_cleanup();
    free(h);
    *pp = NULL;
    return 0;
}

static int create(HYQOS* pp, int business, const char* host, unsigned short port, char* err, int errsize,
                  int by_list) {
    if (!pp || !host) {
        set_error(err, errsize, "calloc err");
        return -1;
    }
    *pp = NULL;
    HYQOS h = (HYQOS)calloc(1, sizeof *h);
    if (!h) {
        set_error(err, errsize, "calloc err");
        return -1;
    }
    /* calloc leaves 0, which yqos_destroy would take for an open socket, so unused slots are
       marked with -1. */
    for (int i = 0; i < YQOS_MAX_ENTRY; i++) h->astSock[i].iSock = -1;
    h->dwSeq = (uint32_t)qos_rand();
    h->iBusinessID = business;
    h->iNetStarted = ynet_startup(2, 0) == 0;
    h->ushReqFlags = QOS_RESFLAG_GAMESVR_LIST;
    const char* fail = NULL;
    if (yqos_create_protohandle(h) != 0) {
        fail = "yqos_create_protohandle err";
    } else if (by_list || ynet_is_dotted_ip(host)) {
        /* The query builds a single entry, so once the find succeeds that entry is the host
           itself. entry_pass then marks it done and returns without sending anything. */
        if (yqos_get_qosconnd_iplist(h, host, port) != 0) fail = "yqos_get_qosconnd_iplist fail";
        /* a list whose first server is not the host cannot be used: fail
         * before asking that server for anything */
        else if (yqos_find_connd_by_ip(h, host) < 0) fail = "yqos_find_connd_by_ip fail";
        else entry_pass(h, host);
    } else {
        /* A host name is not asked for a list. Its one entry gets the all-zero mask and the list
           flag, so yqos_report picks it for any game server. */
        YQOSEntryInfo* e = &h->astInfo[0];
        char addr[64];
        /* The name itself is stored as the address so that the lookup by text below finds it. A
           name too long for szAddr is cut, no longer matches, and makes create fail there. */
        copy_text(e->szAddr, sizeof e->szAddr, host);
        copy_text(e->szMask, sizeof e->szMask, "0.0.0.0");
        e->iGameSvrNum = 1;
        copy_text(e->aszGameSvr[0], sizeof e->aszGameSvr[0], host);
        e->dwFlags = QOS_RESFLAG_GAMESVR_LIST;
        h->astSock[0].iSock = yqos_lookup(host, addr, sizeof addr, YQOS_LOOKUP_TIMEOUT_MS) == 0
                                  ? open_udp(addr, port) : -1;
        h->astSock[0].iState = YQOS_ST_DONE;
        h->iEntryNum = 1;
    }
    if (!fail) {
        h->iCurEntry = yqos_find_connd_by_ip(h, host);
        if (h->iCurEntry < 0) fail = "yqos_find_connd_by_ip fail";
    }
    if (fail) {
        set_error(err, errsize, fail);
        /* This frees what was built so far and clears only the local h; the caller's pointer was
           already set to null at the start. */
        yqos_destroy(&h);
        return -1;
    }
    *pp = h;
    return 0;
}

int yqos_create(HYQOS* pp, int business, const char* host, unsigned short port, char* err, int errsize) {
    return create(pp, business, host, port, err, errsize, 0);
}

int yqos_create_by_list(HYQOS* pp, int business, const char* host, unsigned short port, char* err, int errsize) {
    return create(pp, business, host, port, err, errsize, 1);
}
