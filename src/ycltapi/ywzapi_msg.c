/* ywzapi messages: head codec, keys and body ciphers, sending and receiving
 * PDUs, extraction of head fields, the AUTH/RELAY/SYNACK builders with their
 * signatures, and the login and relay exchanges. */
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <winsock2.h>
#include <windows.h>

#include "ycltapi/ywzapi_internal.h"
#include "ycltapi/ywzapi_msg.h"
#include "ydr/ydr.h"
#include "ynet/ynet.h"
#include "ytunnel_io.h"

/* Compile-time check: a wrong size makes the array length -1, which does not compile. The 57 are
   56 letters and the terminator; ywzapi_random_key scales its draws by 56, so a shorter alphabet
   would be indexed past its letters. */
typedef char ywzapi_alphabet_holds_56[sizeof(YWZAPI_KEY_ALPHABET) == 57 ? 1 : -1];
/* The same check for a key literal: 16 key bytes and the terminator. */
typedef char ywzapi_unified_key_holds_16[sizeof(YWZAPI_UNIFIED_SIG_KEY) == 17 ? 1 : -1];

/* the largest packed head: the base and the largest extension (Zevra) */
#define MAX_PACKED_HEAD ((int)sizeof(YPDUHEAD))

/* ---- helpers ---- */

static void put_be32(char* p, uint32_t v) {
    /* Shifting makes the result independent of the host's byte order and of p's alignment:
       0x01020304 is written as 01 02 03 04. */
    p[0] = (char)(v >> 24);
    p[1] = (char)(v >> 16);
    p[2] = (char)(v >> 8);
    p[3] = (char)v;
}

/* Reads through unsigned char so that bytes from 0x80 up are not sign-extended into the others.
   The result is signed: FF FF FF FE comes back as -2, which is how check_base can refuse a
   negative body length. */
static int32_t get_be32(const char* p) {
    const unsigned char* u = (const unsigned char*)p;
    return (int32_t)((uint32_t)u[0] << 24 | (uint32_t)u[1] << 16 | (uint32_t)u[2] << 8 | (uint32_t)u[3]);
}

/* one draw of 0..32767 from the cipher module's generator */
static unsigned draw15(void) {
    /* Two random bytes form a 16-bit number whose top bit is masked off, so FF FF gives 32767 and
       each value comes from exactly two byte pairs. */
    unsigned char b[2];
    ycipher_random_bytes(b, sizeof b);
    return ((unsigned)b[0] << 8 | b[1]) & 0x7FFFu;
}

/* host record -> network bytes; 0 and *len, or the ydr code */
static int pack_record(const struct YDRMeta* meta, const void* host, int host_size, char* net, int room, int version,
                       int* len) {
    /* A null description is answered here, so callers can pass the result of ywzapi_find_meta
       straight in and test only the code returned. */
    if (!meta) return YDR_ERR_ARG;
    YDRBuffer n = {net, room};
    YDRBuffer hb = {(char*)host, host_size};
    int r = ydr_host_to_net(meta, &n, &hb, version);
    /* *len is written on success only, and room came in by value, so ywzapi_encode may use one
       variable for both. */
    if (r < 0) return r;
    *len = n.len;
    return 0;
}

/* network bytes -> host record; 0 and *used, or the ydr code */
static int unpack_record(const struct YDRMeta* meta, void* host, int host_size, const char* net, int len, int version,
                         int* used) {
    /* As in pack_record, a failed lookup of the description becomes an ordinary ydr code. */
    if (!meta) return YDR_ERR_ARG;
    YDRBuffer hb = {(char*)host, host_size};
    YDRBuffer n = {(char*)net, len};
    int r = ydr_net_to_host(meta, &hb, &n, version);
    if (r < 0) return r;
    /* The count of bytes consumed, which may be less than len; decode_checked_head compares it
       with HeadLen, other callers pass NULL and do not look. */
    if (used) *used = n.len;
    return 0;
}

/* Answers 0 both for YCONN_SEC_NONE and for an unknown method; code that must tell these apart
   asks method_known as well. */
static int method_encrypts(int m) { return m == YCONN_SEC_WZ || m == YCONN_SEC_AES || m == YCONN_SEC_AES2; }
/* A range test, so it relies on the method constants being consecutive from YCONN_SEC_NONE to
   YCONN_SEC_AES2. */
static int method_known(int m) { return m >= YCONN_SEC_NONE && m <= YCONN_SEC_AES2; }

/* ---- head codec and utilities ---- */

YPDUHEAD* ywzapi_init_head(YPDUHEAD* a_pstHead) {
    /* Only the base is set; the extension keeps whatever it held, so a builder must fill the
       fields its command sends or clear the head first, as ywzapi_build_synack_msg does. The head
       is returned so that the call can be nested in ywzapi_encode. */
    if (!a_pstHead) return NULL;
    a_pstHead->stBase.bMagic = YPDU_MAGIC;
    a_pstHead->stBase.bVersion = YPDU_VERSION;
    a_pstHead->stBase.bCmd = 0;
    a_pstHead->stBase.bEncHeadLen = 0;
    a_pstHead->stBase.iHeadLen = 0;
    a_pstHead->stBase.iBodyLen = 0;
    return a_pstHead;
}

/* Commands whose union selects no extension at any version (a game message,
 * PLAIN, CLOSE): their packed head is the base alone, 12 bytes from version
 * 11 on, which the codec reads and writes directly instead of walking the
 * head's description.  Learnt from the metalib once; an entry still 0 only
 * sends its head through the description. */
static volatile unsigned char s_abBaseOnly[256];
/* Raised after the table has been filled, never before, since a set flag makes head_meta_ready
   skip the filling. */
static volatile int s_iBaseOnlyKnown;

/* Prepares the head description and the table on first use. When ywzapi_init_head_meta fails the
   flag stays 0, so the next call tries again; both codec directions turn a 0 from here into
   YDR_ERR_ARG. */
static int head_meta_ready(void) {
    if (s_iBaseOnlyKnown) return 1;
    if (ywzapi_init_head_meta() != 0) return 0;
    struct YDRMeta* ext = ywzapi_find_meta("YPDUExt");
    /* A negative index means the union has no member for command c. Without the YPDUExt
       description the loop does not run, the table stays 0 and each head goes through the full
       description. */
    for (int c = 0; ext && c < 256; ++c) s_abBaseOnly[c] = ydr_union_select_index(ext, c) < 0;
    s_iBaseOnlyKnown = 1;
    return 1;
}

/* the base of a head without extension, packed at version 14 */
static void put_base(char* net, const YPDUBASE* b) {
    net[0] = (char)b->bMagic;
    /* The constant is sent instead of b->bVersion, because the 12-byte layout written here belongs
       to that version. */
    net[1] = YPDU_VERSION;
    net[2] = (char)b->bCmd;
    net[3] = (char)b->bEncHeadLen;
    put_be32(net + 4, YPDU_BASE_LEN); /* the packed length */
    put_be32(net + 8, (uint32_t)b->iBodyLen);
}

/* *a_piLen is the room on entry and the packed length on success; on failure it still holds the
   room. The iHeadLen of a base-only head is ignored, as put_base writes the true length itself. */
int ywzapi_encode(char* a_pszNet, int* a_piLen, const YPDUHEAD* a_pstHead) {
    if (!a_pszNet || !a_piLen || !a_pstHead || !head_meta_ready()) return YDR_ERR_ARG;
    if (s_abBaseOnly[a_pstHead->stBase.bCmd]) {
        if (*a_piLen < YPDU_BASE_LEN) return YDR_ERR_NET_NO_SPACE;
        put_base(a_pszNet, &a_pstHead->stBase);
        *a_piLen = YPDU_BASE_LEN;
        return 0;
    }
    /* The last argument receives the length while *a_piLen is also read as the room; the room is
       evaluated before the call, so the two uses do not disturb each other. */
    return pack_record(ywzapi_get_head_meta(), a_pstHead, sizeof *a_pstHead, a_pszNet, *a_piLen, YPDU_VERSION,
                       a_piLen);
}

/* The checks a received head passes before and after it is unpacked. */
/* A base of version 10 has no EncHeadLen: 11 bytes, HeadLen at 3 and BodyLen
 * at 7; later versions 12 bytes with them at 4 and 8.  p holds 2 bytes. */
static int base_len(const char* p) { return (unsigned char)p[1] == 10 ? YPDU_BASE_LEN - 1 : YPDU_BASE_LEN; }
/* Counted back from the end of the base, because the two lengths are its last eight bytes in both
   layouts: 12 - 8 = 4, and 11 - 8 = 3 at version 10. The whole base must be held before this is
   called. */
