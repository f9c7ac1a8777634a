/* Endpoint URLs, scheme and socket-type tables, IPv4 address text. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "ynet/ynet.h"

/* Turns endpoint texts into structures and IPv4 texts into addresses. ynet_parse_url splits a URL
   into scheme, address and parameters inside fixed buffers; the scheme is then matched against the
   table below, parameters are fetched by key, and ynet_str2addr turns the address part into a
   sockaddr_in, asking the resolver only when the host is not dotted. Parsing does not check that
   the scheme is known; that is left to ynet_find_proto. The classful helpers at the end stand
   apart and work on host-order numbers. */
static const YNETProto kProtos[] = {
    {"tcp", YNET_PROTO_TCP},   {"udp", YNET_PROTO_UDP}, {"unix", YNET_PROTO_UNIX},
    {"pipe", YNET_PROTO_PIPE}, {"file", YNET_PROTO_FILE}, {"shm", YNET_PROTO_SHM},
    {"yhttp", YNET_PROTO_YHTTP},
};

static const YNETSockType kSockTypes[] = {
    {"stream", SOCK_STREAM}, {"dgram", SOCK_DGRAM}, {"seqpacket", SOCK_SEQPACKET},
    {"raw", SOCK_RAW},       {"rdm", SOCK_RDM},
};

const YNETProto* ynet_find_proto(const char* name) {
    if (!name)
        return NULL;
    for (size_t i = 0; i < sizeof kProtos / sizeof kProtos[0]; i++)
        if (strcmp(kProtos[i].name, name) == 0)
            return &kProtos[i];
    return NULL;
}

const YNETSockType* ynet_find_socktype(const char* name) {
    if (!name)
        return NULL;
    for (size_t i = 0; i < sizeof kSockTypes / sizeof kSockTypes[0]; i++)
        if (strcmp(kSockTypes[i].name, name) == 0)
            return &kSockTypes[i];
    return NULL;
}

const YNETURLParam* ynet_find_param(const YNETURL* url, const char* key) {
    if (!url || !key)
        return NULL;
    /* The first of several equal keys wins. The second bound keeps the loop inside the array
       whatever nparams holds. */
    for (int i = 0; i < url->nparams && i < YNET_MAX_PARAMS; i++)
        if (strcmp(url->params[i].key, key) == 0)
            return &url->params[i];
    return NULL;
}

/* copies [s, s + n) into dst of the given size; -1 when it does not fit */
static int copy_part(char* dst, size_t size, const char* s, size_t n) {
    /* Equal is too long as well, because the terminator needs a byte: a 16-byte scheme buffer
       holds 15 characters. */
    if (n >= size)
        return -1;
    memcpy(dst, s, n);
    dst[n] = '\0';
    return 0;
}

int ynet_parse_url(YNETURL* url, const char* text) {
    if (!url || !text)
        return -1;
    /* Clearing everything gives a parameter without "=" its empty value and starts nparams at 0.
       After a failure the structure may be partly filled. */
    memset(url, 0, sizeof *url);
    /* the scheme separator counts only before the parameters */
    const char* query = strchr(text, '?');
    const char* sep = strstr(text, "://");
    const char* rest = text;
    if (sep && (!query || sep < query)) {
        size_t n = (size_t)(sep - text);
        if (n == 0 || copy_part(url->scheme, sizeof url->scheme, text, n) < 0)
            return -1;
        rest = sep + 3;
    } else {
        strcpy(url->scheme, "tcp");
    }
    query = strchr(rest, '?');
    size_t alen = query ? (size_t)(query - rest) : strlen(rest);
    if (copy_part(url->addr, sizeof url->addr, rest, alen) < 0)
        return -1;
    if (!query)
        return 0;
    const char* seg = query + 1;
    /* An empty segment ends the parse with success: "a=1&&b=2" yields a alone. */
    while (*seg && *seg != '&') {
        const char* end = strchr(seg, '&');
        size_t slen = end ? (size_t)(end - seg) : strlen(seg);
        if (url->nparams >= YNET_MAX_PARAMS)
            return -1;
        YNETURLParam* p = &url->params[url->nparams];
        /* The search is bounded by the segment, so an "=" in a later parameter is not taken. Only
           the first one splits: "k=a=b" gives the value "a=b". */
        const char* eq = memchr(seg, '=', slen);
        size_t klen = eq ? (size_t)(eq - seg) : slen;
        if (copy_part(p->key, sizeof p->key, seg, klen) < 0)
            return -1;
        if (eq && copy_part(p->value, sizeof p->value, eq + 1, slen - klen - 1) < 0)
            return -1;
        /* Counted only after key and value both fit, so nparams never covers a half-copied entry. */
        url->nparams++;
        if (!end)
            break;
        seg = end + 1;
    }
    return 0;
}

