#include "SyslogPriority.h"

#include <sys/stat.h>

#include <cstdlib>

namespace KorLog {

namespace {

// JOURNAL_STREAM is "<device>:<inode>" of the stream systemd connected to
// the journal. A child that inherits the variable but writes elsewhere (a
// pipe, a file) must not prefix, so the stream itself is compared.
bool isJournalStream(std::FILE* out) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr || *stream == '\0') return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat status {};
    if (fstat(fileno(out), &status) != 0) return false;
    return static_cast<unsigned long long>(status.st_dev) == device &&
           static_cast<unsigned long long>(status.st_ino) == inode;
}

}  // namespace

std::string SyslogPriorityPrefix(const std::string& level) {
    if (level == "Error") return "<3>";
    if (level == "Warning") return "<4>";
    if (level == "Trace") return "<7>";
    return "<6>";
}

bool WantsSyslogPriority(std::FILE* out) {
    const char* setting = std::getenv("R7NET_LOG_PRIORITY");
    const std::string value = setting != nullptr ? setting : "";
    if (value == "on") return true;
    if (value == "off") return false;
    // Said straight to standard error, as for R7NET_LOG_FILE: the record
    // writer that a Settings record would go through is being built.
    if (!value.empty() && value != "auto")
        std::fprintf(stderr, "R7NET_LOG_PRIORITY=%s is none of on, off, auto; using auto\n", value.c_str());
    return isJournalStream(out);
}

}  // namespace KorLog