static int32_t base_head_len(const char* p) { return get_be32(p + base_len(p) - 8); }
/* The last four bytes of the base, at 12 - 4 = 8, or 11 - 4 = 7 at version 10. */
static int32_t base_body_len(const char* p) { return get_be32(p + base_len(p) - 4); }

/* Returns 0 or a ydr code. YDR_ERR_NET_NO_SPACE means that more bytes may still complete the head,
   the other codes that no further bytes can help; held_frame_len depends on this difference. */
static inline int check_base(const char* p, int len) {
    if (len < 2) return YDR_ERR_NET_NO_SPACE;
    if ((unsigned char)p[0] != YPDU_MAGIC) return YDR_ERR_BUILD;
    /* The version must be accepted before base_len is used, since it decides how long the base is. */
    if ((unsigned char)p[1] < 10 || (unsigned char)p[1] > YPDU_VERSION) return YDR_ERR_NET_VERSION;
    if (len < base_len(p)) return YDR_ERR_NET_NO_SPACE;
    int32_t hl = base_head_len(p);
    /* Lengths are judged before anything is computed from them. At version 14 a HeadLen of 11 is
       refused because it is shorter than the base, and one above MAX_PACKED_HEAD because no known
       extension is that large. */
    if (hl < base_len(p) || hl > MAX_PACKED_HEAD || base_body_len(p) < 0) return YDR_ERR_SIZEINFO;
    /* This comes last on purpose: given only the 12 bytes of a base whose HeadLen is 40, the
       function ends here, after both lengths were found acceptable. */
    if (hl > len) return YDR_ERR_NET_NO_SPACE;
    return 0;
}

/* Unpacks a head whose base check_base passed. */
static inline int decode_checked_head(const char* net, YPDUHEAD* head, int* used) {
    /* Needed before the table is read: until it has been filled its entries are 0. */
    if (!head_meta_ready()) return YDR_ERR_ARG;
    int hl = base_head_len(net), n = 0;
    /* The direct route needs a 12-byte base with nothing after it. A version 10 head, or one whose
       HeadLen claims an extension, goes through the description below. */
    if (hl == YPDU_BASE_LEN && base_len(net) == YPDU_BASE_LEN && s_abBaseOnly[(unsigned char)net[2]]) {
        YPDUBASE* b = &head->stBase; /* the extension is left as it was */
        b->bMagic = (uint8_t)net[0];
        b->bVersion = (uint8_t)net[1];
        b->bCmd = (uint8_t)net[2];
        b->bEncHeadLen = (uint8_t)net[3];
        b->iHeadLen = hl;
        b->iBodyLen = base_body_len(net);
        if (used) *used = hl;
        return 0;
    }
    /* The unpacker is given hl bytes, not all that are held, so it cannot run on into the body. */
    int r = unpack_record(ywzapi_get_head_meta(), head, sizeof *head, net, hl, 0, &n);
    if (r < 0) return r;
    if (n != hl) return YDR_ERR_SIZEINFO; /* the extension must fill HeadLen exactly */
    if (used) *used = n;
    return 0;
}

/* For callers that have not checked the base yet; take_head skips this step because held_frame_len
   has already done it. */
static int decode_head(const char* net, int len, YPDUHEAD* head, int* used) {
    int r = check_base(net, len);
    return r < 0 ? r : decode_checked_head(net, head, used);
}

/* Bytes after the head are ignored, and a_piUsed may be null. The handle and its receive position
   are not involved. */
int ywzapi_decode(const char* a_pszNet, int a_iLen, YPDUHEAD* a_pstHead, int* a_piUsed) {
    if (!a_pszNet || !a_pstHead) return YDR_ERR_ARG;
    return decode_head(a_pszNet, a_iLen, a_pstHead, a_piUsed);
}

/* The first number is a random one from 0 to 32767, and later ones count up by one, wrapping from
   0xFFFFFFFF to 0. Each call uses up a number; build_frame and send_frame restore the old state
   when nothing was sent. */
uint32_t ywzapi_next_sequence(HWZCLT a_hWZClt) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, 0);
    if (!a_hWZClt->iSeqStarted) {
        a_hWZClt->iSeqStarted = 1;
        a_hWZClt->dwLastSeq = draw15();
    } else {
        a_hWZClt->dwLastSeq += 1;
    }
    return a_hWZClt->dwLastSeq;
}

/* Records the number as the last one used, so after a call with 100 the next frame carries 101.
   Marking the sequence as started keeps ywzapi_next_sequence from replacing it with a random one. */
HWZCLT ywzapi_set_sequence(HWZCLT a_hWZClt, uint32_t a_dwSeq) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, NULL);
    a_hWZClt->iSeqStarted = 1;
    a_hWZClt->dwLastSeq = a_dwSeq;
    return a_hWZClt;
}

/* Fills exactly a_iN characters and adds no terminator, so the result is a byte array and not a C
   string. A null buffer is returned as it came. */
char* ywzapi_random_key(char* a_pszBuf, int a_iN) {
    static const char alphabet[] = YWZAPI_KEY_ALPHABET;
    /* Scales a draw to an index: 0 gives 0 and 32767 * 56 / 32768 gives 55, the last letter.
       Multiplying first keeps the precision and still fits into 32 bits. */
    for (int i = 0; a_pszBuf && i < a_iN; ++i) a_pszBuf[i] = alphabet[draw15() * 56u / 32768u];
    return a_pszBuf;
}

/* ---- keys and ciphers ---- */

/* The current key and method, without an error index: 0; -1 the key cannot
 * encrypt under the method (the method is recorded all the same). */
static int set_key(HWZCLT a_hWZClt, const char a_szKey[16], int a_iMethod) {
    a_hWZClt->iEncMethod = a_iMethod; /* an unknown one makes every later encryption fail */
    if (a_iMethod == YCONN_SEC_NONE) return 0;
    /* On this path the earlier key and iKeySet are left alone; only the method has changed. */
    if (!method_encrypts(a_iMethod) || !a_szKey) return -1;
    memcpy(a_hWZClt->szKey, a_szKey, sizeof a_hWZClt->szKey);
    a_hWZClt->iKeySet = 1;
    /* The TEA cipher reads szKey directly at each call, so it needs no key schedule; the AES
       methods expand the 16 bytes, 128 bits, once here. */
    if (a_iMethod == YCONN_SEC_WZ) return 0;
    return yaes_set_key(&a_hWZClt->stAESKey, (const unsigned char*)a_hWZClt->szKey, 128) == 0 ? 0 : -1;
}

/* YCONN_SEC_NONE succeeds even with a null key. The exchanges call set_key directly instead,
   because they report a failure under an index of their own choosing. */
int ywzapi_set_gamekey(HWZCLT a_hWZClt, const char a_szKey[16], int a_iMethod) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    if (set_key(a_hWZClt, a_szKey, a_iMethod) != 0) {
        YWZAPI_FAIL(a_hWZClt, YWZAPI_ERR_ENCRYPT); /* later bodies are not encrypted under it */
        return -1;
    }
    return 0;
}

/* Copies 16 bytes without a terminator. It fails without setting an error index when no key was
   stored; a stored key stays readable after the method is changed to YCONN_SEC_NONE, because
   set_key does not clear it. */
int ywzapi_get_gamekey(HWZCLT a_hWZClt, char a_szKey[16]) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    if (!a_hWZClt->iKeySet || !a_szKey) return -1;
    memcpy(a_szKey, a_hWZClt->szKey, sizeof a_hWZClt->szKey);
    return 0;
}

/* bytes that pass through: copied into the room, or pointed at */
static int pass_through(const char* in, int len, char** out, int* outlen, int copy) {
    /* With copy, *outlen is the room on entry and the caller's buffer is filled. Without it both
       incoming values are ignored and *out points into the input, so the result lasts only as long
       as the input does. */
    if (copy) {
        if (!*out || *outlen < len) return -1;
        /* memmove because the room may overlap the input; the length test allows a null input of
           length 0. */
        if (len > 0) memmove(*out, in, (size_t)len);
    } else {
        *out = (char*)in;
    }
    *outlen = len;
    return 0;
}

/* The cipher of the handle's method, without an error index (the caller
 * knows what was being encrypted): 0; -1 failure. */
