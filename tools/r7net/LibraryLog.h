// The r7net tool: what the library's log shows while the tool runs.
#pragma once

namespace r7tool {

// -v: every level, Trace included, and nothing held back. Otherwise the
// levels follow R7NET_LOG (default error and warning).
void SetLibraryLogVerbose(bool verbose);
bool LibraryLogVerbose();
// The demo shows its table only: no records unless -v.
void SilenceLibraryLogUnlessVerbose();

// While it lives, the library's Error records are not written (unless -v):
// around a step whose failure the tool reports itself on one line (a
// connect, a server start with its port tries), so that a record and the
// tool's line never tell the same failure twice, or differently.
class ToolReportsErrors {
public:
    ToolReportsErrors();
    ~ToolReportsErrors();
    ToolReportsErrors(const ToolReportsErrors&) = delete;
    ToolReportsErrors& operator=(const ToolReportsErrors&) = delete;

private:
    bool restore_;
};

}  // namespace r7tool
