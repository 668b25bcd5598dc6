/*
 * Switches the library's log levels through KorLog, with one process-wide verbose flag that makes
 * the silencing calls do nothing.
 */
#include "LibraryLog.h"

#include <r7net/KorLog.h>

namespace r7tool {

namespace {

bool g_verbose = false;

}  // namespace

void SetLibraryLogVerbose(bool verbose) {
    g_verbose = verbose;
    if (verbose)
        for (const char* level : {"error", "warning", "trace"}) KorLog::SetLevelEnabled(level, true);
}

bool LibraryLogVerbose() { return g_verbose; }

void SilenceLibraryLogUnlessVerbose() {
    if (g_verbose) return;
    for (const char* level : {"error", "warning", "trace"}) KorLog::SetLevelEnabled(level, false);
}

// Remembers whether this object did the switching off, so a nested one, or one made while errors
// were already off, does not turn them on at its end.
ToolReportsErrors::ToolReportsErrors() : restore_(!g_verbose && KorLog::IsLevelEnabled("error")) {
    if (restore_) KorLog::SetLevelEnabled("error", false);
}

ToolReportsErrors::~ToolReportsErrors() {
    if (restore_) KorLog::SetLevelEnabled("error", true);
}

}  // namespace r7tool
