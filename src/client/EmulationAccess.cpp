#include "EmulationAccess.h"

#include <memory>

#include "KorRegistry.h"
#include "ServerSettingsKey.h"

bool EmulationOpenToAllUsers() {
    try {
        std::unique_ptr<KorRegistry::Key> key =
            KorRegistry::OpenKeyFromRoot(KorRegistry::ROOT_LOCAL_MACHINE, ServerSettings::kKey, false);
        return key && key->ValueExists(ServerSettings::kEmulationAllUsers) &&
               key->GetDWordValue(ServerSettings::kEmulationAllUsers) != 0;
    } catch (const KorRegistry::KeyException&) {
        // The safe side: what cannot be read leaves the endpoint closed to others.
        return false;
    }
}
