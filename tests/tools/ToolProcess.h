// Internal: runs the r7net binary as a child process and reads what it writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace r7test {

// The built tool, from R7NET_TEST_BINARY_DIR; empty when that is not set.
std::string ToolPath();

// What a child gets besides its arguments: settings added to the inherited
// environment ("NAME=value") and its whole standard input (at most a pipe's
// buffer, 64 KiB; empty input is an immediate end of file).
struct ToolInput {
    std::vector<std::string> environment;
    std::string standard_input;
};

// A child running the tool; its standard output and error go to pipes read
// in the background. The destructor kills a child still running.
class ToolProcess {
public:
    // program: another one to run in the tool's place (a peer the tests put
    // beside it); empty: the tool.
    explicit ToolProcess(const std::vector<std::string>& args, const ToolInput& input = ToolInput(),
                         const std::string& program = std::string());
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Polls until the standard output holds needle or the deadline passes.
    bool WaitForOutput(const std::string& needle, std::chrono::milliseconds deadline);
    void Signal(int signal_number);
    // The exit code once the child ends (-1 on a deadline or a signal death).
    int Wait(std::chrono::milliseconds deadline);
    std::string Out();
    std::string Err();

private:
    void drain(int timeout_ms);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
};

// Runs the tool to its end (bounded by deadline): exit code and outputs.
struct ToolRun {
    int exit_code;
    std::string out;
    std::string err;
};
ToolRun RunTool(const std::vector<std::string>& args,
                std::chrono::milliseconds deadline = std::chrono::seconds(60),
                const ToolInput& input = ToolInput());

// Lines of text without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace r7test
