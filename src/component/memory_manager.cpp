// The memory component: tracked heap blocks, listed at shutdown when never given back.
#include <stdlib.h>

#include <new>

#include <map>

#include "component/log.h"
#include "component/memory.h"

namespace {

struct BlockRecord {
    int creatorId;
    void* block;
    int size;
};

class CMemoryManager : public TComponent<IMemoryManager> {
public:
    CMemoryManager() { m_singleton = 1; }
    ~CMemoryManager() override;

    int GetComponentID() override { return COMPONENT_ID; }

    // Neither operation takes a call guard: both may be called from any thread.
    void* Alloc(int creatorId, int size) override
    {
        if (size == 0) return nullptr;
        void* block = size > 0 ? malloc(static_cast<size_t>(size)) : nullptr;
        if (!block) {
            LogError(L"Memory alloc fail!");
            return nullptr;
        }
        CAutoLock hold(m_lock);
        m_blocks[block] = BlockRecord{creatorId, block, size};
        return block;
    }

    int Free(void* memory) override
    {
        CAutoLock hold(m_lock);
        if (!memory) return 1;
        auto found = m_blocks.find(memory);
        if (found == m_blocks.end()) {
            LogError(L"Try to free memory not alloced by me. pMemory=0x%p", memory);
            return 0;
        }
        m_blocks.erase(found);
        free(memory);
        return 1;
    }

    // Runs only under Release (1). The lock lives on until the object is deleted.
    void Uninitialize() override
    {
        CAutoLock hold(m_lock);
        if (m_blocks.empty()) return;
        LogError(L"Detect memory leak, block count = %d", static_cast<int>(m_blocks.size()));
        for (const auto& entry : m_blocks)
            LogError(L"Creator:0x%08x Size:%d Location:0x%08x", entry.second.creatorId, entry.second.size,
                     static_cast<unsigned>(reinterpret_cast<UINT_PTR>(entry.second.block)));
    }

private:
    std::map<void*, BlockRecord> m_blocks;  // the blocks themselves are not freed here
    CLock m_lock;
};

CMemoryManager* g_instance;

CMemoryManager::~CMemoryManager()
{
    // A later request makes a fresh instance rather than handing out this one.
    if (g_instance == this) g_instance = nullptr;
}

IComponent* CreateMemoryManager()
{
    if (!g_instance) g_instance = new (std::nothrow) CMemoryManager;
    return g_instance;
}

}  // namespace

LW_REGISTER_COMPONENT(CMemoryManager, IMemoryManager::COMPONENT_ID, CreateMemoryManager);
