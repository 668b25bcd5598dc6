/*
 * Runs a child program over two pipes: one feeds its standard input, the other gathers its output
 * and errors into out_. No thread reads in the background; drain moves at most one buffer per
 * call, and WaitForOutput, Wait and Output call it as they need. An out_fd_ of -1 means there is
 * no output left to read, and a pid_ of -1 means there is no child to kill or reap.
 */
#include "PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace r7test {

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
    int in_pipe[2];
    int out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return;
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // dup2 copies do not carry close-on-exec, so these three outlive execvp while the original
        // pipe ends close.
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(out_pipe[1], STDERR_FILENO);
        execvp(args[0], args.data());
        _exit(127);
    }
    // While the parent held its own copy of the output's write end, the read end would never
    // report end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
}

PeerProcess::~PeerProcess() {
    CloseInput();
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
}

void PeerProcess::Input(const std::string& bytes) {
    if (in_fd_ >= 0) (void)!write(in_fd_, bytes.data(), bytes.size());
}

void PeerProcess::CloseInput() {
    if (in_fd_ >= 0) close(in_fd_);
    in_fd_ = -1;
}

void PeerProcess::drain(int timeout_ms) {
    if (out_fd_ < 0) return;
    pollfd fd{out_fd_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return;
    char buffer[4096];
    const ssize_t n = read(out_fd_, buffer, sizeof buffer);
    if (n > 0) {
        out_.append(buffer, static_cast<size_t>(n));
    } else {
        close(out_fd_);
        out_fd_ = -1;
    }
}

bool PeerProcess::WaitForOutput(const std::string& needle, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (out_.find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end || out_fd_ < 0) return false;
        drain(50);
    }
    return true;
}

int PeerProcess::Wait(std::chrono::milliseconds deadline) {
    // Reading to the end of the output first keeps a talkative child from blocking on a full pipe
    // and so never exiting.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (out_fd_ >= 0 && std::chrono::steady_clock::now() < end) drain(50);
    for (;;) {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is reaped and its id may be reused, so the destructor must not signal it.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string PeerProcess::Output() {
    drain(0);
    return out_;
}

bool HaveProgram(const std::string& name) {
    return std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace r7test
