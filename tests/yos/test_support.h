// Helpers of the OS layer's tests: a fresh temporary folder, and two-process
// tests in which the test program starts a copy of itself with a role.
//
// A program using this defines its roles with YOS_CHILD_ROLES and its own
// main: `--role NAME ARGS...` runs the role and exits with its result,
// anything else runs the tests.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// a folder of its own under the temporary folder, removed with its content
class TempDir {
public:
    TempDir() {
        char base[MAX_PATH];
        GetTempPathA(sizeof base, base);
        static int serial = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::string(base) + "yos_" + (info ? info->name() : "test") + "_" +
                std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++serial);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

// a copy of this program running one role; waits for it and closes it when destroyed
class SelfChild {
public:
    explicit SelfChild(const std::vector<std::string>& args) {
        char exe[MAX_PATH];
        GetModuleFileNameA(nullptr, exe, sizeof exe);
        std::string line = std::string("\"") + exe + "\" --role";
        for (const auto& a : args)
            line += " \"" + a + "\"";
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        if (!CreateProcessA(exe, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_))
            ADD_FAILURE() << "cannot start " << line << ": " << GetLastError();
    }
    SelfChild(const SelfChild&) = delete;
    SelfChild& operator=(const SelfChild&) = delete;
    ~SelfChild() {
        if (!pi_.hProcess)
            return;
        if (WaitForSingleObject(pi_.hProcess, 60000) != WAIT_OBJECT_0)
            TerminateProcess(pi_.hProcess, 0xDEAD);
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
    }
    bool started() const { return pi_.hProcess != nullptr; }
    HANDLE process() const { return pi_.hProcess; }
    DWORD pid() const { return pi_.dwProcessId; }
    // true while the child still runs after waiting ms
    bool running_after(DWORD ms) const {
        return started() && WaitForSingleObject(pi_.hProcess, ms) == WAIT_TIMEOUT;
    }
    // the exit code (waiting generously), or 0xDEAD
    DWORD wait() const {
        DWORD code = 0xDEAD;
        if (started() && WaitForSingleObject(pi_.hProcess, 60000) == WAIT_OBJECT_0)
            GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION pi_ = {};
};

inline DWORD RunSelf(const std::vector<std::string>& args) { return SelfChild(args).wait(); }

struct SelfRole {
    const char* name;
    int (*run)(int argc, char** argv); // argv[0] is the first argument after the name
};

// main for a program with roles
inline int SelfMain(int argc, char** argv, const SelfRole* roles, size_t count) {
    if (argc >= 3 && strcmp(argv[1], "--role") == 0) {
        for (size_t i = 0; i < count; i++)
            if (strcmp(roles[i].name, argv[2]) == 0)
                return roles[i].run(argc - 3, argv + 3);
        return 0xBAD;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
