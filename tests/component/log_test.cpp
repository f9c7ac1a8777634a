// The log front end against a fake "log.dll". Each state of the front end (no logger,
// a logger, a null logger) needs a process of its own: this program runs the first
// itself and starts copies of itself beside the two fake DLLs for the others.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "component/log.h"

namespace {

// The log front end is tested in three processes, since each keeps the logger state it first
// reaches. The parent runs without a log.dll in its folder and starts copies of itself from two
// subfolders that hold the fakes. An environment variable tells each copy its mode, and tests
// meant for another mode skip themselves. Inside a copy, the helpers below read the recorded lines
// back through the fake DLL's own exports.
std::wstring Folder() { return GetExeDirectory(); }

// When the variable is not set the buffer stays empty, so the mode "" stands for the parent
// process.
bool InMode(const char* mode)
{
    char value[32] = "";
    GetEnvironmentVariableA("LW_FAKELOG_MODE", value, sizeof value);
    return strcmp(value, mode) == 0;
}

// Runs this program's copy in bin\<folder> with the given mode and test filter.
DWORD RunCopy(const std::wstring& folder, const char* mode, const std::wstring& filter)
{
    std::wstring exe = Folder() + L"\\" + folder + L"\\test_component_log.exe";
    // The quotes keep a program path with spaces together as one argument.
    std::wstring command = L"\"" + exe + L"\" --gtest_color=no --gtest_filter=" + filter;
    // The child inherits the parent's environment, so the mode is set just before the start and
    // removed right after. Left in place, it would make the parent's later tests skip.
    SetEnvironmentVariableA("LW_FAKELOG_MODE", mode);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    BOOL started = CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                  (Folder() + L"\\" + folder).c_str(), &startup, &child);
    SetEnvironmentVariableA("LW_FAKELOG_MODE", nullptr);
    // Any value but 0 fails the caller's check. A child still running after the 60 seconds does so
    // as well, because its exit code then reads as still active, which is not 0.
    if (!started) return 0xDEAD;
    WaitForSingleObject(child.hProcess, 60000);
    DWORD code = 0xDEAD;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return code;
}

template <class F>
F Fake(const char* name)
{
    // Looks the module up without loading it, so asking for the record cannot itself bring in
    // log.dll. The result is null as long as the DLL is not loaded.
    HMODULE fake = GetModuleHandleW(L"log.dll");
    return fake ? reinterpret_cast<F>(GetProcAddress(fake, name)) : nullptr;
}

struct Logged {
    int category, level;
    std::wstring text;
};

std::vector<Logged> Entries()
{
    auto count = Fake<int(__cdecl*)()>("FakeLogEntryCount");
    auto entry = Fake<const wchar_t*(__cdecl*)(int, int*, int*)>("FakeLogEntry");
    std::vector<Logged> entries;
    if (!count || !entry) return entries;
    for (int i = 0; i < count(); ++i) {
        Logged e;
        // Copies the text at once: the pointer leads into the fake's own list, which may move its
        // entries when more lines are logged.
        e.text = entry(i, &e.category, &e.level);
        entries.push_back(e);
    }
    return entries;
}

int CreateCalls(int* id = nullptr, int* creator = nullptr)
{
    // The export writes through both pointers without a check, so values the caller does not want
    // need somewhere to go. A result of -1 means that log.dll is not loaded, as opposed to 0
    // calls.
    int ignoredId, ignoredCreator;
    auto calls = Fake<int(__cdecl*)(int*, int*)>("FakeLogCreateCalls");
    return calls ? calls(id ? id : &ignoredId, creator ? creator : &ignoredCreator) : -1;
}

// The default argument is evaluated at each call and gives the calling thread. For a line logged
// by another thread, pass that thread's id.
std::wstring Prefix(DWORD thread = GetCurrentThreadId())
{
    return L"[P" + std::to_wstring(GetCurrentProcessId()) + L"][T" + std::to_wstring(thread) + L"]";
}

// ---- this process: no log.dll beside the program ------------------------------------------

TEST(LogFrontEnd, FakeLoggerStates)
{
    if (!InMode("")) GTEST_SKIP();
    // The mode must match the string the child's tests compare with. A mismatch would skip them
    // all, and a run of skipped tests also exits with 0.
    EXPECT_EQ(RunCopy(L"fakelog", "present", L"WithLogger.*"), 0u) << "see the child's output above";
    EXPECT_EQ(RunCopy(L"fakelog_null", "null", L"WithNullLogger.*"), 0u) << "see the child's output above";
}

TEST(LogFrontEnd, ALogDllOutsideTheProgramsFolderIsNeverLoaded)
{
    if (!InMode("")) GTEST_SKIP();
    // The current directory holds a log.dll; the program's folder does not.
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW((Folder() + L"\\fakelog").c_str()));
    // Two calls, so that both the first attempt and the state it leaves behind are covered;
    // without a logger each returns 0.
    EXPECT_EQ(LogError(L"first"), 0);
    EXPECT_EQ(LogError(L"second"), 0);
    SetCurrentDirectoryW(previous);
    EXPECT_EQ(GetModuleHandleW(L"log.dll"), nullptr);
}

