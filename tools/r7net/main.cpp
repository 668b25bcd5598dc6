// r7net: what a user runs first. Serve, send, bench and demo on the library.
#include <r7net/NetInitializer.h>

#include <cstdio>
#include <exception>
#include <iostream>

#include "Commands.h"
#include "LibraryLog.h"
#include "Options.h"
#include "OutputFormat.h"
#include "Usage.h"
#include "Version.h"

namespace {

constexpr int kUsageExit = 2;

bool isHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// Scans the raw words, because the failure to report may come from parsing the options. Words
// after '--' are not options, so a '--json' there does not count.
bool wantsJson(const r7tool::Arguments& args) {
    for (const std::string& arg : args) {
        if (arg == "--") return false;
        if (arg == "--json") return true;
    }
    return false;
}

// One line on standard error; under --json also an object on standard
// output, so that a script reading it learns of every failure.
int fail(const std::string& message, int exit_code, bool json) {
    std::cerr << "r7net: " << message << "\n";
    // JsonString has to supply the quotes around the message, as none are written here.
    if (json)
        std::cout << "{\"error\":" << r7tool::JsonString(message) << ",\"exit_code\":" << exit_code << "}\n";
    return exit_code;
}

int runCommand(const std::string& command, const r7tool::Arguments& args) {
    // Help is looked for before the command runs, so the other options are not checked.
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (isHelp(arg)) {
            std::cout << r7tool::CommandUsage(command);
            return 0;
        }
    }
    if (command == "serve") return r7tool::RunServe(args);
    if (command == "send") return r7tool::RunSend(args);
    if (command == "bench") return r7tool::RunBench(args);
    if (command == "demo") return r7tool::RunDemo(args);
    if (command == "settings") return r7tool::RunSettings(args);
    throw r7tool::UsageError("unknown command '" + command + "' (try r7net --help)");
}

}  // namespace

int main(int argc, char** argv) {
    r7tool::Arguments words(argv + 1, argv + argc);
    bool verbose = false;
    // Takes the options before the command; the first other word ends the loop. Help and the
    // version return before the library is initialized.
    while (!words.empty() &&
           (words.front() == "-v" || isHelp(words.front()) || words.front() == "--version")) {
        if (isHelp(words.front())) {
            std::cout << r7tool::MainUsage();
            return 0;
        }
        if (words.front() == "--version") {
            std::cout << r7tool::VersionLine() << "\n";
            return 0;
        }
        verbose = true;
        words.erase(words.begin());
    }
    if (words.empty()) {
        std::cerr << "r7net: no command given (try r7net --help)\n";
        return kUsageExit;
    }
    const std::string command = words.front();
    r7tool::Arguments args(words.begin() + 1, words.end());
    // Removes each -v up to '--' so that the commands need no rule for it. The '--' stays, as
    // later scans stop at it, and erase returns the next position, so only the other branch
    // advances.
    for (auto it = args.begin(); it != args.end() && *it != "--";) {
        if (*it == "-v") {
            verbose = true;
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    try {
        // Made inside the try so that an exception from its constructor is reported too; it lives
        // until the command returns or throws.
        NetInitializer net;
        r7tool::SetLibraryLogVerbose(verbose);
        return runCommand(command, args);
    } catch (const r7tool::UsageError& e) {
        return fail(e.what(), kUsageExit, wantsJson(args));
    } catch (const std::exception& e) {
        return fail(e.what(), 1, wantsJson(args));
    } catch (...) {
        return fail(command + " failed with an unexpected error", 1, wantsJson(args));
    }
}
