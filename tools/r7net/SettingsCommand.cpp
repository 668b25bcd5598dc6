// r7net settings: every setting the library reads for servers and clients, its value and where it came from.
#include <r7net/ZELNetSettings.h>
#include <r7net/ZELNetStatus.h>

#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "Commands.h"
#include "Options.h"
#include "OutputFormat.h"

namespace r7tool {

namespace {

// One line per problem, in the order the store reads.
std::vector<std::string> problemLines(const ZELNetSettingsState& iState) {
    // An empty result means nothing is wrong; RunSettings relies on that for its exit status. A
    // broken store comes first, then each setting's own problem, then the unknown names as they
    // stand.
    std::vector<std::string> lines;
    if (!iState.store_problem.empty()) lines.push_back(iState.store_problem + "; no setting can be read");
    for (const ZELNetSettingState& s : iState.settings)
        if (!s.problem.empty()) lines.push_back(s.origin + ": \"" + s.name + "\" " + s.problem);
    for (const std::string& name : iState.unknown_names) lines.push_back(name);
    return lines;
}

// Stops after the store line when the store has a problem, because the values would tell nothing;
// RunSettings prints the problem itself.
void printTable(const ZELNetSettingsState& iState) {
    std::cout << "store: " << iState.store << "\n";
    if (!iState.store_problem.empty()) return;
    // The widest "key\name", with 1 for the backslash: OstrelServer and MaxConnectionsPerPeer take
    // 12 + 1 + 21 = 34, so values start after 36 columns. The width holds for the next item only,
    // so the value is not padded.
    size_t width = 0;
    for (const ZELNetSettingState& s : iState.settings)
        width = std::max(width, s.key.size() + 1 + s.name.size());
    for (const ZELNetSettingState& s : iState.settings)
        std::cout << std::left << std::setw(static_cast<int>(width) + 2) << (s.key + "\\" + s.name) << s.value
                  << "  (" << s.origin << "; " << s.type << ")\n";
}

// Writes a single line holding one object. Unlike the table it lists the settings even when the
// store has a problem, and a setting without a problem gets null, not an empty string.
void printJson(const ZELNetSettingsState& iState, const std::vector<std::string>& iProblems) {
    std::ostringstream out;
    out << "{\"store\":" << JsonString(iState.store) << ",\"settings\":[";
    for (size_t i = 0; i < iState.settings.size(); ++i) {
        const ZELNetSettingState& s = iState.settings[i];
        out << (i ? "," : "") << "{\"key\":" << JsonString(s.key) << ",\"name\":" << JsonString(s.name)
            << ",\"type\":" << JsonString(s.type) << ",\"value\":" << JsonString(s.value)
            << ",\"origin\":" << JsonString(s.origin)
            << ",\"problem\":" << (s.problem.empty() ? std::string("null") : JsonString(s.problem)) << "}";
    }
    out << "],\"problems\":[";
    for (size_t i = 0; i < iProblems.size(); ++i) out << (i ? "," : "") << JsonString(iProblems[i]);
    out << "]}\n";
    std::cout << out.str();
}

}  // namespace

int RunSettings(const Arguments& args) {
    const Options options(args, {{"--check", true}, {"--json", false}}, false);
    if (options.Has("--check")) {
        const std::string file = options.Text("--check", "");
        if (file.empty()) throw UsageError("--check needs a file");
        // The library reads the store named here, as a server would with it.
        ::setenv("R7NET_REGISTRY", file.c_str(), 1);
    }
    // Read only after the variable is set above, as otherwise --check would report on another
    // store. The change lasts for this process alone.
    ZELNetSettingsState state;
    const int status = ZELNetReadSettings(state);
    const std::vector<std::string> problems = problemLines(state);
    // The JSON carries its problems inside; the table sends them to standard error, so standard
    // output stays a plain table.
    if (options.Has("--json")) {
        printJson(state, problems);
    } else {
        printTable(state);
        for (const std::string& line : problems) std::cerr << "r7net: " << line << "\n";
    }
    // A store that was read but has any problem, even one unknown name, still gives 1, so a script
    // can rely on the exit status of --check.
    return status == 0 && problems.empty() ? 0 : 1;
}

}  // namespace r7tool
