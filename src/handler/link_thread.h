// The link's network thread and the client-API calls behind the link (private to the
// handler module).
#pragma once

#include "handler/linkwright.h"

// Starts the network thread of one connection attempt; its handle, or null.
HANDLE StartLinkThread(CYdrLinkwright* link, HWND window, const wchar_t* host, unsigned short port,
                       const ProxyInfo& proxy, unsigned* threadId);

// Frees a connection handle (the caller holds the link lock).
void LinkFreeApiHandle(CYdrLinkwright* link, tagYWZCLT*& handle);
// One game message (command 0) with a 100 ms time-out: packed with the send meta, or
// the bytes as they are. 0 when sent.
int LinkSendGameMessage(CYdrLinkwright* link, tagYWZCLT* handle, int packWithMeta, const char* buffer, int length);
int LinkApiErrorIndex(tagYWZCLT* handle);
int LinkGetGameKey(tagYWZCLT* handle, char* key);
// The QoS client of a link: opened by the network thread after login (once), used by
// the final report, destroyed by Uninitialize.
void LinkOpenQos(CYdrLinkwright* link);
void LinkSendQosReport(CYdrLinkwright* link, char (*texts)[150]);
void LinkCloseQos(CYdrLinkwright* link);

// The 64-bit traffic counters: one thread adds while the other reads, so both go
// through locked 8-byte operations (plain ones tear on this 32-bit target).
inline void LinkCountAdd(uint64_t& counter, uint64_t amount) { __sync_fetch_and_add(&counter, amount); }
inline uint64_t LinkCountRead(uint64_t& counter) { return __sync_val_compare_and_swap(&counter, 0, 0); }

// The three windows (5, 10 and 30 s) of one direction at time `now`.
void LinkUpdateWindows(StatWindow* windows, time_t now);
