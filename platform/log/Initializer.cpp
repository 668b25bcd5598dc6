#include <atomic>

#include "KorLog.h"
#include "RecordWriter.h"
#include "RouterRegistry.h"

namespace KorLog {

namespace {
std::atomic<long> g_initializers{0};
}  // namespace

// The settings are read once per process, by the first Initializer or by
// the first use of the platform before it, whichever comes first. Reading
// them again at a later first Initializer would undo what a host or test set
// with SetLevelEnabled or InstallSink meanwhile.
Initializer::Initializer() {
    if (g_initializers.fetch_add(1) == 0) {
        RouterRegistry::Instance();
        RecordWriter::Instance();
    }
    RouterRegistry::Instance().WarnAboutUnknownLevels();
}

Initializer::~Initializer() { g_initializers.fetch_sub(1); }

}  // namespace KorLog
