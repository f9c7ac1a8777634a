/*
 * Holds one process-wide hook and asks it before each allocation, turning a yes into null.
 */
#include "handler/link_faults.h"

#include <windows.h>
#include <stdlib.h>

namespace {
LinkFaultHook volatile g_hook = nullptr;
}

LinkFaultHook SetLinkFaultHook(LinkFaultHook hook)
{
    return reinterpret_cast<LinkFaultHook>(
        InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&g_hook), reinterpret_cast<void*>(hook)));
}

bool LinkFaultAt(int site)
{
    // Read once, so that the test and the call use the same pointer if another thread swaps the
    // hook.
    LinkFaultHook hook = g_hook;
    return hook && hook(site);
}

void* LinkMalloc(int site, size_t bytes) { return LinkFaultAt(site) ? nullptr : malloc(bytes); }

void* LinkCalloc(int site, size_t count, size_t size) { return LinkFaultAt(site) ? nullptr : calloc(count, size); }
