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
#include <fstream>
#include <string>
#include <vector>

#include "../support/file_bytes.h"
#include "../support/temp_dir.h"

// a fresh folder of the shared kind, removed with its content, named in narrow text
class TestDir {
public:
    TestDir() {
        char narrow[MAX_PATH] = "";
        WideCharToMultiByte(CP_ACP, 0, dir_.Path().c_str(), -1, narrow, MAX_PATH, nullptr, nullptr);
        path_ = narrow;
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

private:
    TempDir dir_;
    std::string path_;
};

// writes content as the whole file
inline void WriteText(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary);
    f << content;
}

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
