// The leak report written when a DLL is unloaded with components alive, read from a
// child process as its debugger.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A child process loads a DLL, makes components and unloads it, while this program acts as its
// debugger and collects each string the child sends. RunAsDebugger pumps the debug events until
// the child exits and fills this record; UnloadLines then cuts out the strings sent between the
// child's two marker lines. The tests compare those lines with the expected report, or count the
// breakpoints hit. If the child never starts or hangs, exitCode keeps its initial value, which no
// test accepts.
struct ChildRun {
    DWORD exitCode = 0xFFFFFFFF;
    int breakpoints = 0;               // after the loader's first one
    std::vector<std::wstring> output;  // every debugger string, in order
};

// The event carries only an address in the child's memory, so the text must be copied out while
// the child is still stopped at the event. The buffer starts as zeros and is cut at the first one,
// which removes the terminator and anything that could not be read. Narrow text is widened byte by
// byte, enough for plain ASCII lines.
std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info)
{
    SIZE_T got = 0;
    if (info.fUnicode) {
        std::wstring text(info.nDebugStringLength, L'\0');
        ReadProcessMemory(process, info.lpDebugStringData, &text[0], info.nDebugStringLength * sizeof(wchar_t), &got);
        text.resize(wcsnlen(text.c_str(), text.size()));
        return text;
    }
    std::string text(info.nDebugStringLength, '\0');
    ReadProcessMemory(process, info.lpDebugStringData, &text[0], info.nDebugStringLength, &got);
    text.resize(strnlen(text.c_str(), text.size()));
    return std::wstring(text.begin(), text.end());
}

ChildRun RunAsDebugger(const std::wstring& arguments)
{
    ChildRun run;
    // CreateProcessW may modify the command line in place, so it needs a writable buffer of its
    // own.
    std::wstring command = L"component_leak_child.exe " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                        &startup, &child)) {
        ADD_FAILURE() << "CreateProcess failed: " << GetLastError();
        return run;
    }
    bool seenLoaderBreak = false;
    for (;;) {
        DEBUG_EVENT event;
        // The 20 seconds apply to each wait for an event, not to the whole run.
        if (!WaitForDebugEvent(&event, 20000)) {
            ADD_FAILURE() << "the child hangs";
            TerminateProcess(child.hProcess, 1);
            break;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT:
            run.output.push_back(ReadDebugString(child.hProcess, event.u.DebugString));
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
            // The debugger owns the file handles delivered with these two events. Left open, they
            // would pile up in the test process.
            if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT:
            // Other exceptions go back to the child's own handlers. A breakpoint is reported as
            // handled, so the child carries on behind it; the first one comes from the loader at
            // process start and is not counted.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            else if (seenLoaderBreak)
                ++run.breakpoints;
            else
                seenLoaderBreak = true;
            break;
        default:
            break;
        }
        bool exited = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
        if (exited) run.exitCode = event.u.ExitProcess.dwExitCode;
        // The child stays frozen until its event is continued. That holds for the exit event too,
        // so the loop continues it first and leaves afterwards.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        if (exited) break;
    }
    WaitForSingleObject(child.hProcess, 5000);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return run;
}

// The lines the DLL wrote while it was being unloaded.
std::vector<std::wstring> UnloadLines(const ChildRun& run)
{
    auto begin = std::find(run.output.begin(), run.output.end(), L"child: unloading\n");
    auto end = std::find(run.output.begin(), run.output.end(), L"child: unloaded\n");
    EXPECT_NE(begin, run.output.end()) << "no debugger strings seen";
    EXPECT_NE(end, run.output.end());
    // An empty result can mean a silent unload or missing markers. In the second case the checks
    // above have already failed the test, so callers may read empty as silent.
    if (begin == run.output.end() || end == run.output.end()) return {};
    return std::vector<std::wstring>(begin + 1, end);
}

const wchar_t kRuler[] = L"Calvio[Error]:=================================================================\n";

TEST(LeakReport, TwoLiveComponentsGiveFiveLines)
{
    ChildRun run = RunAsDebugger(L"component_leak_probe.dll 2 0");
    ASSERT_EQ(run.exitCode, 0u);
    std::vector<std::wstring> lines = UnloadLines(run);
    // Asserted, not just expected, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], kRuler);
    EXPECT_EQ(lines[1], L"Calvio[Error]:Found leak Calvio components. Count:2\n");
    unsigned pointers[2] = {};
    for (int i = 0; i < 2; ++i) {
        unsigned id = 0, creator = 0;
        ASSERT_EQ(swscanf(lines[2 + i].c_str(), L"Calvio[Error]:ComponentID:0x%08x CreatorID:0x%08x Pointer:0x%08x",
                          &id, &creator, &pointers[i]), 3) << i;
        // Scanning accepts looser text than the report must have. Printing the scanned values
        // again and comparing whole lines also fixes the zero padding, the width and the line end.
        wchar_t expected[128];
        swprintf(expected, 128, L"Calvio[Error]:ComponentID:0x%08x CreatorID:0x%08x Pointer:0x%08x\n", id, creator,
                 pointers[i]);
        EXPECT_EQ(lines[2 + i], expected);
        EXPECT_EQ(id, 7001u);
        EXPECT_EQ(creator, 361u);
    }
    // The order follows the address, not the order of creation; the strict comparison also rules
    // out one component listed twice.
    EXPECT_LT(pointers[0], pointers[1]) << "lower address first";
    EXPECT_EQ(lines[4], kRuler);
}

TEST(LeakReport, TheMemoryComponentIsListedOnceRequested)
{
    ChildRun run = RunAsDebugger(L"component_leak_probe.dll 0 1");
    ASSERT_EQ(run.exitCode, 0u);
    std::vector<std::wstring> lines = UnloadLines(run);
    // Two rulers, the count line and one entry make four; no probes were asked for.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], L"Calvio[Error]:Found leak Calvio components. Count:1\n");
    // The address differs from run to run, so only the text before it is compared. The creator
    // 0x169 is 361 in decimal.
    EXPECT_EQ(lines[2].rfind(L"Calvio[Error]:ComponentID:0x00000003 CreatorID:0x00000169 Pointer:0x", 0), 0u);
}

TEST(LeakReport, NothingAliveWritesNothing)
{
    // The child skips the creation step for a DLL without a ProbeCreate export, and then only
    // loads it, calls Invoke if it is exported, and unloads it.
    for (const wchar_t* arguments : {L"component_leak_probe.dll 0 0", L"Linkwright.dll 0 0"}) {
        ChildRun run = RunAsDebugger(arguments);
        ASSERT_EQ(run.exitCode, 0u) << arguments;
        EXPECT_TRUE(UnloadLines(run).empty()) << arguments;
    }
}

TEST(CallGuard, ADeadCallBreaksIntoAnAttachedDebuggerAndCarriesOn)
{
    ChildRun run = RunAsDebugger(L"component_leak_probe.dll 0 0 dead");
    // The child exits with 5 unless ProbeDeadCall returns 1, so 0 also proves that the body passed
    // to the dead component was still run.
    EXPECT_EQ(run.exitCode, 0u) << "the child must run to its end";
    // The component is released inside an outer call that finishes afterwards. Exactly one break
    // means that only the new call is reported, not the return from the outer one.
    EXPECT_EQ(run.breakpoints, 1);
    auto signal = std::find_if(run.output.begin(), run.output.end(), [](const std::wstring& line) {
        return line.rfind(L"Calvio[Error]: Call into a component that is no longer alive.", 0) == 0;
    });
    EXPECT_NE(signal, run.output.end());
}

}  // namespace
