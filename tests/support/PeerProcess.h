// Internal: a real TLS peer (openssl s_server or s_client, a Python script) run as a child process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace r7test {

// Its standard output and error go to one pipe read on demand; its
// standard input stays open (the openssl tools end at its end of file)
// until CloseInput or the destructor, which kills a child still running.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& argv);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // Writes to its standard input (at most a pipe's buffer).
    void Input(const std::string& bytes);
    void CloseInput();
    // Polls until the output holds needle or the deadline passes.
    bool WaitForOutput(const std::string& needle, std::chrono::milliseconds deadline);
    // The exit code once it ends (-1 on a deadline or a death by signal).
    int Wait(std::chrono::milliseconds deadline);
    std::string Output();

private:
    void drain(int timeout_ms);
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::string out_;
};

// Whether a program of that name is on the path.
bool HaveProgram(const std::string& name);

}  // namespace r7test
