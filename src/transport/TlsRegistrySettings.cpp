#include "TlsRegistrySettings.h"

#include <memory>

#include "ClientSettingsKey.h"
#include "KorRegistry.h"
#include "NetLog.h"
#include "ServerSettingsKey.h"
#include "TlsSettingNames.h"
#include "ZELNetStatus.h"

namespace {

// Null for a missing key; a store that cannot be used is thrown on, as
// reading no TLS from it would serve or connect in the clear.
std::unique_ptr<KorRegistry::Key> openKey(const char16_t* iPath) {
    try {
        return KorRegistry::OpenKeyFromRoot(KorRegistry::ROOT_LOCAL_MACHINE, iPath, false);
    } catch (const KorRegistry::StoreUnusable&) {
        throw;
    } catch (const KorRegistry::KeyException&) {
        return nullptr;
    }
}

void readString(const KorRegistry::Key& iKey, const char16_t* iName, std::string* oValue) {
    if (iKey.ValueExists(iName)) *oValue = iKey.GetStringValue(iName);
}

void readShared(const KorRegistry::Key& iKey, ZELNetTlsSettings* oSettings) {
    readString(iKey, TlsSettingNames::kKeyFile, &oSettings->key_file);
    readString(iKey, TlsSettingNames::kKeyLogFile, &oSettings->key_log_file);
    if (iKey.ValueExists(TlsSettingNames::kAllowTls12))
        oSettings->allow_tls12 = iKey.GetDWordValue(TlsSettingNames::kAllowTls12) != 0;
    if (iKey.ValueExists(TlsSettingNames::kHandshakeTimeout))
        oSettings->handshake_timeout_ms = iKey.GetDWordValue(TlsSettingNames::kHandshakeTimeout);
}

int refuse(const KorRegistry::KeyException& iError) {
    NET_LOG_ID_MESSAGE(Error, E_ZEL_TLS_BAD_SETTINGS, u"in the registry store", iError.what());
    return E_ZEL_TLS_BAD_SETTINGS;
}

}  // namespace

int ReadServerTlsSettings(bool* oWanted, ZELNetTlsSettings* oSettings) {
    *oWanted = false;
    try {
        std::unique_ptr<KorRegistry::Key> key = openKey(ServerSettings::kKey);
        if (!key || !key->ValueExists(ServerSettings::kTlsCertificateFile)) return 0;
        ZELNetTlsSettings settings;
        settings.certificate_file = key->GetStringValue(ServerSettings::kTlsCertificateFile);
        readString(*key, ServerSettings::kTlsClientCaFile, &settings.ca_file);
        readShared(*key, &settings);
        *oSettings = settings;
    } catch (const KorRegistry::KeyException& e) {
        return refuse(e);
    }
    *oWanted = true;
    return 0;
}

int ReadClientTlsSettings(bool* oWanted, ZELNetTlsSettings* oSettings) {
    *oWanted = false;
    try {
        std::unique_ptr<KorRegistry::Key> key = openKey(ClientSettings::kKey);
        if (!key || !key->ValueExists(ClientSettings::kTls)) return 0;
        if (key->GetDWordValue(ClientSettings::kTls) == 0) return 0;
        ZELNetTlsSettings settings;
        readString(*key, ClientSettings::kTlsCaFile, &settings.ca_file);
        readString(*key, ClientSettings::kTlsServerName, &settings.server_name);
        readString(*key, ClientSettings::kTlsCertificateFile, &settings.certificate_file);
        readShared(*key, &settings);
        *oSettings = settings;
    } catch (const KorRegistry::KeyException& e) {
        return refuse(e);
    }
    *oWanted = true;
    return 0;
}
