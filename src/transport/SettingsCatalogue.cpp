/*
 * Holds one constant table of settings and the lookups that turn its enumerators into registry
 * paths and display names. Callers walk the rows from begin() to end() and use a row's key with
 * keyPath to find where its value is stored. Everything here is constant data, so it needs no lock
 * and no set-up call.
 */
#include "SettingsCatalogue.h"

#include "ClientSettingsKey.h"
#include "ServerSettingsKey.h"
#include "TlsSettingNames.h"

namespace SettingsCatalogue {

namespace {

// The rows drive the settings review: a value name without a row under its key is reported as
// unknown. Some names, such as kKeyFile and kAllowTls12, have a row under both keys with their own
// defaults, so a row is identified by key and name together. The default is display text, so
// changing it here does not change any behaviour; keep it in step with the code that applies the
// default.
constexpr Setting kSettings[] = {
    {Key::Server, ServerSettings::kIdleTimeout, Type::DWord, "0 (never idle)", true},
    {Key::Server, ServerSettings::kReceiveTimeout, Type::Milliseconds, "0 (none)", true},
    {Key::Server, ServerSettings::kSendTimeout, Type::Milliseconds, "0 (none)", true},
    {Key::Server, ServerSettings::kMaxCollectionSize, Type::DWord, "268435456", true},
    {Key::Server, ServerSettings::kBindAddress, Type::Address, "every local IPv4 address", false},
    {Key::Server, ServerSettings::kAllowedPeers, Type::AddressList, "every peer", false},
    {Key::Server, ServerSettings::kProxyProtocolFrom, Type::AddressList, "no balancer", false},
    {Key::Server, ServerSettings::kMaxConnections, Type::DWord, "0 (no limit)", false},
    {Key::Server, ServerSettings::kMaxConnectionsPerPeer, Type::DWord, "0 (no limit)", false},
    {Key::Server, ServerSettings::kEmulationAllUsers, Type::Flag, "0 (own user only)", true},
    {Key::Server, ServerSettings::kTlsCertificateFile, Type::Text, "none (no TLS)", false},
    {Key::Server, TlsSettingNames::kKeyFile, Type::Text, "none", false},
    {Key::Server, ServerSettings::kTlsClientCaFile, Type::Text, "none (no client certificates)", false},
    {Key::Server, TlsSettingNames::kAllowTls12, Type::Flag, "0 (TLS 1.3 only)", false},
    {Key::Server, TlsSettingNames::kHandshakeTimeout, Type::Milliseconds, "ReceiveTimeout, else 10000",
     false},
    {Key::Server, TlsSettingNames::kKeyLogFile, Type::Text, "none (off)", false},
    {Key::Client, ClientSettings::kTls, Type::Flag, "0 (plain TCP)", false},
    {Key::Client, ClientSettings::kTlsCaFile, Type::Text, "the system's store", false},
    {Key::Client, ClientSettings::kTlsServerName, Type::Text, "the name the client was made with", false},
    {Key::Client, ClientSettings::kTlsCertificateFile, Type::Text, "none", false},
    {Key::Client, TlsSettingNames::kKeyFile, Type::Text, "none", false},
    {Key::Client, TlsSettingNames::kAllowTls12, Type::Flag, "0 (TLS 1.3 only)", false},
    {Key::Client, TlsSettingNames::kHandshakeTimeout, Type::Milliseconds, "receive time-out, else 10000",
     false},
    {Key::Client, TlsSettingNames::kKeyLogFile, Type::Text, "none (off)", false},
};

}  // namespace

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be local to this source.
const char16_t* const kParentPath = u"SOFTWARE\\Norvane\\Data Sources";

const Setting* begin() { return kSettings; }
// One past the last row, computed from the array's size, so adding a row needs no change here.
const Setting* end() { return kSettings + sizeof kSettings / sizeof kSettings[0]; }

const char16_t* keyPath(Key iKey) {
    return iKey == Key::Server ? ServerSettings::kKey : ClientSettings::kKey;
}

// For the server this must equal the last part of keyPath, because misspelled sibling keys are
// compared with it.
const char* keyName(Key iKey) { return iKey == Key::Server ? "OstrelServer" : "OstrelClient"; }

// The switch has no default, so a compiler can warn when a new Type lacks a case; "?" is left for
// values outside the enumeration.
const char* typeName(Type iType) {
    switch (iType) {
        case Type::DWord:
            return "dword";
        case Type::Flag:
            return "dword 0 or 1";
        case Type::Milliseconds:
            return "dword, ms";
        case Type::Address:
            return "IP address";
        case Type::AddressList:
            return "IP addresses and ranges";
        case Type::Text:
            return "string";
    }
    return "?";
}

}  // namespace SettingsCatalogue
