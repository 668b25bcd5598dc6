#include "ConnectionSettings.h"

#include <climits>
#include <memory>

#include "KorRegistry.h"
#include "ServerSettingsKey.h"

namespace {

// 0 when the value is missing or cannot be read.
unsigned int dword(const KorRegistry::Key& iKey, const char16_t* iName) {
    try {
        return iKey.ValueExists(iName) ? iKey.GetDWordValue(iName) : 0u;
    } catch (const KorRegistry::KeyException&) {
        return 0;
    }
}

// The longest time-out SetTimeOut takes stands in for a larger value.
int milliseconds(unsigned int iValue) {
    // A value of 3,000,000,000 becomes 2,147,483,647, where a plain cast would give a negative
    // time-out.
    return iValue > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(iValue);
}

}  // namespace

ConnectionSettings ReadConnectionSettings() {
    ConnectionSettings settings;
    try {
        std::unique_ptr<KorRegistry::Key> key =
            KorRegistry::OpenKeyFromRoot(KorRegistry::ROOT_LOCAL_MACHINE, ServerSettings::kKey, false);
        if (!key) return settings;
        settings.idle_timeout = dword(*key, ServerSettings::kIdleTimeout);
        settings.collection_limit = dword(*key, ServerSettings::kMaxCollectionSize);
        settings.receive_timeout = milliseconds(dword(*key, ServerSettings::kReceiveTimeout));
        settings.send_timeout = milliseconds(dword(*key, ServerSettings::kSendTimeout));
    } catch (const KorRegistry::StoreUnusable&) {
        settings.usable = false;
    } catch (const KorRegistry::KeyException&) {
    }
    return settings;
}
