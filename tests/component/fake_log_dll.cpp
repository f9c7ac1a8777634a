// A stand-in for the host's "log.dll": CreateComponent hands out a logger that records
// every line (or null, built with FAKE_LOG_NULL), and the test reads the record back.
#include <windows.h>

#include <string>
#include <vector>

namespace {

struct Entry {
    int category;
    int level;
    std::wstring text;
};

std::vector<Entry> g_entries;
int g_createCalls;
int g_lastId;
int g_lastCreator;

// The host logging component as this module's callers see it: eight common slots, Write.
struct FakeLogger {
    virtual int GetComponentID() { return 0x2000010; }
    virtual int GetVersion() { return 1; }
    virtual int Release(int) { return 0; }
    virtual int GetAutoRelease() { return 0; }
    virtual int SetAutoRelease(int flag) { return flag; }
    virtual int Reserved1() { return 0; }
    virtual int Reserved2() { return 0; }
    virtual int Reserved3() { return 0; }
    virtual int Write(int category, int level, const wchar_t* text)
    {
        g_entries.push_back(Entry{category, level, text});
        return 1000 + static_cast<int>(g_entries.size());
    }
};
FakeLogger g_logger;

}  // namespace

extern "C" __declspec(dllexport) void* __cdecl CreateComponent(int id, int creator)
{
    ++g_createCalls;
    g_lastId = id;
    g_lastCreator = creator;
#ifdef FAKE_LOG_NULL
    return nullptr;
#else
    return &g_logger;
#endif
}

extern "C" __declspec(dllexport) int __cdecl FakeLogCreateCalls(int* id, int* creator)
{
    *id = g_lastId;
    *creator = g_lastCreator;
    return g_createCalls;
}

extern "C" __declspec(dllexport) int __cdecl FakeLogEntryCount() { return static_cast<int>(g_entries.size()); }

extern "C" __declspec(dllexport) const wchar_t* __cdecl FakeLogEntry(int index, int* category, int* level)
{
    const Entry& entry = g_entries.at(static_cast<size_t>(index));
    *category = entry.category;
    *level = entry.level;
    return entry.text.c_str();
}