static int encrypt_bytes(HWZCLT a_hWZClt, const char* a_pszIn, int a_iLen, char** a_ppszOut, int* a_piOutLen,
                         int a_iCopy) {
    /* An empty input is allowed, also with a null pointer; a null pointer with a length is not. */
    if (!a_ppszOut || !a_piOutLen || a_iLen < 0 || (a_iLen > 0 && !a_pszIn)) return -1;
    int m = a_hWZClt->iEncMethod;
    /* This must come before the next test: method_encrypts answers 0 for an unknown method too,
       and the bytes would otherwise go out unencrypted. */
    if (!method_known(m)) return -1;
    if (!method_encrypts(m)) return pass_through(a_pszIn, a_iLen, a_ppszOut, a_piOutLen, a_iCopy);
    unsigned char* out = (unsigned char*)*a_ppszOut;
    const unsigned char* in = (const unsigned char*)a_pszIn;
    if (!out || !a_hWZClt->iKeySet) return -1; /* never under a key nobody set */
    if (m == YCONN_SEC_WZ) {
        /* The salted form is longer than its input, and the encrypt call below gives no result
           that is looked at, so the room is tested first. */
        if (*a_piOutLen < ytea_salted_length(a_iLen)) return -1;
        ytea_salted_encrypt(in, a_iLen, (const unsigned char*)a_hWZClt->szKey, out, a_piOutLen);
        return 0;
    }
    if (m == YCONN_SEC_AES) return yaes_cbc_encrypt(in, a_iLen, &a_hWZClt->stAESKey, out, a_piOutLen) ? -1 : 0;
    return yaes_salted_encrypt(in, a_iLen, &a_hWZClt->stAESKey, out, a_piOutLen) ? -1 : 0;
}

/* The public form: *a_piOutLen is the room on entry and the length on return. With a_iCopy 0 and
   no encryption *a_ppszOut is redirected to the input, so callers must use the pointer they get
   back. */
int ywzapi_encrypt(HWZCLT a_hWZClt, const char* a_pszIn, int a_iLen, char** a_ppszOut, int* a_piOutLen,
                   int a_iCopy) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    if (encrypt_bytes(a_hWZClt, a_pszIn, a_iLen, a_ppszOut, a_piOutLen, a_iCopy) != 0) {
        YWZAPI_FAIL(a_hWZClt, YWZAPI_ERR_ENCRYPT);
        return -1;
    }
    return 0;
}

/* Decryption by the handle's method, without an error index: 0; -1 not
 * decrypted; -2 the bytes pass through and do not fit into the room. */
static int decrypt_bytes(HWZCLT a_hWZClt, const char* a_pszIn, int a_iLen, char** a_ppszOut, int* a_piOutLen,
                         int a_iPlain, int a_iCopy) {
    if (!a_ppszOut || !a_piOutLen || a_iLen < 0 || (a_iLen > 0 && !a_pszIn)) return -1;
    int m = a_hWZClt->iEncMethod;
    /* a_iPlain overrides the method, even an unknown one, for bodies that are sent unencrypted
       under any key. */
    if (a_iPlain || !method_encrypts(m)) {
        if (!a_iPlain && !method_known(m)) return -1;
        /* Only the copying form can fail here, so -2 always means that the caller's room is
           missing or too small. */
        return pass_through(a_pszIn, a_iLen, a_ppszOut, a_piOutLen, a_iCopy) != 0 ? -2 : 0;
    }
    unsigned char* out = (unsigned char*)*a_ppszOut;
    const unsigned char* in = (const unsigned char*)a_pszIn;
    if (!out || !a_hWZClt->iKeySet) return -1;
    if (m == YCONN_SEC_WZ)
        return ytea_salted_decrypt(in, a_iLen, (const unsigned char*)a_hWZClt->szKey, out, a_piOutLen) ? 0 : -1;
    /* The yaes calls answer 0 for success and the TEA call above nonzero, hence the opposite
       tests. */
    if (m == YCONN_SEC_AES) return yaes_cbc_decrypt(in, a_iLen, &a_hWZClt->stAESKey, out, a_piOutLen) ? -1 : 0;
    return yaes_salted_decrypt(in, a_iLen, &a_hWZClt->stAESKey, out, a_piOutLen) ? -1 : 0;
}

/* Separates a lack of room from a failed decryption by the error index only; the result is -1 for
   both. */
int ywzapi_decrypt(HWZCLT a_hWZClt, const char* a_pszIn, int a_iLen, char** a_ppszOut, int* a_piOutLen,
                   int a_iPlain, int a_iCopy) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    int r = decrypt_bytes(a_hWZClt, a_pszIn, a_iLen, a_ppszOut, a_piOutLen, a_iPlain, a_iCopy);
    if (r != 0) {
        YWZAPI_FAIL(a_hWZClt, r == -2 ? YWZAPI_ERR_RECV_ROOM_SMALL : YWZAPI_ERR_DECRYPT_MSG);
        return -1;
    }
    return 0;
}

/* ---- sending ---- */

/* Writes the message part of the plain body at dst: 0 and *written, or the
 * send function's code. */
typedef int (*fill_fn)(HWZCLT h, char* dst, int room, const char* src, int len, int* written);

/* Converts a host message through the send description. An empty message counts as success with
   nothing written, which is how the AUTH, SYNACK and RELAY frames come to have the sequence number
   as their whole body. */
static int fill_packed(HWZCLT h, char* dst, int room, const char* msg, int len, int* written) {
    *written = 0;
    if (!msg || len <= 0) return 0;
    int r = h->pstSendMeta ? pack_record(h->pstSendMeta, msg, len, dst, room, 0, written) : YDR_ERR_ARG;
    if (r < 0) {
        YWZAPI_FAIL_YDR(h, YWZAPI_ERR_MSG_HTON, r);
        return -3;
    }
    return 0;
}

/* Copies bytes that are already in network form, so no description is needed. Empty input is
   treated as in fill_packed. */
static int fill_raw(HWZCLT h, char* dst, int room, const char* body, int len, int* written) {
    *written = 0;
    if (!body || len <= 0) return 0;
    if (len > room) {
        YWZAPI_FAIL(h, YWZAPI_ERR_SEND_BUF_SMALL);
        return -3;
    }
    memcpy(dst, body, (size_t)len);
    *written = len;
    return 0;
}

/* packs the head of a game message (a host head of 4 KiB lives only here) */
static __attribute__((noinline)) int encode_game_head(char* net, int* len) {
    /* Stays uninitialised beyond the base; ywzapi_init_head sets command 0, whose head has no
       extension to pack. */
    YPDUHEAD head;
    return ywzapi_encode(net, len, ywzapi_init_head(&head));
}

/* Builds the frame of one message in the send buffer: 0 and *total, or the
 * send function's code. */
static int build_frame(HWZCLT h, const YPDUHEAD* head, const char* msg, int len, fill_fn fill, int* total) {
    /* Holds the room of the send buffer on entry and the packed head length after a successful
       encode. */
    int hlen = h->iSendBufSize;
    int r = !h->pszSendBuf ? YDR_ERR_ARG
            : head         ? ywzapi_encode(h->pszSendBuf, &hlen, head)
                           : encode_game_head(h->pszSendBuf, &hlen);
    if (r < 0) {
        YWZAPI_FAIL_YDR(h, YWZAPI_ERR_HEAD_HTON, r);
        return -2;
    }
    /* the plain body (sequence, then the message) is staged apart from the
     * frame when it is to be encrypted, else it is built in place */
    int staged = method_encrypts(h->iEncMethod);
    char* plain = staged ? h->pszStageBuf : h->pszSendBuf + hlen;
    int room = staged ? h->iStageBufSize : h->iSendBufSize - hlen;
    /* At least the four bytes of the sequence number must fit, so that room - 4 below cannot
       become negative. */
    if (!plain || room < 4) {
        YWZAPI_FAIL(h, YWZAPI_ERR_SEND_BUF_SMALL);
        return -3;
    }
    /* a send that fails before anything goes out gives its sequence number back */
    const int seq_started = h->iSeqStarted;
    /* Both fields are kept, since a first send also turns iSeqStarted on; restoring it makes the
       next attempt draw a new starting number. */
    const uint32_t last_seq = h->dwLastSeq;
    put_be32(plain, ywzapi_next_sequence(h));
    int mlen = 0;
    /* The message starts right after the four sequence bytes, and mlen does not count them. The
       fill function has already set the error index when it fails. */
    if ((r = fill(h, plain + 4, room - 4, msg, len, &mlen)) != 0) {
        h->iSeqStarted = seq_started;
        h->dwLastSeq = last_seq;
        return r;
    }
    /* Patched into the packed head at offset 3 of the base: the four bytes are the sequence number
       that opens the plain body. */
    h->pszSendBuf[3] = 4; /* EncHeadLen */

    char* body = h->pszSendBuf + hlen;
    int blen = h->iSendBufSize - hlen;
    /* An encrypting method reads the stage buffer and writes its result straight behind the head.
       Without encryption body is pointed at plain, which already lies there. An unknown method
       fails here with -4. */
    if (encrypt_bytes(h, plain, 4 + mlen, &body, &blen, 0) != 0) {
        h->iSeqStarted = seq_started;
        h->dwLastSeq = last_seq;
        YWZAPI_FAIL(h, YWZAPI_ERR_ENCRYPT);
        return -4;
    }
    if (body != h->pszSendBuf + hlen) memmove(h->pszSendBuf + hlen, body, (size_t)blen);
    /* The head was packed before the body length was known, so BodyLen is patched in now.
       Unencrypted, a message of 20 packed bytes gives a body of 24: bytes 8 to 11 become 00 00 00
       18, and with a 12-byte head the total is 36. */
    put_be32(h->pszSendBuf + 8, (uint32_t)blen);
    *total = hlen + blen;
    return 0;
}

