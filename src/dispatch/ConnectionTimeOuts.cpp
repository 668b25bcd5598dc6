/*
 * Reads two time-outs in milliseconds from the registry and sets those above 0 on the connection,
 * the receive one as a positive number and the send one as a negative.
 */
#include "ConnectionTimeOuts.h"

#include <climits>
#include <memory>

#include "KorRegistry.h"
#include "ServerSettingsKey.h"

namespace {

// 0 when the value is missing or not a number; the longest time-out above
// what SetTimeOut takes.
int milliseconds(const KorRegistry::Key& iKey, const char16_t* iName) {
    try {
        if (!iKey.ValueExists(iName)) return 0;
        const unsigned int ms = iKey.GetDWordValue(iName);
        // Without the cap a value such as 3000000000 would turn negative as an int and be dropped
        // as unset.
        return ms > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
    } catch (const KorRegistry::KeyException&) {
        // Caught here, so one unreadable value does not cost the other direction its time-out.
        return 0;
    }
}

}  // namespace

void ApplyRegistryTimeOuts(ZELNetConnection& ioConnection) {
    int receive_ms = 0;
    int send_ms = 0;
    try {
        std::unique_ptr<KorRegistry::Key> key =
            KorRegistry::OpenKeyFromRoot(KorRegistry::ROOT_LOCAL_MACHINE, ServerSettings::kKey, false);
        if (!key) return;
        receive_ms = milliseconds(*key, ServerSettings::kReceiveTimeout);
        send_ms = milliseconds(*key, ServerSettings::kSendTimeout);
    } catch (const KorRegistry::KeyException&) {
        return;
    }
    if (receive_ms > 0) ioConnection.SetTimeOut(receive_ms);
    if (send_ms > 0) ioConnection.SetTimeOut(-send_ms);
}