// ---- child: the recording logger -----------------------------------------------------------

struct WithLogger : ::testing::Test {
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so these tests do nothing when the
        // parent runs the whole program.
        if (!InMode("present")) GTEST_SKIP();
    }
};

TEST_F(WithLogger, WrappersPassCategoryAndLevel)
{
    typedef int (*Wrapper)(const wchar_t*, ...);
    struct Case {
        Wrapper wrapper;
        int category, level;
    } cases[] = {
        {LogFatal, 0, 0},      {LogAlert, 0, 100},      {LogError, 0, 300},      {LogWarn, 0, 400},
        {LogNotice, 0, 500},   {LogDebug, 0, 700},      {LogTrace, 0, 800},      {LogFatalCat1, 1, 0},
        {LogAlertCat1, 1, 100}, {LogErrorCat1, 1, 300}, {LogWarnCat1, 1, 400},   {LogNoticeCat1, 1, 500},
        {LogDebugCat1, 1, 700}, {LogTraceCat1, 1, 800},
    };
    // Tests in the same process share the fake's record, so each one counts from the size it
    // finds.
    size_t first = Entries().size();
    // The fake returns 1000 plus its number of entries; a value above 1000 therefore comes from
    // the logger itself.
    for (const Case& c : cases) EXPECT_GT(c.wrapper(L"w%d", c.level), 1000);
    EXPECT_GT(ClassLogTrace(this, L"c%d", 800), 1000);
    EXPECT_GT(ClassLogError(nullptr, L"c%d", 300), 1000);
    EXPECT_GT(ClassLogNotice(this, L"c%d", 500), 1000);
    // The 14 wrappers and 3 class calls come first, making this the 18th new entry: 1000 + first +
    // 18, written as 1001 + first + 17.
    EXPECT_EQ(LogWrite(1, 123, L"free"), 1001 + int(first) + 17) << "the logger's result is passed back";
    std::vector<Logged> entries = Entries();
    ASSERT_EQ(entries.size(), first + 18);
    for (size_t i = 0; i < 14; ++i) {
        const Logged& e = entries[first + i];
        EXPECT_EQ(e.category, cases[i].category) << i;
        EXPECT_EQ(e.level, cases[i].level) << i;
        EXPECT_EQ(e.text, Prefix() + L"w" + std::to_wstring(cases[i].level) + L"\n") << i;
    }
    int classLevels[] = {800, 300, 500};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[first + 14 + i].category, 0);
        EXPECT_EQ(entries[first + 14 + i].level, classLevels[i]);
    }
    EXPECT_EQ(entries.back().level, 123);
}

TEST_F(WithLogger, LineShapes)
{
    size_t first = Entries().size();
    LogError(L"");
    LogError(L"100%% sure");
    // Format marks inside an argument are plain data and must come out unchanged; only those in
    // the format string itself are expanded.
    LogError(L"text %ls and %hs", L"with %d %n %s inside", "narrow");
    std::wstring long_text(2000, L'x');
    LogError(L"%ls", long_text.c_str());
    DWORD other = 0;
    // Joined before the record is read, as neither the fake's list nor the variable other is
    // guarded against use from two threads.
    std::thread([&] {
        other = GetCurrentThreadId();
        LogError(L"from another thread");
    }).join();
    std::vector<Logged> entries = Entries();
    ASSERT_EQ(entries.size(), first + 5);
    EXPECT_EQ(entries[first].text, Prefix() + L"\n");
    EXPECT_EQ(entries[first + 1].text, Prefix() + L"100% sure\n");
    EXPECT_EQ(entries[first + 2].text, Prefix() + L"text with %d %n %s inside and narrow\n");
    EXPECT_EQ(entries[first + 3].text.size(), 1023u);
    // A line is cut at 1023 characters with the prefix counted in. The expected text has no line
    // end, because the cut falls before it.
    EXPECT_EQ(entries[first + 3].text, (Prefix() + long_text).substr(0, 1023));
    EXPECT_EQ(entries[first + 4].text, Prefix(other) + L"from another thread\n");
}

TEST_F(WithLogger, TheLoggerIsAskedForOnce)
{
    for (int i = 0; i < 100; ++i) LogDebug(L"again");
    int id = 0, creator = 0;
    // The count covers the whole process, including lines logged by earlier tests, so it must be 1
    // whichever of them ran before.
    EXPECT_EQ(CreateCalls(&id, &creator), 1);
    EXPECT_EQ(id, 0x2000010);
    EXPECT_EQ(creator, 361);
}

// ---- child: CreateComponent gives null -----------------------------------------------------------

TEST(WithNullLogger, OneAttemptThenNothing)
{
    if (!InMode("null")) GTEST_SKIP();
    for (int i = 0; i < 1001; ++i) EXPECT_EQ(LogError(L"line %d", i), 0);
    // A null logger is remembered: the 1001 lines cause one call of CreateComponent, not one each.
    EXPECT_EQ(CreateCalls(), 1);
}

}  // namespace