/* Success uses up a sequence number although nothing is sent. The frame lies in the send buffer
   until the next build overwrites it. */
int ywzapi_build_frame(HWZCLT a_hWZClt, const YPDUHEAD* a_pstHead, const char* a_pszMsg, int a_iLen, int a_iPacked,
                       int* a_piTotal) {
    if (!a_hWZClt || !a_piTotal) return -1;
    return build_frame(a_hWZClt, a_pstHead, a_pszMsg, a_iLen, a_iPacked ? fill_packed : fill_raw, a_piTotal);
}

static int send_frame(HWZCLT h, const YPDUHEAD* head, const char* msg, int len, int timeout, fill_fn fill) {
    int total = 0;
    /* Saved again here, because a successful build_frame has advanced the sequence and the send
       itself may still fail. */
    const int seq_started = h->iSeqStarted;
    const uint32_t last_seq = h->dwLastSeq;
    int r = build_frame(h, head, msg, len, fill, &total);
    if (r != 0) return r;
    /* A non-blocking socket usually takes the whole frame at once, which saves the wait. Otherwise
       sent starts at 0 and ynet_sendall does all the work. */
    int sent = h->iNonBlocking ? ynet_send(h->iSock, h->pszSendBuf, total, 0) : 0;
    if (sent >= 0 && sent < total) {
        /* Sends the remainder only: if the first try took 10 of 36 bytes and this call takes 20,
           sent becomes 30 and the result is a partial send. A negative result replaces the count,
           so the failure is reported as a network error. */
        int rest = ynet_sendall(h->iSock, h->pszSendBuf + sent, total - sent, timeout);
        sent = rest < 0 ? rest : sent + rest;
    }
    h->iLastSendRet = sent;
    if (sent == total) {
        h->ullSendBytes += (uint64_t)total;
        YWZAPI_LOG(h, YWZAPI_LOG_FRAME);
        return 0;
    }
    if (sent > 0) h->ullSendBytes += (uint64_t)sent;
    /* The number is given back only when no byte left. After a partial send or a network error it
       stays used, because part of the frame may already be on its way. */
    if (sent == 0) {  /* nothing went out */
        h->iSeqStarted = seq_started;
        h->dwLastSeq = last_seq;
    }
    /* All three outcomes return -5; the error index tells network error, time-out and partial send
       apart. */
    YWZAPI_FAIL(h, sent < 0 ? YWZAPI_ERR_SEND_NETWORK : sent == 0 ? YWZAPI_ERR_SEND_TIMEOUT : YWZAPI_ERR_SEND_PARTIAL);
    return -5;
}

/* A null a_pstHead sends a plain game message with command 0. The message is a host record of
   a_iMsgLen bytes, packed by the handle's send description. */
int ywzapi_send_msg(HWZCLT a_hWZClt, const YPDUHEAD* a_pstHead, const char* a_pszMsg, int a_iMsgLen,
                    int a_iTimeout) {
    if (!a_hWZClt) return -1;
    return send_frame(a_hWZClt, a_pstHead, a_pszMsg, a_iMsgLen, a_iTimeout, fill_packed);
}

/* Differs from ywzapi_send_msg only in the fill function: the body is sent as given, still
   preceded by the sequence number and encrypted by the handle's method. */
int ywzapi_send_raw_msg(HWZCLT a_hWZClt, const YPDUHEAD* a_pstHead, const char* a_pszBody, int a_iLen,
                        int a_iTimeout) {
    if (!a_hWZClt) return -1;
    return send_frame(a_hWZClt, a_pstHead, a_pszBody, a_iLen, a_iTimeout, fill_raw);
}

/* ---- receiving ---- */

static void compact(HWZCLT h) {
    /* Moves the unread bytes to the front so that the whole rest of the buffer is free for the
       next receive. Pointers into the receive buffer are no longer valid afterwards. */
    if (h->iRecvPos > 0) {
        if (h->iRecvLen > 0) memmove(h->pszRecvBuf, h->pszRecvBuf + h->iRecvPos, (size_t)h->iRecvLen);
        h->iRecvPos = 0;
    }
}

/* Length of the frame the held bytes begin with, once its base is held and
 * checked: > 0; 0 while its base (11 bytes at version 10, else 12) is not
 * all held; < 0 a ydr code. */
static inline int64_t held_frame_len(HWZCLT h) {
    /* Two bytes are needed before the version, and so the length of the base, can be read. */
    if (h->iRecvLen < 2) return 0;
    const char* p = h->pszRecvBuf + h->iRecvPos;
    /* At most 12 bytes are shown to the check, so a head with an extension ends in
       YDR_ERR_NET_NO_SPACE even when it is all held; the next line therefore does not treat that
       code as a refusal. */
    int r = check_base(p, h->iRecvLen < YPDU_BASE_LEN ? h->iRecvLen : YPDU_BASE_LEN);
    if (r < 0 && r != YDR_ERR_NET_NO_SPACE) return r;
    /* Sorts out the two meanings of that code: a base still incomplete gives 0, and with a
       complete base both lengths have passed check_base. */
    if (h->iRecvLen < base_len(p)) return 0;
    /* Added in 64 bits, because a BodyLen near 2147483647 plus the head would overflow an int. */
    return (int64_t)base_head_len(p) + base_body_len(p);
}

/* 1 and the head of a whole held frame; 0 more bytes needed (held bytes moved
 * to the start); -1 the frame is refused (error 2, nothing moves). */
static int take_head(HWZCLT h, YPDUHEAD* head, int* head_len, int* body_len) {
    /* A handle without a receive buffer counts as holding nothing, so receive_more is the one to
       report the missing room. */
    int64_t frame = h->pszRecvBuf ? held_frame_len(h) : 0;
    if (frame < 0) {
        YWZAPI_FAIL_YDR(h, YWZAPI_ERR_HEAD_NTOH, (int)frame);
        return -1;
    }
    /* Either the base or the rest of the frame is missing; for instance 20 bytes are held of a
       frame of 36. */
    if (frame == 0 || frame > h->iRecvLen) {
        compact(h);
        return 0;
    }
    /* held_frame_len checked the base, and the whole frame is held */
    const char* p = h->pszRecvBuf + h->iRecvPos;
    /* The position is not advanced here: the caller must call step_over once it has worked out
       where the body starts. */
    int r = decode_checked_head(p, head, NULL);
    if (r < 0) {
        YWZAPI_FAIL_YDR(h, YWZAPI_ERR_HEAD_NTOH, r);
        return -1;
    }
    *head_len = base_head_len(p);
    *body_len = base_body_len(p);
    return 1;
}

/* A frame with a sound head is stepped over once decoded, also when its body
 * fails, so that it is never decoded twice. */
static void step_over(HWZCLT h, int frame_len) {
    h->iRecvPos += frame_len;
    h->iRecvLen -= frame_len;
    /* With nothing left unread the next receive can use the buffer from its start. The bytes
       themselves are not erased, which the decoders rely on. */
    if (h->iRecvLen == 0) h->iRecvPos = 0;
}

/* The outputs a receive needs: a head (2 without it) and the room of its
 * message or body (no_room without it).  1, or 0 with the index set. */
static int receive_args(HWZCLT h, const YPDUHEAD* head, const int* room, int no_room) {
    if (!head) {
        YWZAPI_FAIL_YDR(h, YWZAPI_ERR_HEAD_NTOH, YDR_ERR_ARG);
        return 0;
    }
    if (!room) {
        /* This index has a ydr code in its text, the index for small room has none. */
        if (no_room == YWZAPI_ERR_MSG_NTOH)
            YWZAPI_FAIL_YDR(h, no_room, YDR_ERR_ARG);
        else
            YWZAPI_FAIL(h, no_room);
        return 0;
    }
    return 1;
}

/* Works on held bytes only and does not touch the socket: 1 decoded, 0 more bytes needed, -1
   arguments or head, -2 decryption, -3 unpacking. *a_piMsgLen is the size of the host record on
   entry. After -2 or -3 the frame is gone and the next call takes the following one. */
