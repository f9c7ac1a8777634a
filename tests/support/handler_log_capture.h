// Shared by the handler tests: every line the log front end writes, kept under a lock
// (the link's network thread logs too) and, with LW_TEST_LOG set, shown.
// Install it with SetLogger (new CapturingLogger).
#pragma once

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "component/component.h"
#include "component/log.h"

namespace handlertest {

struct CapturingLogger : TComponent<ILogger> {
    CRITICAL_SECTION lock;
    std::vector<std::wstring> lines;
    bool show = getenv("LW_TEST_LOG") != nullptr;
    CapturingLogger() { InitializeCriticalSection(&lock); }
    int GetComponentID() override { return ILogger::COMPONENT_ID; }
    void Uninitialize() override {}
    int Write(int, int level, const wchar_t* text) override
    {
        EnterCriticalSection(&lock);
        lines.push_back(text);
        LeaveCriticalSection(&lock);
        if (show) fwprintf(stderr, L"%d %ls", level, text);
        return 1;
    }
    int CountContaining(const wchar_t* part)
    {
        EnterCriticalSection(&lock);
        int n = 0;
        for (const std::wstring& line : lines) n += line.find(part) != std::wstring::npos;
        LeaveCriticalSection(&lock);
        return n;
    }
    void Clear()
    {
        EnterCriticalSection(&lock);
        lines.clear();
        LeaveCriticalSection(&lock);
    }
};

}  // namespace handlertest
