/*
 * Reads the TLS settings of a server or a client from the registry store into a ZELNetTlsSettings.
 * Both readers open their key, return 0 with TLS not wanted when the key or the value that turns
 * TLS on is absent, and otherwise fill a local copy through the shared helpers. A bad value
 * travels up as an exception, the store's own or OutOfRange, and ends in a refuse overload that
 * writes the record and supplies the error code.
 */
#include "TlsRegistrySettings.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "ClientSettingsKey.h"
#include "KorBase.h"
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
        // Has to stand before the KeyException handler, which would turn an unusable store into a
        // missing key.
        throw;
    } catch (const KorRegistry::KeyException&) {
        return nullptr;
    }
}

// Thrown for a number of the right type but outside its range; the text quotes the setting's name
// ahead of the problem.
struct OutOfRange {
    OutOfRange(const char16_t* iName, const char* iProblem)
        : text("\"" + KorBase::WideCharToMultiByte(iName, false) + "\" " + iProblem) {}
    std::string text;
};

bool readFlag(const KorRegistry::Key& iKey, const char16_t* iName) {
    const uint32_t value = iKey.GetDWordValue(iName);
    // A 2 throws here instead of counting as true.
    if (value > 1) throw OutOfRange(iName, "must be 0 or 1");
    return value != 0;
}

// An absent value leaves *oValue as it was, so the default in the settings stands.
void readString(const KorRegistry::Key& iKey, const char16_t* iName, std::string* oValue) {
    if (iKey.ValueExists(iName)) *oValue = iKey.GetStringValue(iName);
}

// A flag or time-out out of its range is refused rather than read as
// something near it: TLS is the setting least safe to guess at.
void readShared(const KorRegistry::Key& iKey, ZELNetTlsSettings* oSettings) {
    readString(iKey, TlsSettingNames::kKeyFile, &oSettings->key_file);
    readString(iKey, TlsSettingNames::kKeyLogFile, &oSettings->key_log_file);
    if (iKey.ValueExists(TlsSettingNames::kAllowTls12))
        oSettings->allow_tls12 = readFlag(iKey, TlsSettingNames::kAllowTls12);
    if (iKey.ValueExists(TlsSettingNames::kHandshakeTimeout)) {
        const uint32_t ms = iKey.GetDWordValue(TlsSettingNames::kHandshakeTimeout);
        // 2147483647 passes and 2147483648 throws, so the stored time-out also fits a signed int.
        if (ms > static_cast<uint32_t>(INT_MAX))
            throw OutOfRange(TlsSettingNames::kHandshakeTimeout, "must be at most 2147483647 ms");
        oSettings->handshake_timeout_ms = ms;
    }
}

int refuse(const KorRegistry::KeyException& iError) {
    NET_LOG_ID_MESSAGE(Error, E_ZEL_TLS_BAD_SETTINGS, u"in the registry store", iError.what());
    return E_ZEL_TLS_BAD_SETTINGS;
}

int refuse(const OutOfRange& iError) {
    NET_LOG_ID_MESSAGE(Error, E_ZEL_TLS_BAD_SETTINGS, u"in the registry store", iError.text);
    return E_ZEL_TLS_BAD_SETTINGS;
}

}  // namespace

int ReadServerTlsSettings(bool* oWanted, ZELNetTlsSettings* oSettings) {
    *oWanted = false;
    try {
        std::unique_ptr<KorRegistry::Key> key = openKey(ServerSettings::kKey);
        if (!key || !key->ValueExists(ServerSettings::kTlsCertificateFile)) return 0;
        // Filled locally, so that a throw halfway leaves the caller's *oSettings untouched and
        // *oWanted false.
        ZELNetTlsSettings settings;
        settings.certificate_file = key->GetStringValue(ServerSettings::kTlsCertificateFile);
        readString(*key, ServerSettings::kTlsClientCaFile, &settings.ca_file);
        readShared(*key, &settings);
        *oSettings = settings;
    } catch (const KorRegistry::KeyException& e) {
        return refuse(e);
    } catch (const OutOfRange& e) {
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
        // A 0 returns before the other TLS values are read, so a bad one among them is refused
        // only once TLS is on.
        if (!readFlag(*key, ClientSettings::kTls)) return 0;
        ZELNetTlsSettings settings;
        readString(*key, ClientSettings::kTlsCaFile, &settings.ca_file);
        readString(*key, ClientSettings::kTlsServerName, &settings.server_name);
        readString(*key, ClientSettings::kTlsCertificateFile, &settings.certificate_file);
        readShared(*key, &settings);
        *oSettings = settings;
    } catch (const KorRegistry::KeyException& e) {
        return refuse(e);
    } catch (const OutOfRange& e) {
        return refuse(e);
    }
    *oWanted = true;
    return 0;
}