int ywzapi_decode_msg(HWZCLT a_hWZClt, YPDUHEAD* a_pstHead, char* a_pszMsg, int* a_piMsgLen) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    HWZCLT h = a_hWZClt;
    if (!receive_args(h, a_pstHead, a_piMsgLen, YWZAPI_ERR_MSG_NTOH)) return -1;
    int hl, bl;
    int r = take_head(h, a_pstHead, &hl, &bl);
    if (r <= 0) return r;
    /* Must be computed before step_over, which moves iRecvPos and may set it back to 0. */
    const char* body = h->pszRecvBuf + h->iRecvPos + hl;
    step_over(h, hl + bl); /* the bytes stay where they are until the next receive */
    if (bl > 0) {
        char* plain = h->pszDecryptBuf;
        int plen = h->iDecryptBufSize;
        /* On return plain is either the decrypt buffer or, for bytes that pass through, a place in
           the receive buffer; PLAIN frames pass through under every method. */
        if (decrypt_bytes(h, body, bl, &plain, &plen, a_pstHead->stBase.bCmd == YPDU_CMD_PLAIN, 0) != 0) {
            YWZAPI_FAIL(h, YWZAPI_ERR_DECRYPT_MSG);
            return -2;
        }
        YDRBuffer hb = {a_pszMsg, *a_piMsgLen};
        YDRBuffer nb = {plain, plen};
        /* A body needs a receive description and a message buffer. Without either, the frame
           counts as one that could not be unpacked, although it has been stepped over. */
        r = (h->pstRecvMeta && a_pszMsg) ? ydr_net_to_host(h->pstRecvMeta, &hb, &nb, 0) : YDR_ERR_ARG;
        if (r < 0) {
            YWZAPI_FAIL_YDR(h, YWZAPI_ERR_MSG_NTOH, r);
            return -3;
        }
        *a_piMsgLen = hb.len; /* the host length unpacked */
    } else {
        *a_piMsgLen = 0;
    }
    YWZAPI_LOG(h, YWZAPI_LOG_FRAME);
    return 1;
}

/* Like ywzapi_decode_msg but delivers the decrypted body without unpacking it. Here -1 is for
   arguments, -2 for a refused head and -3 for the body. */
int ywzapi_decode_raw_msg(HWZCLT a_hWZClt, YPDUHEAD* a_pstHead, char* a_pszBody, int* a_piLen) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    HWZCLT h = a_hWZClt;
    if (!receive_args(h, a_pstHead, a_piLen, YWZAPI_ERR_RECV_ROOM_SMALL)) return -1;
    int hl, bl;
    int r = take_head(h, a_pstHead, &hl, &bl);
    /* take_head reports a refusal as -1, which here is kept for missing arguments. */
    if (r <= 0) return r == 0 ? 0 : -2;
    const char* body = h->pszRecvBuf + h->iRecvPos + hl;
    step_over(h, hl + bl);
    if (bl > 0) {
        /* The body is copied out, not pointed at, since the receive buffer is reused by the next
           receive. */
        char* out = a_pszBody;
        int outlen = *a_piLen;
        /* no buffer is no room; bytes that pass through but do not fit keep
         * their own index (17), a body that does not decrypt is 9 */
        r = out ? decrypt_bytes(h, body, bl, &out, &outlen, a_pstHead->stBase.bCmd == YPDU_CMD_PLAIN, 1) : -2;
        if (r != 0) {
            YWZAPI_FAIL(h, r == -2 ? YWZAPI_ERR_RECV_ROOM_SMALL : YWZAPI_ERR_DECRYPT_MSG);
            return -3;
        }
        *a_piLen = outlen;
    } else {
        *a_piLen = 0;
    }
    YWZAPI_LOG(h, YWZAPI_LOG_FRAME);
    return 1;
}

/* One receive into the free space after the held bytes: 1 bytes came; 0 none
 * within the time-out; -1 failed (1); -2 no room for the frame (3): the
 * buffer is full, or the frame begun is larger than the whole buffer. */
static int receive_more(HWZCLT h, int timeout) {
    int free_space = h->pszRecvBuf ? h->iRecvBufSize - h->iRecvPos - h->iRecvLen : 0;
    /* A frame longer than the buffer can never be held whole, so a frame of 5000 bytes in a buffer
       of 4096 is refused at once and not after the buffer has filled up. A negative answer passes
       this test; the decoder reports such heads. */
    if (free_space <= 0 || held_frame_len(h) > h->iRecvBufSize) {
        YWZAPI_FAIL(h, YWZAPI_ERR_RECV_BUF_FULL);
        return -2;
    }
    char* at = h->pszRecvBuf + h->iRecvPos + h->iRecvLen;
    /* a socket known to be non-blocking is tried before any wait */
    int tried = h->iNonBlocking || timeout == 0;
    /* With a time-out of 100 a non-blocking socket is read at once and waited for only if that
       gave nothing, while another socket gets just the waiting call. A time-out of 0 makes exactly
       one attempt. */
    int r = tried ? ynet_recv(h->iSock, at, free_space, 0) : 0;
    if (r == 0 && timeout != 0) r = ynet_recv(h->iSock, at, free_space, timeout);
    h->iLastRecvRet = r;
    if (r < 0) {
        YWZAPI_FAIL(h, YWZAPI_ERR_RECV_NETWORK);
        return -1;
    }
    if (r == 0) return 0;
    /* The new bytes extend the unread ones; the position stays where it is until a decoder steps
       over a frame. */
    h->iRecvLen += r;
    h->ullRecvBytes += (uint64_t)r;
    return 1;
}

/* Looks for a held frame first, so several frames that arrived together are returned one per call
   without touching the socket. Then it makes one receive and tries once more. A 0 can therefore
   also mean that a frame is still incomplete, which recv_one handles by calling again. */
int ywzapi_recv_msg(HWZCLT a_hWZClt, YPDUHEAD* a_pstHead, char* a_pszMsg, int* a_piMsgLen, int a_iTimeout) {
    if (!a_hWZClt) return -1;
    YPDUHEAD local;
    if (!a_pstHead) a_pstHead = &local;
    int r = ywzapi_decode_msg(a_hWZClt, a_pstHead, a_pszMsg, a_piMsgLen);
    if (r != 0) return r;
    r = receive_more(a_hWZClt, a_iTimeout);
    /* A full buffer gives -2 here, as a failed decryption does; the error index tells them apart. */
    if (r <= 0) return r;
    return ywzapi_decode_msg(a_hWZClt, a_pstHead, a_pszMsg, a_piMsgLen);
}

int ywzapi_recv_raw_msg(HWZCLT a_hWZClt, YPDUHEAD* a_pstHead, char* a_pszBody, int* a_piLen, int a_iTimeout) {
    if (!a_hWZClt) return -1;
    YPDUHEAD local;
    if (!a_pstHead) a_pstHead = &local;
    int r = ywzapi_decode_raw_msg(a_hWZClt, a_pstHead, a_pszBody, a_piLen);
    if (r != 0) return r;
    r = receive_more(a_hWZClt, a_iTimeout);
    /* Both failures of the receive become -1, because -2 stands for a refused head in this
       function. */
    if (r < 0) return -1;
    if (r == 0) return 0;
    return ywzapi_decode_raw_msg(a_hWZClt, a_pstHead, a_pszBody, a_piLen);
}

/* ---- extraction ---- */

/* Decrypts an encrypted head field of len bytes (0..room) into tmp (room
 * bytes), or points at it when it passes through.  0 or -1. */
static int decrypt_field(HWZCLT h, const void* field, int len, int room, char* tmp, char** out, int* outlen) {
    /* The length was read from the received head, so it is tested before any byte is touched. On
       this path *out and *outlen are not set, and callers must look at the result first. */
    if (len < 0 || len > room) return -1;
    *out = tmp;
    *outlen = room;
    return decrypt_bytes(h, (const char*)field, len, out, outlen, 0, 0);
}

/* Decrypts the identity of an IDENT head with the current key and unpacks it. The result is not
   stored in the handle; the exchanges pass it on to ywzapi_set_identinfo. */
