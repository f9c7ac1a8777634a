// The places where the link and the game handler can fail for lack of memory, and the
// one allocation road they all take. Tests that link the handler statically install a
// hook to fail any one of them; the product installs none, so every call is a plain
// malloc or calloc.
#pragma once

#include <windows.h>
#include <stddef.h>
#include <stdlib.h>

enum LinkFaultSite {
    // the link
    LINK_FAULT_CREATE = 1,     // the link itself
    LINK_FAULT_RING,           // the record ring, at Connect
    LINK_FAULT_THREAD_ARG,     // the network thread's argument block
    LINK_FAULT_THREAD_START,   // starting the network thread itself
    LINK_FAULT_RECV_HEAD,      // the network thread's receive buffers
    LINK_FAULT_RECV_BODY,
    LINK_FAULT_DELIVERY_HEAD,  // one record's delivery to the owner
    LINK_FAULT_DELIVERY_BODY,
    LINK_FAULT_OVERFLOW_COPY,  // a record waiting behind a full ring
    LINK_FAULT_QOS_WORKER,     // the QoS client's worker
    LINK_FAULT_QOS_REPORT,     // the final report's QoS record
    // the game handler
    GSL_FAULT_CREATE,          // the handler itself
    GSL_FAULT_AUTH_HEAD,       // the AUTH head
    GSL_FAULT_AUTH_BUFFER,     // its packed bytes
    GSL_FAULT_AUTH_PACK,       // packing the AUTH head (room for 1 byte only)
    GSL_FAULT_RELAY_HEAD,
    GSL_FAULT_SYNACK_COPY,
    GSL_FAULT_ZEV_PLAIN,       // decrypting a ZEV reply
    GSL_FAULT_ZEV_QUERY,       // unpacking a ZEV query reply
    GSL_FAULT_ZEV_VERIFY,      // sealing a verification request
    LINK_FAULT_SITES
};

// Asked before each allocation (any thread): true fails it. Returns the previous hook.
typedef bool (*LinkFaultHook)(int site);
LinkFaultHook SetLinkFaultHook(LinkFaultHook hook);

// True when the installed hook fails this site (never without a hook).
bool LinkFaultAt(int site);
void* LinkMalloc(int site, size_t bytes);
void* LinkCalloc(int site, size_t count, size_t size);

// A zeroed block from LinkCalloc, wiped and freed when it goes out of scope; test it
// before use (null when the allocation failed).
class CLinkBlock {
public:
    CLinkBlock(int site, size_t bytes) : m_data(LinkCalloc(site, 1, bytes)), m_size(bytes) {}
    ~CLinkBlock()
    {
        if (!m_data) return;
        SecureZeroMemory(m_data, m_size);
        free(m_data);
    }
    CLinkBlock(const CLinkBlock&) = delete;
    CLinkBlock& operator=(const CLinkBlock&) = delete;
    template <class T>
    T* As() const
    {
        return static_cast<T*>(m_data);
    }
    explicit operator bool() const { return m_data != nullptr; }

private:
    void* m_data;
    size_t m_size;
};
