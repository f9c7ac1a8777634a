/* ywzapi messages: the head codec, sequence numbers and random keys, the
 * current key and the body ciphers, sending and receiving PDUs, the
 * extraction of identity, session key and SYN challenge, the AUTH, RELAY and
 * SYNACK builders with their signatures, and the whole login and relay
 * exchanges.
 *
 * Every function but the head codec, the random key and the signature
 * builders works on a handle (ywzapi.h).  Every failure on a handle sets
 * its error index (YWZAPI_ERR_*), the one that names what failed where it
 * failed (a call that fails inside another keeps its own), and logs at
 * priority 300; a success leaves the index as it was.  Frames sent and
 * received log at 700.  Logs carry only a source location, never a key, identity,
 * signature or received byte.
 *
 * Encryption methods (YCONN_SEC_*): 2 salted TEA, 3 AES-CBC with the fixed
 * IV and marked tail, 4 salted AES, each under the 16-byte current key; 0 and
 * 1 carry bodies plain.  Any other method is refused: ywzapi_set_gamekey
 * answers -1 and every later encryption or decryption fails, so nothing is
 * sent in clear by mistake.
 *
 * Random keys and the first sequence number are drawn from the cipher
 * module's generator (ycipher_random_bytes). */
#ifndef LW_YCLTAPI_YWZAPI_MSG_H
#define LW_YCLTAPI_YWZAPI_MSG_H

#include <stdint.h>

#include "ycltapi/ypdu.h"
#include "ycltapi/ywzapi.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef LW_HWZCLT_DEFINED
#define LW_HWZCLT_DEFINED
typedef struct tagYWZCLT* HWZCLT;
#endif

/* Key of the unified signature that the game-login handler builds itself; it
 * is shared with the connection server.  16 characters; override at build
 * time with -DYWZAPI_UNIFIED_SIG_KEY="\"...\"". */
#ifndef YWZAPI_UNIFIED_SIG_KEY
#define YWZAPI_UNIFIED_SIG_KEY "Lw-UnifiedSig-K1"
#endif

/* The 56 characters random keys are drawn from (the server takes the key's
 * bytes as they come); a build-time setting like the key above. */
#ifndef YWZAPI_KEY_ALPHABET
#define YWZAPI_KEY_ALPHABET "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz2345678"
#endif

/* Host form of the signature records (packed, as the metalib lays them). */
#pragma pack(push, 1)
typedef struct {
    int8_t szGameKey[16];
    int8_t szSvcBitmap[12];
    int8_t szSvcBitmapExt[8];
    uint32_t dwValidateBitmap;
    uint32_t dwUin;
    uint32_t dwTime;
    uint32_t dwUinFlag;
    uint32_t dwClientIP;
} YRADOZASIG;
typedef struct {
    int8_t chType;
    uint32_t dwValidateBitmap;
    uint32_t dwUin;
    uint32_t dwTime;
    uint32_t dwCltIP;
} YWZSIGFORS2;
typedef struct {
    int16_t nVersion;
    uint32_t dwTime;
    int16_t nEncryptSignLen;
    uint8_t szEncryptSignData[128];
} YWZUNIFIEDSIG;
typedef struct {
    int32_t iRandom;
    int16_t nVersion;
    uint32_t dwUin;
    uint32_t dwTime;
    uint32_t dwSSOver;
    int32_t iAppID;
    int32_t iAppClientVer;
    uint32_t dwClientIP;
    uint8_t szSessionKey[16];
    int16_t nUnifiedSig2Len;
    uint8_t szUnifiedSig2[32];
    int16_t nCustomInfoLen;
    uint8_t szCustomInfoData[32];
} YWZUNIFIEDENCRYSIG;
#pragma pack(pop)
YPDU_STATIC_ASSERT(sizeof(YRADOZASIG) == 56, "YRADozaSig");
YPDU_STATIC_ASSERT(sizeof(YWZSIGFORS2) == 17, "YWZSigForS2");
YPDU_STATIC_ASSERT(sizeof(YWZUNIFIEDSIG) == 136, "YWZUnifiedSig");
YPDU_STATIC_ASSERT(sizeof(YWZUNIFIEDENCRYSIG) == 114, "YWZUnifiedEncrySig");

/* ---- head codec and utilities (no handle) ---- */

/* Magic 85, Version 14, everything else 0; returns a_pstHead */
YPDUHEAD* ywzapi_init_head(YPDUHEAD* a_pstHead);
/* packs at version 14; *a_piLen: in the room, out the packed length.
 * 0, or the negative data-representation code */