int ywzapi_extract_identinfo(HWZCLT a_hWZClt, const YPDUHEAD* a_pstHead, YPDUIDENTINFO* a_pstIdent) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    HWZCLT h = a_hWZClt;
    /* The command must be tested before stExt is read, since the extension is a union and another
       command's bytes would be taken for an identity. */
    if (!a_pstHead || !a_pstIdent || a_pstHead->stBase.bCmd != YPDU_CMD_IDENT) {
        YWZAPI_FAIL(h, YWZAPI_ERR_INVALID_PKG);
        return -1;
    }
    struct YDRMeta* meta = ywzapi_find_meta("YPDUIdentInfo");
    if (!meta) {
        YWZAPI_FAIL(h, YWZAPI_ERR_INTERNAL);
        return -2;
    }
    const YPDUEXTIDENT* x = &a_pstHead->stExt.stIdent;
    char tmp[sizeof x->szEncryptIdent];
    char* plain;
    int plen;
    if (decrypt_field(h, x->szEncryptIdent, x->iLen, sizeof tmp, tmp, &plain, &plen) != 0) {
        YWZAPI_FAIL(h, YWZAPI_ERR_DECRYPT_HEAD);
        return -3;
    }
    /* An empty plain text is refused here without asking the unpacker. */
    int r = plen > 0 ? unpack_record(meta, a_pstIdent, sizeof *a_pstIdent, plain, plen, 0, NULL) : YDR_ERR_NET_NO_SPACE;
    /* Wiped only after unpacking, because plain usually points into tmp. */
    ytun_wipe(tmp, sizeof tmp);
    if (r < 0) {
        YWZAPI_FAIL_YDR(h, YWZAPI_ERR_HEAD_NTOH, r);
        return -4;
    }
    return 0;
}

/* Decrypts under the key now in use and only returns the new one; installing it is left to the
   caller, as ywzapi_handshake does. */
int ywzapi_extract_Sessionkey(HWZCLT a_hWZClt, const YPDUHEAD* a_pstHead, char a_szKey[16]) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    HWZCLT h = a_hWZClt;
    if (!a_pstHead || !a_szKey || a_pstHead->stBase.bCmd != YPDU_CMD_CHGSKEY) {
        YWZAPI_FAIL(h, YWZAPI_ERR_INVALID_PKG);
        return -1;
    }
    const YPDUEXTCHGSKEY* x = &a_pstHead->stExt.stChgSkey;
    char tmp[sizeof x->szEncryptSkey];
    char* plain;
    int plen;
    /* a session key is exactly 16 plain bytes; anything else is refused */
    int r = decrypt_field(h, x->szEncryptSkey, x->nLen, sizeof tmp, tmp, &plain, &plen);
    /* r is tested first because plen is not set when the field length was refused. a_szKey stays
       untouched unless the whole check passes. */
    if (r == 0 && plen == 16) memcpy(a_szKey, plain, 16);
    ytun_wipe(tmp, sizeof tmp);
    if (r != 0 || plen != 16) {
        YWZAPI_FAIL(h, YWZAPI_ERR_DECRYPT_HEAD);
        return -2;
    }
    return 0;
}

/* Keeps the random string of a SYN head in the handle, where ywzapi_build_synack_msg picks it up.
   A failure leaves the string stored before. */
int ywzapi_extract_syninfo(HWZCLT a_hWZClt, const YPDUHEAD* a_pstHead) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    HWZCLT h = a_hWZClt;
    if (!a_pstHead || a_pstHead->stBase.bCmd != YPDU_CMD_SYN) {
        YWZAPI_FAIL(h, YWZAPI_ERR_INVALID_PKG);
        return -1;
    }
    const YPDUEXTSYN* x = &a_pstHead->stExt.stSyn;
    char tmp[sizeof x->szEncryptSynInfo];
    char* plain;
    int plen;
    if (decrypt_field(h, x->szEncryptSynInfo, x->bLen, sizeof tmp, tmp, &plain, &plen) != 0) {
        YWZAPI_FAIL(h, YWZAPI_ERR_DECRYPT_HEAD);
        return -2;
    }
    struct YDRMeta* meta = ywzapi_find_meta("YPDUSynInfo");
    if (!meta) {
        YWZAPI_FAIL(h, YWZAPI_ERR_INTERNAL);
        return -3;
    }
    YPDUSYNINFO syn;
    int r = plen > 0 ? unpack_record(meta, &syn, sizeof syn, plain, plen, YPDU_VERSION, NULL) : YDR_ERR_NET_NO_SPACE;
    if (r < 0) {
        YWZAPI_FAIL_YDR(h, YWZAPI_ERR_HEAD_NTOH, r);
        return -4;
    }
    /* Copied into the handle because the caller may reuse the head for its answer, as the
       handshake does. */
    memcpy(h->szSynInfo, syn.szRandStr, sizeof h->szSynInfo);
    return 0;
}

/* ---- signatures ---- */

/* salted TEA of a packed record into dst (room bytes): 0 and *len, or -1 */
static int tea_seal(const char* plain, int n, const char key[16], uint8_t* dst, int room, int* len) {
    /* The sealed length is known from the plain length alone, so a lack of room is found before
       anything is written. */
    if (ytea_salted_length(n) > room) return -1;
    ytea_salted_encrypt((const unsigned char*)plain, n, (const unsigned char*)key, dst, len);
    return 0;
}

static int tea_open(const uint8_t* cipher, int n, const char key[16], char* plain, int room, int* len) {
    *len = room;
    /* *len has been set to the room and becomes the plain length. The cipher length is not
       compared with the size of its field here. */
    return ytea_salted_decrypt(cipher, n, (const unsigned char*)key, (unsigned char*)plain, len) ? 0 : -1;
}

/* Packs and seals two records under the same key into the two fields of a_pstAuth: -1 for
   arguments or the first, -2 for the second. After -2 the first signature is already in place, so
   the structure counts only when the result is 0. */
int ywzapi_build_game_sig(YWZAUTHINFO* a_pstAuth, const YRADOZASIG* a_pstSig1, const YWZSIGFORS2* a_pstSig2,
                          uint32_t a_dwUin, const char a_szKey[16]) {
    if (!a_pstAuth || !a_pstSig1 || !a_pstSig2 || !a_szKey) return -1;
    char net[128];
    int n = 0, len = 0;
    a_pstAuth->dwUin = a_dwUin;
    if (pack_record(ywzapi_find_meta("YRADozaSig"), a_pstSig1, sizeof *a_pstSig1, net, 128, YPDU_VERSION, &n) < 0 ||
        tea_seal(net, n, a_szKey, a_pstAuth->szSignData, sizeof a_pstAuth->szSignData, &len) != 0) {
        ytun_wipe(net, sizeof net);
        return -1;
    }
    a_pstAuth->bSignLen = (uint8_t)len;
    /* The same net buffer is reused, with 64 of its 128 bytes offered as room for the smaller
       record. */
    int r = pack_record(ywzapi_find_meta("YWZSigForS2"), a_pstSig2, sizeof *a_pstSig2, net, 64, YPDU_VERSION, &n) < 0 ||
                    tea_seal(net, n, a_szKey, a_pstAuth->szSign2Data, sizeof a_pstAuth->szSign2Data, &len) != 0
                ? -2
                : 0;
    ytun_wipe(net, sizeof net);
    if (r == 0) a_pstAuth->bSign2Len = (uint8_t)len;
    return r;
}

/* Undoes ywzapi_build_game_sig in the same order and stops at the first failure: -1 and -2 are
   opening and unpacking the first signature, -3 and -4 the second. a_pstSig1 may be filled
   although the result is not 0. */
int ywzapi_check_game_sig(YRADOZASIG* a_pstSig1, YWZSIGFORS2* a_pstSig2, void* a_pvUnused,
                          const YWZAUTHINFO* a_pstAuth, const char a_szKey[16]) {
    (void)a_pvUnused;
    if (!a_pstSig1 || !a_pstSig2 || !a_pstAuth || !a_szKey) return -1;
    char plain[128];
    int n = 0, r = 0;
    /* a length byte may say more than its field holds */
    if (a_pstAuth->bSignLen > sizeof a_pstAuth->szSignData ||
        tea_open(a_pstAuth->szSignData, a_pstAuth->bSignLen, a_szKey, plain, sizeof plain, &n) != 0)
        r = -1;
    else if (n <= 0 || unpack_record(ywzapi_find_meta("YRADozaSig"), a_pstSig1, sizeof *a_pstSig1, plain, n, 0, NULL) < 0)
        r = -2;
    else if (a_pstAuth->bSign2Len > sizeof a_pstAuth->szSign2Data ||
             tea_open(a_pstAuth->szSign2Data, a_pstAuth->bSign2Len, a_szKey, plain, sizeof plain, &n) != 0)
        r = -3;
    else if (n <= 0 || unpack_record(ywzapi_find_meta("YWZSigForS2"), a_pstSig2, sizeof *a_pstSig2, plain, n, 0, NULL) < 0)
        r = -4;
    /* The buffer held the opened first record, which includes the game key, so it is wiped on each
       path that used it. */
    ytun_wipe(plain, sizeof plain);
    return r;
}

/* Builds two layers: the inner record with the session key is sealed under a_szKey, and the outer
   one, which carries the sealed bytes with version, time and length, is packed into szSigInfo
   without encryption. */
