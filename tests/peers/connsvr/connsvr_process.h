// Starts a test peer program (connsvr.exe unless another is named; it lies
// beside the test programs) with arguments, reads the port it prints and
// collects its later lines.  The process is ended and
// its handles closed when the object goes.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace connsvr {

// Two threads share this object: a reader thread turns the child's piped output into lines_, and
// callers take lines from there through wait_for. The constructor blocks until the port line
// arrives or 10 seconds pass, and port() stays 0 if none came. The destructor must let the child
// end first, then join the reader, then close the pipe.
class Process {
  public:
    explicit Process(const std::string& args, const std::string& program = "connsvr.exe") {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE wr = nullptr;
        if (!CreatePipe(&read_, &wr, &sa, 0)) return;
        SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = wr;
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        std::string cmd = program + " " + args;
        // CreateProcessA takes a writable, NUL-terminated buffer, hence the copy.
        std::vector<char> line(cmd.begin(), cmd.end());
        line.push_back('\0');
        if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi_)) {
            reader_ = std::thread([this] { read_lines(); });
        }
        // The child has its own copy of the write end. While this one stayed open, ReadFile would
        // never report the end and the join in the destructor would hang.
        CloseHandle(wr);
        std::string first = wait_for("port ", 10000);
        if (!first.empty()) port_ = std::stoi(first.substr(5));
    }
    ~Process() {
        if (pi_.hProcess) {
            if (WaitForSingleObject(pi_.hProcess, 2000) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 1);
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
        }
        if (reader_.joinable()) reader_.join();
        if (read_) CloseHandle(read_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // The first line from `from` on that begins with prefix, within ms; ""
    // when none came.  Lines before it are passed over.
    std::string wait_for(const std::string& prefix, int ms) {
        std::unique_lock<std::mutex> lock(mu_);
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // next_ moves past skipped and returned lines for good: with "request ab", "sent 9"
            // stored, waiting for "sent " leaves nothing for a later wait for "request ".
            for (; next_ < lines_.size(); ++next_)
                if (lines_[next_].compare(0, prefix.size(), prefix) == 0) return lines_[next_++];
            // The deadline is fixed, so unrelated lines do not extend it. A line may be stored
            // just as the wait times out, hence the second scan.
            if (ended_ || cv_.wait_until(lock, until) == std::cv_status::timeout) {
                for (; next_ < lines_.size(); ++next_)
                    if (lines_[next_].compare(0, prefix.size(), prefix) == 0) return lines_[next_++];
                return "";
            }
        }
    }
    // A copy of everything so far, including lines wait_for has passed; next_ stays put.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mu_);
        return lines_;
    }

  private:
    void read_lines() {
        // Holds a partial line between reads: "po" then "rt 80\r\n" gives "port 80".
        std::string pending;
        char buf[512];
        DWORD n = 0;
        while (ReadFile(read_, buf, sizeof buf, &n, nullptr) && n > 0) {
            pending.append(buf, n);
            size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::string l = pending.substr(0, nl);
                if (!l.empty() && l.back() == '\r') l.pop_back();
                pending.erase(0, nl + 1);
                std::lock_guard<std::mutex> lock(mu_);
                lines_.push_back(l);
                cv_.notify_all();
            }
        }
        std::lock_guard<std::mutex> lock(mu_);
        ended_ = true;
        cv_.notify_all();
    }

    PROCESS_INFORMATION pi_{};
    HANDLE read_ = nullptr;
    std::thread reader_;
    // Guards lines_, next_ and ended_.
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    size_t next_ = 0;
    bool ended_ = false;
    int port_ = 0;
};

}  // namespace connsvr