int ynet_is_dotted_ip(const char* host) {
    if (!host)
        return 0;
    for (; *host; host++)
        if (!isdigit((unsigned char)*host) && *host != '.')
            return 0;
    return 1;
}

int ynet_str2addr(const char* hostport, struct sockaddr_in* addr) {
    if (!hostport || !addr)
        return -1;
    char host[128];
    const char* colon = strchr(hostport, ':');
    size_t hlen = colon ? (size_t)(colon - hostport) : strlen(hostport);
    if (hlen > 127)
        return -1;
    memcpy(host, hostport, hlen);
    host[hlen] = '\0';
    unsigned long port = 0;
    if (colon) {
        /* a port is a decimal number up to 65535; anything else is refused */
        const char* p = colon + 1;
        for (; *p; p++) {
            if (!isdigit((unsigned char)*p))
                return -1;
            port = port * 10 + (unsigned long)(*p - '0');
            /* Checked after each digit, so a long run of digits is refused before port can
               overflow. "host:" has no digits and gives port 0, as "host" does. */
            if (port > 65535)
                return -1;
        }
    }
    memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_port = htons((u_short)port);
    if (ynet_is_dotted_ip(host)) {
        unsigned long a = inet_addr(host);
        if (a == INADDR_NONE)
            return -1;
        addr->sin_addr.s_addr = a;
        return 0;
    }
    struct hostent* he = gethostbyname(host);
    /* The address type is checked because exactly 4 bytes are copied below. The hostent belongs to
       Winsock and must not be freed. */
    if (!he || he->h_addrtype != AF_INET || !he->h_addr_list || !he->h_addr_list[0])
        return -1;
    memcpy(&addr->sin_addr, he->h_addr_list[0], 4);
    return 0;
}

uint32_t ynet_inet_network(const char* text) {
    if (!text)
        return 0xFFFFFFFFu;
    uint32_t val = 0;
    int parts = 0;
    const char* s = text;
    for (;;) {
        unsigned long part = 0;
        int base = 10, digits = 0;
        /* The prefix picks the base per part: "0x1F" is 31, "010" is 8. A leading 0 is not
           skipped, so a lone "0" still counts as a digit. */
        if (*s == '0') {
            if (s[1] == 'x' || s[1] == 'X') {
                base = 16;
                s += 2;
            } else {
                base = 8;
            }
        }
        for (;; s++) {
            int d;
            if (isdigit((unsigned char)*s))
                d = *s - '0';
            else if (base == 16 && isxdigit((unsigned char)*s))
                d = tolower((unsigned char)*s) - 'a' + 10;
            else
                break;
            /* Refuses 8 and 9 in an octal part. */
            if (d >= base)
                return 0xFFFFFFFFu;
            part = part * (unsigned long)base + (unsigned long)d;
            if (part > 255)
                return 0xFFFFFFFFu;
            digits++;
        }
        if (!digits || ++parts > 4)
            return 0xFFFFFFFFu;
        /* Parts are packed from the right, without padding: "10.1" gives 10 * 256 + 1 = 2561, not
           10.1.0.0. */
        val = (val << 8) | (uint32_t)part;
        if (*s != '.')
            break;
        s++;
    }
    while (*s) {
        if (!isspace((unsigned char)*s))
            return 0xFFFFFFFFu;
        s++;
    }
    return val;
}

struct in_addr ynet_inet_makeaddr(uint32_t net, uint32_t host) {
    uint32_t a;
    /* The size of net decides the class: 10 is shifted by 24, 0xAC10 by 16 and 0xC0A801 by 8, so
       host 5 on the last gives 192.168.1.5. A net above 0xFFFFFF is taken as already in place and
       joined with host unmasked. */
    if (net < 128)
        a = (net << 24) | (host & 0x00FFFFFFu);
    else if (net <= 0xFFFFu)
        a = (net << 16) | (host & 0xFFFFu);
    else if (net > 0xFFFFFFu)
        a = net | host;
    else
        a = (net << 8) | (host & 0xFFu);
    struct in_addr r;
    r.s_addr = htonl(a);
    return r;
}

uint32_t ynet_inet_netof(struct in_addr addr) {
    uint32_t a = ntohl(addr.s_addr);
    if (!(a & 0x80000000u))
        return a >> 24;
    if ((a & 0xC0000000u) == 0x80000000u)
        return a >> 16;
    return a >> 8;
}

uint32_t ynet_inet_lnaof(struct in_addr addr) {
    uint32_t a = ntohl(addr.s_addr);
    if (!(a & 0x80000000u))
        return a & 0x00FFFFFFu;
    if ((a & 0xC0000000u) == 0x80000000u)
        return a & 0xFFFFu;
    return a & 0xFFu;
}