int ywzapi_build_unified_sig(YWZUNIFIEDAUTHINFO* a_pstAuth, uint32_t a_dwUin, const char a_szKey[16],
                             const char a_szSessionKey[16], uint32_t a_dwClientIP) {
    if (!a_pstAuth || !a_szKey || !a_szSessionKey) return -1;
    YWZUNIFIEDENCRYSIG inner;
    memset(&inner, 0, sizeof inner);
    /* Read once, so that the inner and the outer record carry the same time. */
    uint32_t now = (uint32_t)time(NULL);
    inner.nVersion = 1;
    inner.dwUin = a_dwUin;
    inner.dwTime = now;
    inner.dwClientIP = a_dwClientIP;
    memcpy(inner.szSessionKey, a_szSessionKey, sizeof inner.szSessionKey);
    YWZUNIFIEDSIG sig;
    memset(&sig, 0, sizeof sig);
    char net[128];
    int n = 0, len = 0;
    int r = pack_record(ywzapi_find_meta("YWZUnifiedEncrySig"), &inner, sizeof inner, net, sizeof net, 0, &n);
    /* Sealing is skipped when packing failed; the wipes below run in both cases. */
    if (r == 0) r = tea_seal(net, n, a_szKey, sig.szEncryptSignData, sizeof sig.szEncryptSignData, &len);
    ytun_wipe(net, sizeof net);
    ytun_wipe(&inner, sizeof inner);
    if (r != 0) return -1;
    sig.nVersion = 1;
    sig.dwTime = now;
    sig.nEncryptSignLen = (int16_t)len;
    if (pack_record(ywzapi_find_meta("YWZUnifiedSig"), &sig, sizeof sig, (char*)a_pstAuth->szSigInfo,
                    sizeof a_pstAuth->szSigInfo, 0, &n) < 0)
        return -2;
    /* Set last, so a failed build leaves the old length and number in a_pstAuth. */
    a_pstAuth->bLen = (uint8_t)n;
    a_pstAuth->dwUin = a_dwUin;
    return 0;
}

/* Opens the outer record, then the sealed inner one, and returns only whether both could be read:
   -1 outer, -2 decryption, -3 inner record. The values inside are not compared with anything or
   handed back. */
int ywzapi_check_unified_sig(const YWZUNIFIEDAUTHINFO* a_pstAuth, const char a_szKey[16]) {
    if (!a_pstAuth || !a_szKey) return -1;
    YWZUNIFIEDSIG sig;
    if (a_pstAuth->bLen == 0 || unpack_record(ywzapi_find_meta("YWZUnifiedSig"), &sig, sizeof sig,
                                              (const char*)a_pstAuth->szSigInfo, a_pstAuth->bLen, 0, NULL) < 0)
        return -1;
    char plain[128];
    int n = 0, r = 0;
    YWZUNIFIEDENCRYSIG inner;
    if (tea_open(sig.szEncryptSignData, sig.nEncryptSignLen, a_szKey, plain, sizeof plain, &n) != 0)
        r = -2;
    else if (n <= 0 || unpack_record(ywzapi_find_meta("YWZUnifiedEncrySig"), &inner, sizeof inner, plain, n, 0, NULL) < 0)
        r = -3;
    ytun_wipe(plain, sizeof plain);
    /* The inner record contains the session key, so it does not outlive the check. */
    ytun_wipe(&inner, sizeof inner);
    return r;
}

/* ---- builders ---- */

int ywzapi_build_auth_msg(HWZCLT a_hWZClt, YPDUHEAD* a_pstHead, uint32_t a_dwUin, const char a_szGameKey[16],
                          int a_iAuthType, uint32_t a_dwClientIP, int a_iMethod, int a_iServiceID) {
    /* Makes a random session key, sets it as the handle's current key and also seals it into the
       signature under a_szGameKey. Codes: -2 key, -3 and -8 type out of range, -4 and -5 building
       and checking the game signatures, -6 and -7 the unified one. */
    if (!a_hWZClt) return -1;
    HWZCLT h = a_hWZClt;
    if (!a_pstHead || !a_szGameKey) {
        YWZAPI_FAIL(h, YWZAPI_ERR_BUILD_AUTH);
        return -1;
    }
    ywzapi_init_head(a_pstHead);
    a_pstHead->stBase.bCmd = YPDU_CMD_AUTH;
    YPDUEXTAUTHINFO* x = &a_pstHead->stExt.stAuthInfo;
    x->iEncMethod = a_iMethod;
    x->iServiceID = a_iServiceID;
    x->iAuthType = a_iAuthType;

    char key[16];
    ywzapi_random_key(key, sizeof key);
    /* From here on the handle works with the new method, even when a later step fails and no
       message is sent. */
    if (set_key(h, key, a_iMethod) != 0) {
        ytun_wipe(key, sizeof key);
        YWZAPI_FAIL(h, YWZAPI_ERR_BUILD_AUTH);
        return -2;
    }
    int r = 0;
    if (a_iAuthType <= YCONN_SEC_AUTH_NONE) {
        r = -3;
    } else if (a_iAuthType > YCONN_SEC_AUTH_WZUNIFIED) {
        r = -8;
    } else if (a_iAuthType == YCONN_SEC_AUTH_WZUNIFIED) {
        YWZUNIFIEDAUTHINFO* u = &x->stAuthData.stAuthWZUnified;
        /* Each signature is opened again with the same key right after it was built, so one that
           cannot be read back is not sent. */
        if (ywzapi_build_unified_sig(u, a_dwUin, a_szGameKey, key, a_dwClientIP) != 0)
            r = -6;
        else if (ywzapi_check_unified_sig(u, a_szGameKey) != 0)
            r = -7;
    } else {
        uint32_t now = (uint32_t)time(NULL);
        YRADOZASIG s1;
        YWZSIGFORS2 s2;
        memset(&s1, 0, sizeof s1);
        memset(&s2, 0, sizeof s2);
        /* The first record carries the random key, the second only number, time and address. */
        memcpy(s1.szGameKey, key, sizeof s1.szGameKey);
        s1.dwUin = a_dwUin;
        s1.dwTime = now;
        s1.dwClientIP = a_dwClientIP;
        s2.dwUin = a_dwUin;
        s2.dwTime = now;
        s2.dwCltIP = a_dwClientIP;
        /* Any type in this branch other than WZV1 uses the WZV2 member; both have the same
           structure. */
        YWZAUTHINFO* a = a_iAuthType == YCONN_SEC_AUTH_WZV1 ? &x->stAuthData.stAuthWZV1 : &x->stAuthData.stAuthWZV2;
        YRADOZASIG c1;
        YWZSIGFORS2 c2;
        if (ywzapi_build_game_sig(a, &s1, &s2, a_dwUin, a_szGameKey) != 0)
            r = -4;
        else if (ywzapi_check_game_sig(&c1, &c2, NULL, a, a_szGameKey) != 0)
            r = -5;
        /* Only the first record and its checked copy contain the key, so the second ones need no
           wipe. */
        ytun_wipe(&s1, sizeof s1);
        ytun_wipe(&c1, sizeof c1);
    }
    ytun_wipe(key, sizeof key);
    if (r != 0) YWZAPI_FAIL(h, YWZAPI_ERR_BUILD_AUTH);
    return r;
}

/* Unlike the AUTH builder this one uses a key the caller already has. The identity goes into the
   head encrypted under it, while the old position is also there in the clear. */
int ywzapi_build_relay_msg(HWZCLT a_hWZClt, YPDUHEAD* a_pstHead, uint32_t a_dwUin, int a_iOldPos,
                           const char a_szRelayKey[16], const char a_szIdent[16], int a_iRelayType,
                           int a_iMethod) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    HWZCLT h = a_hWZClt;
    if (!a_pstHead || !a_szRelayKey || !a_szIdent) { /* the head's identity cannot be formed */
        YWZAPI_FAIL(h, YWZAPI_ERR_USERIDENT_HTON);
        return -1;
    }
    struct YDRMeta* meta = ywzapi_find_meta("YWZUserIdent");
    if (!meta) {
        YWZAPI_FAIL(h, YWZAPI_ERR_INTERNAL);
        return -2;
    }
    ywzapi_init_head(a_pstHead);
    a_pstHead->stBase.bCmd = YPDU_CMD_RELAY;
    YPDUEXTRELAY* x = &a_pstHead->stExt.stRelay;
    x->iEncMethod = a_iMethod;
    x->iRelayType = a_iRelayType;
    x->iOldPos = a_iOldPos;
    /* Must precede the encryption below, which takes key and method from the handle. */
    if (set_key(h, a_szRelayKey, a_iMethod) != 0) {
        YWZAPI_FAIL(h, YWZAPI_ERR_ENCRYPT);
        return -3;
    }
    YWZUSERIDENT ui;
    ui.dwUin = a_dwUin;
    ui.iPos = a_iOldPos;
    memcpy(ui.szIdent, a_szIdent, sizeof ui.szIdent);
    char net[24];
    int n = 0;
    int r = pack_record(meta, &ui, sizeof ui, net, sizeof net, 0, &n);
    if (r < 0) {
        YWZAPI_FAIL_YDR(h, YWZAPI_ERR_USERIDENT_HTON, r);
        return -4;
    }
    char* out = (char*)x->szEncryptIdent;
    int olen = sizeof x->szEncryptIdent;
    /* Copying is asked for because with YCONN_SEC_NONE the output would otherwise point at net,
       which is wiped in the next line; this way the bytes land in the head. */
    r = encrypt_bytes(h, net, n, &out, &olen, 1);
    ytun_wipe(net, sizeof net);
    ytun_wipe(&ui, sizeof ui);
    if (r != 0) {
        YWZAPI_FAIL(h, YWZAPI_ERR_ENCRYPT);
        return -5;
    }
    /* olen was the field's room and is now the length actually written. */
    x->iLen = olen;
    return 0;
}

