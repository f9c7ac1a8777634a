// Starts the test QoS server (qossvr.exe, beside the test programs) as a
// child process and reads its port; the server ends when this object closes
// its standard input (or at the latest when the object is destroyed).
#pragma once
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

class QosServerProcess {
public:
    // args: the server's options, e.g. "--drop 2 --reply badmagic"
    bool Start(const std::string& args) {
        char name[64];
        snprintf(name, sizeof name, "qossvr_%lu_%d.log", GetCurrentProcessId(), ++Counter());
        out_ = name;
        DeleteFileA(out_.c_str());
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        HANDLE outRead, outWrite, inRead, inWrite;
        if (!CreatePipe(&outRead, &outWrite, &sa, 0)) return false;
        if (!CreatePipe(&inRead, &inWrite, &sa, 0)) return false;
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inRead;
        si.hStdOutput = outWrite;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::string cmd = "qossvr.exe --out " + out_ + " " + args;
        std::vector<char> line(cmd.begin(), cmd.end());
        line.push_back('\0');
        BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi_);
        CloseHandle(outWrite);
        CloseHandle(inRead);
        stdin_ = inWrite;
        stdout_ = outRead;
        if (!ok) return false;
        std::string first;
        char c;
        DWORD n;
        while (ReadFile(stdout_, &c, 1, &n, nullptr) && n == 1 && c != '\n') first += c;
        return sscanf(first.c_str(), "port %d", &port_) == 1;
    }

    int Port() const { return port_; }

    // the hex of every report received so far, in order
    std::vector<std::string> Reports() const {
        std::vector<std::string> r;
        std::ifstream f(out_);
        std::string w, hex;
        while (f >> w >> hex)
            if (w == "report") r.push_back(hex);
        return r;
    }

    void Stop() {
        if (stdin_) CloseHandle(stdin_);
        stdin_ = nullptr;
        if (pi_.hProcess) {
            if (WaitForSingleObject(pi_.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 1);
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
            pi_ = {};
        }
        if (stdout_) CloseHandle(stdout_);
        stdout_ = nullptr;
        DeleteFileA(out_.c_str());
    }

    ~QosServerProcess() { Stop(); }

private:
    static int& Counter() {
        static int n = 0;
        return n;
    }
    PROCESS_INFORMATION pi_ = {};
    HANDLE stdin_ = nullptr, stdout_ = nullptr;
    int port_ = 0;
    std::string out_;
};
