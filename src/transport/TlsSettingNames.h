// Internal: the registry values of the TLS settings that the server and the client keys share.
#pragma once

namespace TlsSettingNames {

// Strings: PEM files and the key log file.
constexpr const char16_t* kKeyFile = u"TlsKeyFile";
constexpr const char16_t* kKeyLogFile = u"TlsKeyLogFile";
// Dwords: 1 allows TLS 1.2 beside 1.3; milliseconds a handshake may take.
constexpr const char16_t* kAllowTls12 = u"TlsAllowVersion12";
constexpr const char16_t* kHandshakeTimeout = u"TlsHandshakeTimeout";

}  // namespace TlsSettingNames