/* Sends back the string that ywzapi_extract_syninfo stored, so that call has to come first. It is
   encrypted with the handle's current key. */
int ywzapi_build_synack_msg(HWZCLT a_hWZClt, YPDUHEAD* a_pstHead) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    HWZCLT h = a_hWZClt;
    if (!a_pstHead) {
        YWZAPI_FAIL(h, YWZAPI_ERR_BUILD_SYNACK);
        return -1;
    }
    struct YDRMeta* meta = ywzapi_find_meta("YPDUSynInfo");
    if (!meta) {
        YWZAPI_FAIL(h, YWZAPI_ERR_INTERNAL);
        return -1;
    }
    /* The handshake passes the head of the SYN it has just received, so the old extension is
       cleared before the new one is written. */
    memset(a_pstHead, 0, sizeof *a_pstHead);
    ywzapi_init_head(a_pstHead);
    a_pstHead->stBase.bCmd = YPDU_CMD_SYNACK;
    YPDUSYNINFO syn;
    memcpy(syn.szRandStr, h->szSynInfo, sizeof syn.szRandStr);
    char net[128];
    int n = 0;
    int r = pack_record(meta, &syn, sizeof syn, net, sizeof net, YPDU_VERSION, &n);
    if (r < 0) {
        YWZAPI_FAIL_YDR(h, YWZAPI_ERR_BUILD_SYNACK, r);
        return -2;
    }
    YPDUEXTSYNACK* x = &a_pstHead->stExt.stSynAck;
    char* out = (char*)x->szEncryptSynInfo;
    int olen = sizeof x->szEncryptSynInfo;
    /* Copied, as in the relay builder, so that an unencrypted string is placed in the head and not
       left in the local buffer. */
    if (encrypt_bytes(h, net, n, &out, &olen, 1) != 0) {
        YWZAPI_FAIL(h, YWZAPI_ERR_BUILD_SYNACK);
        return -3;
    }
    x->bLen = (uint8_t)olen;
    return 0;
}

/* ---- whole exchanges ---- */

/* One whole PDU within the time-out, however many receives it takes:
 * 1; 0 none (error 8); below 0 the receive's failure. */
static int recv_one(HWZCLT h, YPDUHEAD* head, char* msg, int room, int timeout) {
    YNETDeadline d;
    /* The limit covers one PDU, not a whole exchange. */
    ynet_deadline_start(&d, timeout);  /* -1: without limit */
    for (;;) {
        /* Computed anew each round, so several short receives together stay within the limit. When
           nothing is left, one more attempt without waiting is made before giving up; a time-out
           of 0 thus polls once. */
        int left = ynet_deadline_left(&d);
        int len = room;
        int r = ywzapi_recv_msg(h, head, msg, &len, left);
        if (r != 0) return r;
        if (left == 0) break;
    }
    YWZAPI_FAIL(h, YWZAPI_ERR_RECV_TIMEOUT);
    return 0;
}

static uint32_t local_ipv4(HWZCLT h) {
    struct sockaddr_in a;
    int len = sizeof a;
    memset(&a, 0, sizeof a);
    if (h->iSock < 0 || getsockname((SOCKET)h->iSock, (struct sockaddr*)&a, &len) != 0 || a.sin_family != AF_INET)
        return 0;
    return ntohl(a.sin_addr.s_addr);
}

/* Sends AUTH, then serves incoming PDUs until CHGSKEY brings the session key, which ends the
   exchange with 0. SYN is answered and an identity is stored on the way; STOP or a failed step
   ends it below 0. Each PDU has the full time-out, so the whole may take longer. */
int ywzapi_handshake(HWZCLT a_hWZClt, uint32_t a_dwUin, const char a_szGameKey[16], int a_iAuthType,
                     int a_iTimeout, int a_iMethod, int a_iServiceID) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    HWZCLT h = a_hWZClt;
    YPDUHEAD head;
    YPDUHEAD* hd = &head;
    char msg[1024];
    /* each step that fails has set the error index that names its failure */
    int r = ywzapi_build_auth_msg(h, hd, a_dwUin, a_szGameKey, a_iAuthType, local_ipv4(h), a_iMethod, a_iServiceID);
    if (r != 0) return r;
    r = ywzapi_send_msg(h, hd, NULL, 0, a_iTimeout);
    while (r == 0) {
        r = recv_one(h, hd, msg, sizeof msg, a_iTimeout);
        if (r <= 0) {
            /* A time-out comes back as 0, which would read as success here, so it becomes -1. */
            r = r < 0 ? r : -1;
            break;
        }
        /* Within the switch 0 means wait for the next PDU, 1 finished and below 0 failed. The
           reset from the receive's 1 keeps ignored commands from ending the loop. */
        r = 0;
        switch (hd->stBase.bCmd) {
        case YPDU_CMD_SYN:
            if ((r = ywzapi_extract_syninfo(h, hd)) != 0) break;
            /* The received head is overwritten with the answer, which is possible because the
               string is in the handle by now. */
            if ((r = ywzapi_build_synack_msg(h, hd)) != 0) break;
            r = ywzapi_send_msg(h, hd, NULL, 0, a_iTimeout);
            break;
        case YPDU_CMD_IDENT: {
            YPDUIDENTINFO id;
            if ((r = ywzapi_extract_identinfo(h, hd, &id)) == 0) ywzapi_set_identinfo(h, id.iPos, (const char*)id.szIdent);
            break;
        }
        case YPDU_CMD_STOP:
            YWZAPI_FAIL(h, YWZAPI_ERR_RECV_STOP);
            r = -1;
            break;
        case YPDU_CMD_CHGSKEY: {
            char key[16];
            /* The key is decrypted under the one made for AUTH, and only then does set_key replace
               that one; the order cannot be turned round. */
            r = ywzapi_extract_Sessionkey(h, hd, key) == 0 ? 1 : -1;
            if (r == 1 && set_key(h, key, a_iMethod) != 0) { /* the session key cannot encrypt */
                YWZAPI_FAIL(h, YWZAPI_ERR_ENCRYPT);
                r = -1;
            }
            ytun_wipe(key, sizeof key);
            break;
        }
        /* Other commands are passed over and the loop waits for the next PDU. */
        default:
            break;
        }
        if (r == 1) {
            r = 0;
            break;
        }
    }
    return r;
}

/* One request and one reply: the first PDU to arrive must be an IDENT. Any other command fails in
   ywzapi_extract_identinfo, since there is no loop here that would pass over it. */
int ywzapi_relay(HWZCLT a_hWZClt, uint32_t a_dwUin, int a_iOldPos, const char a_szRelayKey[16],
                 const char a_szIdent[16], int a_iTimeout, int a_iRelayType, int a_iMethod) {
    YWZAPI_REQUIRE(a_hWZClt != NULL, -1);
    HWZCLT h = a_hWZClt;
    YPDUHEAD head;
    YPDUHEAD* hd = &head;
    char msg[1024];
    int r = ywzapi_build_relay_msg(h, hd, a_dwUin, a_iOldPos, a_szRelayKey, a_szIdent, a_iRelayType, a_iMethod);
    if (r == 0) r = ywzapi_send_msg(h, hd, NULL, 0, a_iTimeout);
    if (r == 0) {
        r = recv_one(h, hd, msg, sizeof msg, a_iTimeout);
        if (r > 0) {
            YPDUIDENTINFO id;
            r = ywzapi_extract_identinfo(h, hd, &id) == 0 ? 0 : -1;
            /* The identity stored in the handle changes only after the reply was decrypted and
               unpacked in full. */
            if (r == 0) ywzapi_set_identinfo(h, id.iPos, (const char*)id.szIdent);
        } else if (r == 0) {
            /* A time-out is turned into a failure, as 0 is this function's success; recv_one has
               already set the index. */
            r = -1;
        }
    }
    return r;
}
