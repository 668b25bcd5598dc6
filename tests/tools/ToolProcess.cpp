/*
 * Starts a child with its three standard streams on pipes, collects what it writes and reaps it.
 * Nothing reads in a thread of its own: output moves into out_ and err_ only when a caller waits
 * or asks for it, through drain. A descriptor of -1 marks a stream that has ended, and a pid_ of
 * -1 a child that never started or is already reaped. RunTool joins these steps into one bounded
 * run.
 */
#include "ToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace r7test {

std::string ToolPath() {
    const char* dir = std::getenv("R7NET_TEST_BINARY_DIR");
    return dir != nullptr ? std::string(dir) + "/tools/r7net" : std::string();
}

ToolProcess::ToolProcess(const std::vector<std::string>& args, const ToolInput& input,
                         const std::string& program) {
    int out_pipe[2];
    int err_pipe[2];
    int in_pipe[2];
    // Close-on-exec keeps these ends out of other children, where a stray write end would hold
    // back end of file. The copies dup2 makes in the child lack the flag and survive the exec.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return;
    }
    if (pipe2(in_pipe, O_CLOEXEC) != 0) {
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        return;
    }
    const std::string path = program.empty() ? ToolPath() : program;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Built before the fork: the child only execs. A setting given here
    // replaces an inherited one of the same name.
    std::vector<char*> envp;
    // Names are compared up to and including the '=', so "A=1" replaces "A=0" but leaves "AB=0"
    // alone.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string inherited(*entry);
        bool replaced = false;
        for (const std::string& setting : input.environment)
            replaced = replaced ||
                       inherited.compare(0, setting.find('=') + 1, setting, 0, setting.find('=') + 1) == 0;
        if (!replaced) envp.push_back(*entry);
    }
    for (const std::string& setting : input.environment) envp.push_back(const_cast<char*>(setting.c_str()));
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        execve(path.c_str(), argv.data(), envp.data());
        // Reached only if execve fails; Wait then reports 127. _exit skips the exit handlers and
        // stdio buffers copied from the parent.
        _exit(127);
    }
    close(in_pipe[0]);
    // Within one pipe buffer, so the write cannot wait for the child.
    if (pid_ > 0 && !input.standard_input.empty())
        (void)!write(in_pipe[1], input.standard_input.data(), input.standard_input.size());
    close(in_pipe[1]);
    // While the parent held a write end, drain would never see end of file and Wait would run to
    // its deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

ToolProcess::~ToolProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

// Takes at most 4096 bytes from each stream per call, so one call need not empty a pipe. poll
// ignores negative descriptors, so an ended stream can stay in the array.
void ToolProcess::drain(int timeout_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) <= 0) return;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
        } else {
            close(fds[i].fd);
            (i == 0 ? out_fd_ : err_fd_) = -1;
        }
    }
}

// Searches everything collected so far, so text that arrived earlier also matches. It gives up
// early once both streams have ended.
bool ToolProcess::WaitForOutput(const std::string& needle, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (out_.find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end || (out_fd_ < 0 && err_fd_ < 0)) return false;
        drain(50);
    }
    return true;
}

void ToolProcess::Signal(int signal_number) {
    if (pid_ > 0) kill(pid_, signal_number);
}

// Drains before reaping, since a child blocked on a full pipe could not exit. On a deadline pid_
// stays set, leaving the child for the destructor to kill.
int ToolProcess::Wait(std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        if (std::chrono::steady_clock::now() >= end) return -1;
        drain(50);
    }
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // The system may reuse a reaped id, so Signal and the destructor must no longer act on
            // it.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string ToolProcess::Out() {
    drain(0);
    return out_;
}

std::string ToolProcess::Err() {
    drain(0);
    return err_;
}

ToolRun RunTool(const std::vector<std::string>& args, std::chrono::milliseconds deadline,
                const ToolInput& input) {
    ToolProcess process(args, input);
    const int code = process.Wait(deadline);
    return {code, process.Out(), process.Err()};
}

// "a\n\nb\n" gives "a", "" and "b": a final line end adds no empty line, and empty text gives
// none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace r7test
