#include "AccessSettings.h"

#include <memory>

#include "KorBase.h"
#include "KorRegistry.h"
#include "ServerSettingsKey.h"

namespace {

// A value that is there but empty would read as unset and leave the server
// open: it is refused like one of the wrong type.
void readText(const KorRegistry::Key& iKey, const char16_t* iName, std::string& ioField) {
    if (!ioField.empty() || !iKey.ValueExists(iName)) return;
    ioField = iKey.GetStringValue(iName);
    if (ioField.empty())
        throw KorRegistry::KeyException("value \"" + KorBase::WideCharToMultiByte(iName, false) + "\" of " +
                                        KorRegistry::StorePath() + " is empty");
}

void readNumber(const KorRegistry::Key& iKey, const char16_t* iName, uint32_t& ioField) {
    // 0 counts as unset: a host's 0 with 50 in the store gives 50, while a host's 20 stays 20.
    if (ioField == 0 && iKey.ValueExists(iName)) ioField = iKey.GetDWordValue(iName);
}

}  // namespace

bool ResolveAccessSettings(const ZELNetAccessSettings& iHostGiven, ZELNetAccessSettings& oSettings,
                           std::string& oProblem) {
    ZELNetAccessSettings settings = iHostGiven;
    std::unique_ptr<KorRegistry::Key> key;
    try {
        key = KorRegistry::OpenKeyFromRoot(KorRegistry::ROOT_LOCAL_MACHINE, ServerSettings::kKey, false);
    } catch (const KorRegistry::StoreUnusable& e) {
        oProblem = e.what();
        return false;
    } catch (const KorRegistry::KeyException&) {
        // No store or no key: nothing set there.
    }
    try {
        if (key) {
            readText(*key, ServerSettings::kBindAddress, settings.bind_address);
            readText(*key, ServerSettings::kAllowedPeers, settings.allowed_peers);
            readText(*key, ServerSettings::kProxyProtocolFrom, settings.proxy_protocol_from);
            readNumber(*key, ServerSettings::kMaxConnections, settings.max_connections);
            readNumber(*key, ServerSettings::kMaxConnectionsPerPeer, settings.max_connections_per_peer);
            uint32_t all_users = 0;
            readNumber(*key, ServerSettings::kEmulationAllUsers, all_users);
            settings.emulation_all_users = settings.emulation_all_users || all_users != 0;
        }
    } catch (const KorRegistry::KeyException& e) {
        oProblem = e.what();
        return false;
    }
    oSettings = settings;
    return true;
}
