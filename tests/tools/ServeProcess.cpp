/*
 * Starts the tool's serve command as a child process and learns its port from the first line it
 * prints. The constructor builds the arguments, launches, waits for that line and parses it; after
 * a timeout or an unexpected line the port stays empty and Ready() is false.
 */
#include "ServeProcess.h"

#include <chrono>
#include <sstream>

namespace r7test {

namespace {

std::vector<std::string> ServeArguments(const std::string& protocol, const std::vector<std::string>& extra,
                                        const std::vector<std::string>& global, const Launcher& launcher) {
    std::vector<std::string> args = launcher.args;
    // A launcher takes the tool's path as an argument after its own words; without one, the list
    // holds only the tool's arguments.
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

std::string ServedPort(const std::string& iOutput) {
    const std::string first = iOutput.substr(0, iOutput.find('\n'));
    if (first.rfind("r7net: serving ", 0) != 0) return std::string();
    const size_t at = first.find(" on port ");
    if (at == std::string::npos) return std::string();
    std::istringstream rest(first.substr(at + 9));
    std::string port;
    rest >> port;
    return !port.empty() && port.find_first_not_of("0123456789") == std::string::npos ? port : std::string();
}

ServeProcess::ServeProcess(const std::string& protocol, const std::vector<std::string>& extra,
                           const std::vector<std::string>& global, const ToolInput& input,
                           const Launcher& launcher)
    : process_(ServeArguments(protocol, extra, global, launcher), input, launcher.program) {
    using std::chrono::seconds;
    // The port precedes " thread", and waiting for the newline too lets callers check the line's
    // end.
    if (!process_.WaitForOutput(" thread", seconds(30)) || !process_.WaitForOutput("\n", seconds(30))) return;
    // "r7net: serving tcp on port 40123 at 0.0.0.0 with 2 threads", or
    // "r7net: serving tcp+tls (client certificates required) on port ..."
    const std::string port = ServedPort(process_.Out());
    if (!port.empty()) port_ = port;
}

}  // namespace r7test
