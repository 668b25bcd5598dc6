// Internal: an r7net serve process on a free port, for the tool's tests.
#pragma once

#include <string>
#include <vector>

#include "ToolProcess.h"

namespace r7test {

// What runs the tool, when not the test itself: a program and its words
// before the tool's path (setpriv with another user's ids, say).
struct Launcher {
    std::string program;
    std::vector<std::string> args;
};

// The port of serve's first line, "r7net: serving ... on port N ..."; empty
// when the output does not begin with one.
std::string ServedPort(const std::string& iOutput);

// Runs "r7net [GLOBAL...] serve --protocol P --port 0 [EXTRA...]" and reads
// the port from its "serving" line.
class ServeProcess {
public:
    explicit ServeProcess(const std::string& protocol, const std::vector<std::string>& extra = {},
                          const std::vector<std::string>& global = {}, const ToolInput& input = ToolInput(),
                          const Launcher& launcher = Launcher());
    bool Ready() const { return !port_.empty(); }
    const std::string& Port() const { return port_; }
    ToolProcess& Process() { return process_; }

private:
    ToolProcess process_;
    std::string port_;
};

}  // namespace r7test