int ywzapi_encode(char* a_pszNet, int* a_piLen, const YPDUHEAD* a_pstHead);
/* the version comes from the data; *a_piUsed the bytes taken.  The magic,
 * a version of 10 to 14 and a HeadLen that matches the bytes unpacked are
 * required.  0, or the negative data-representation code */
int ywzapi_decode(const char* a_pszNet, int a_iLen, YPDUHEAD* a_pstHead, int* a_piUsed);
/* the next upstream sequence number: a random 0..32767 first, then +1 */
uint32_t ywzapi_next_sequence(HWZCLT a_hWZClt);
/* the next number will be a_dwSeq + 1 */
HWZCLT ywzapi_set_sequence(HWZCLT a_hWZClt, uint32_t a_dwSeq);
/* a_iN characters of YWZAPI_KEY_ALPHABET (no terminator); returns a_pszBuf */
char* ywzapi_random_key(char* a_pszBuf, int a_iN);

/* ---- keys and ciphers ---- */

/* records the method; 0 nothing more (0); 2 stores the key (0); 3 and 4 also
 * build the AES schedules (0); 1 answers -1 and bodies travel plain; any
 * other method answers -1 and refuses every later encryption; -1 is error 15 */
int ywzapi_set_gamekey(HWZCLT a_hWZClt, const char a_szKey[16], int a_iMethod);
/* 0; -1 when no key was ever set */
int ywzapi_get_gamekey(HWZCLT a_hWZClt, char a_szKey[16]);
/* *a_piOutLen: in the room, out the length.  Methods 0 and 1 pass the bytes
 * through: copied with a_iCopy, else *a_ppszOut = a_pszIn.  0; -1 failure
 * (15) */
int ywzapi_encrypt(HWZCLT a_hWZClt, const char* a_pszIn, int a_iLen, char** a_ppszOut, int* a_piOutLen,
                   int a_iCopy);
/* as ywzapi_encrypt; a_iPlain passes the bytes through whatever the method.
 * 0; -1 a copy larger than the room (17), or not decrypted (9) */
int ywzapi_decrypt(HWZCLT a_hWZClt, const char* a_pszIn, int a_iLen, char** a_ppszOut, int* a_piOutLen,
                   int a_iPlain, int a_iCopy);

/* ---- sending and receiving ---- */

/* a null head sends a game message (command 0).  0; -1 no handle; -2 head
 * not packed (6); -3 message not packed (7); -4 not encrypted (15); -5 not
 * sent whole (19, 20 or 21) */
int ywzapi_send_msg(HWZCLT a_hWZClt, const YPDUHEAD* a_pstHead, const char* a_pszMsg, int a_iMsgLen,
                    int a_iTimeout);
/* the same with raw body bytes; -3 when they do not fit (16) */
int ywzapi_send_raw_msg(HWZCLT a_hWZClt, const YPDUHEAD* a_pstHead, const char* a_pszBody, int a_iLen,
                        int a_iTimeout);

/* Frames held in the receive buffer.  A head with a wrong magic, a version
 * outside 10-14, a HeadLen outside 12..the largest packed head, a negative
 * BodyLen or an extension that does not fill HeadLen exactly is refused
 * (error 2) and the read position stays; a frame whose body fails is
 * stepped over so that it is never decoded again.
 * 1 one PDU taken; 0 none complete; -1 head refused (2); -2 body not
 * decrypted (9); -3 message not unpacked (5) */
int ywzapi_decode_msg(HWZCLT a_hWZClt, YPDUHEAD* a_pstHead, char* a_pszMsg, int* a_piMsgLen);
/* as decode, after one receive when nothing complete is held; also -1 no
 * handle or no length (5), -2 receive buffer full (3), -1 receive failed (1).
 * A missing head of the decode is -1 (2), a missing length -1 (5). */
int ywzapi_recv_msg(HWZCLT a_hWZClt, YPDUHEAD* a_pstHead, char* a_pszMsg, int* a_piMsgLen, int a_iTimeout);
/* 1; 0; -1 no head (2) or no length (17); -2 head refused (2); -3 body not
 * decrypted (9), or a body that passes through (PLAIN, or a method without
 * cipher) larger than the room or without a buffer (17) */
int ywzapi_decode_raw_msg(HWZCLT a_hWZClt, YPDUHEAD* a_pstHead, char* a_pszBody, int* a_piLen);
/* also -1 no handle or no length (17), -1 receive buffer full (3), -1
 * receive failed (1) */
