// The r7net tool: what the library's log shows while the tool runs.
#pragma once

#include <memory>
#include <string>

namespace r7tool {

// -v: every level, Trace included, and nothing held back. Otherwise the
// levels follow R7NET_LOG (default error and warning).
void SetLibraryLogVerbose(bool verbose);
bool LibraryLogVerbose();
// The demo shows its table only: no records unless -v.
void SilenceLibraryLogUnlessVerbose();

// While it lives, the library's Error records are not written (unless -v)
// but kept: around a step whose failure the tool reports itself on one line
// (a connect, a server start with its port tries), so that a record and the
// tool's line never tell the same failure twice, or differently, and the
// line can say what the record said. The other records go where they went.
class ToolReportsErrors {
public:
    ToolReportsErrors();
    ~ToolReportsErrors();
    ToolReportsErrors(const ToolReportsErrors&) = delete;
    ToolReportsErrors& operator=(const ToolReportsErrors&) = delete;

    // ": " and the text of the last TLS Error record ("TLS setting key file
    // "k.pem" cannot be used: ...", a TLS handshake or receive that failed):
    // what a TLS failure is and why. Empty when there was none, or with -v,
    // which has written it already.
    std::string TlsReason() const;

private:
    class Keeper;
    std::unique_ptr<Keeper> keeper_;
};

}  // namespace r7tool
