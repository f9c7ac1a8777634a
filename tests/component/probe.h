// Test components and a capture of the debugger output, shared by the component tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "component/component.h"

namespace probe {

// Everything the probes did, in order ("uninit 1", "dtor 1", ...).
inline std::vector<std::string>& Events()
{
    // A local static of an inline function is one object for the whole program, so every file that
    // includes this header appends to the same log.
    static std::vector<std::string> events;
    return events;
}

// Lines written through DebugOutput while a capture is alive.
class DebugCapture {
public:
    // The lines are static and a new capture empties them. LiveRecords opens its own capture, so
    // calling IsRecorded while a test holds one wipes the lines gathered so far.
    DebugCapture() { m_previous = SetDebugOutputHook(&DebugCapture::Hook); Lines().clear(); }
    // Puts back the hook found at construction, so nested captures have to end in reverse order.
    ~DebugCapture() { SetDebugOutputHook(m_previous); }
    static std::vector<std::wstring>& Lines()
    {
        static std::vector<std::wstring> lines;
        return lines;
    }

private:
    static void Hook(const wchar_t* text) { Lines().push_back(text); }
    DebugOutputHook m_previous;
};

struct IProbe : IComponent {
    enum { COMPONENT_ID = 7001 };
    // A guarded operation that runs body inside the call.
    virtual int Run(const std::function<void()>* body) = 0;
};

class CProbe : public TComponent<IProbe> {
public:
    explicit CProbe(int tag) : m_tag(tag) {}
    ~CProbe() override { Events().push_back("dtor " + std::to_string(m_tag)); }
    int GetComponentID() override { return COMPONENT_ID; }
    int Run(const std::function<void()>* body) override
    {
        // Must come before the body: a Release made inside the body is then deferred until this
        // guard leaves.
        COMPONENT_CALL_GUARD();
        if (body) (*body)();
        return 0;
    }
    void Uninitialize() override
    {
        // Logged before the hook runs, so whatever the hook releases appears after this entry.
        Events().push_back("uninit " + std::to_string(m_tag));
        if (onUninitialize) onUninitialize();
    }
    using TComponentCache::m_cached;
    std::function<void()> onUninitialize;
    int m_tag;
};

inline int& NextTag()
{
    static int tag = 0;
    return tag;
}

// Tags count up from 1 and are not reused, which ties each logged event to one probe.
inline IComponent* CreateProbe() { return new CProbe(++NextTag()); }

inline void RegisterProbe()
{
    // Both the fixture and NewProbe call this, and the flag keeps it to one registration per
    // process.
    static bool done = false;
    if (!done) RegisterComponentCreator(IProbe::COMPONENT_ID, &CreateProbe);
    done = true;
}

inline CProbe* NewProbe()
{
    RegisterProbe();
    return static_cast<CProbe*>(ComponentCast<IProbe>(CreateComponentById(IProbe::COMPONENT_ID, CALVIO_CREATOR_ID)));
}

// The body is a parameter and outlives the Run call, so passing its address is enough.
inline int RunIn(IProbe* probe, std::function<void()> body) { return probe->Run(&body); }

// Records of the live-component map, read back from the leak report.
inline std::vector<std::wstring> LiveRecords()
{
    // The map is read through its report; keeping only lines with a ComponentID drops the rulers
    // and the count.
    DebugCapture capture;
    DumpLeakedComponents();
    std::vector<std::wstring> records;
    for (const std::wstring& line : DebugCapture::Lines())
        if (line.find(L"ComponentID:") != std::wstring::npos) records.push_back(line);
    return records;
}

// Ids print as eight hex digits: 7001 becomes 0x00001b59 and creator 361 becomes 0x00000169.
inline std::wstring RecordOf(int id, int creatorId, const void* pointer)
{
    wchar_t line[128];
    swprintf(line, 128, L"Calvio[Error]:ComponentID:0x%08x CreatorID:0x%08x Pointer:0x%08x\n", id, creatorId,
             static_cast<unsigned>(reinterpret_cast<UINT_PTR>(pointer)));
    return line;
}

// Uses the pointer only as a number, so a test may ask about an object that is already deleted.
inline bool IsRecorded(const void* pointer)
{
    wchar_t needle[32];
    swprintf(needle, 32, L"Pointer:0x%08x\n", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(pointer)));
    for (const std::wstring& line : LiveRecords())
        if (line.find(needle) != std::wstring::npos) return true;
    return false;
}

}  // namespace probe