int ywzapi_recv_raw_msg(HWZCLT a_hWZClt, YPDUHEAD* a_pstHead, char* a_pszBody, int* a_piLen, int a_iTimeout);

/* ---- extraction from received heads ---- */

/* 0; -1 not IDENT (10); -2 meta missing (18); -3 not decrypted (4); -4 not
 * unpacked (2) */
int ywzapi_extract_identinfo(HWZCLT a_hWZClt, const YPDUHEAD* a_pstHead, YPDUIDENTINFO* a_pstIdent);
/* 0; -1 not CHGSKEY (10); -2 not decrypted, or not exactly 16 bytes (4) */
int ywzapi_extract_Sessionkey(HWZCLT a_hWZClt, const YPDUHEAD* a_pstHead, char a_szKey[16]);
/* 0 and the handle's syn info set; -1 not SYN (10); -2 not decrypted (4);
 * -3 meta missing (18); -4 not unpacked (2) */
int ywzapi_extract_syninfo(HWZCLT a_hWZClt, const YPDUHEAD* a_pstHead);

/* ---- builders ---- */

/* AuthType 1 and 2: game signature; 3: unified signature; the random key
 * becomes the current key first.  Every failure is error 12.
 * 0; -1 a pointer missing; -2 the key did
 * not become current; -3 AuthType 0 (or negative); -8 AuthType above 3;
 * -4, -5 game signature not built or not read back; -6, -7 unified
 * signature not built or not read back */
int ywzapi_build_auth_msg(HWZCLT a_hWZClt, YPDUHEAD* a_pstHead, uint32_t a_dwUin, const char a_szGameKey[16],
                          int a_iAuthType, uint32_t a_dwClientIP, int a_iMethod, int a_iServiceID);
/* 0; -1 key, identity or head missing (11); -2 meta missing (18); -3 key not
 * set (15); -4 identity not packed (11); -5 not encrypted (15) */
int ywzapi_build_relay_msg(HWZCLT a_hWZClt, YPDUHEAD* a_pstHead, uint32_t a_dwUin, int a_iOldPos,
                           const char a_szRelayKey[16], const char a_szIdent[16], int a_iRelayType,
                           int a_iMethod);
/* 0; -1 no head (13) or meta missing (18); -2 not packed (13); -3 not
 * encrypted (13) */
int ywzapi_build_synack_msg(HWZCLT a_hWZClt, YPDUHEAD* a_pstHead);

/* 0; -1 first part not packed; -2 second part not packed */
int ywzapi_build_game_sig(YWZAUTHINFO* a_pstAuth, const YRADOZASIG* a_pstSig1, const YWZSIGFORS2* a_pstSig2,
                          uint32_t a_dwUin, const char a_szKey[16]);
/* 0; -1, -3 a part not decrypted; -2, -4 a part not unpacked */
int ywzapi_check_game_sig(YRADOZASIG* a_pstSig1, YWZSIGFORS2* a_pstSig2, void* a_pvUnused,
                          const YWZAUTHINFO* a_pstAuth, const char a_szKey[16]);
/* 0; -1 inner record not packed; -2 signature not packed */
int ywzapi_build_unified_sig(YWZUNIFIEDAUTHINFO* a_pstAuth, uint32_t a_dwUin, const char a_szKey[16],
                             const char a_szSessionKey[16], uint32_t a_dwClientIP);
/* 0; -1 signature not unpacked; -2 not decrypted; -3 inner record not
 * unpacked */
int ywzapi_check_unified_sig(const YWZUNIFIEDAUTHINFO* a_pstAuth, const char a_szKey[16]);

/* ---- whole exchanges ---- */

/* AUTH, then SYN/SYNACK, IDENT, QUEINFO until CHGSKEY or STOP (22).  The
 * client address in the signature is the socket's local IPv4 address.
 * a_iTimeout bounds the wait for each whole PDU, however many pieces it
 * arrives in (8 when none arrived).  0 logged in; a failure leaves the
 * index of the step that failed (12 building AUTH, 13 building SYNACK) */
int ywzapi_handshake(HWZCLT a_hWZClt, uint32_t a_dwUin, const char a_szGameKey[16], int a_iAuthType,
                     int a_iTimeout, int a_iMethod, int a_iServiceID);
/* RELAY, then one PDU that must be IDENT (else 10).  0 relayed */
int ywzapi_relay(HWZCLT a_hWZClt, uint32_t a_dwUin, int a_iOldPos, const char a_szRelayKey[16],
                 const char a_szIdent[16], int a_iTimeout, int a_iRelayType, int a_iMethod);

#ifdef __cplusplus
}
#endif

#endif
