/*
 * Starts the tool's serve command on port 0 and learns the real port from the start line it
 * prints. The arguments are built first, then the constructor waits for that line and parses it;
 * port_ is set only when the line has the expected shape.
 */
#include "ServeProcess.h"

#include <chrono>
#include <sstream>

namespace r7test {

namespace {

std::vector<std::string> ServeArguments(const std::string& protocol, const std::vector<std::string>& extra,
                                        const std::vector<std::string>& global, const Launcher& launcher) {
    std::vector<std::string> args = launcher.args;
    // With a launcher, its program is what runs, so the tool's path has to follow the launcher's
    // own arguments and precede the tool's.
    if (!launcher.program.empty()) args.push_back(ToolPath());
    args.insert(args.end(), global.begin(), global.end());
    for (const char* word : {"serve", "--protocol"}) args.push_back(word);
    args.push_back(protocol);
    args.push_back("--port");
    args.push_back("0");
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace

ServeProcess::ServeProcess(const std::string& protocol, const std::vector<std::string>& extra,
                           const std::vector<std::string>& global, const ToolInput& input,
                           const Launcher& launcher)
    : process_(ServeArguments(protocol, extra, global, launcher), input, launcher.program) {
    using std::chrono::seconds;
    // Each wait may take up to 30 seconds; when either fails, port_ is left unset.
    if (!process_.WaitForOutput(" thread", seconds(30)) || !process_.WaitForOutput("\n", seconds(30))) return;
    // "r7net: serving tcp on port 40123 at 0.0.0.0 with 2 threads"
    std::istringstream line(process_.Out());
    std::string r7net, serving, name, on, port_word, port;
    line >> r7net >> serving >> name >> on >> port_word >> port;
    if (serving == "serving" && port_word == "port" && !port.empty() &&
        port.find_first_not_of("0123456789") == std::string::npos)
        port_ = port;
}

}  // namespace r7test
