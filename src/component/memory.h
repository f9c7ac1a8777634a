// The memory component (id 3): one process-wide allocator of tracked heap blocks.
#pragma once

#include "component/component.h"

struct IMemoryManager : IComponent {
    enum { COMPONENT_ID = 3 };
    // A block of size bytes recorded under creatorId, or null (size 0, heap exhausted).
    virtual void* Alloc(int creatorId, int size) = 0;
    // 1 for a recorded block (freed) or null; 0 for any other pointer (left alone).
    virtual int Free(void* memory) = 0;
};
