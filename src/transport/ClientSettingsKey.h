// Internal: where the clients' settings live in the registry, and the names of their values.
#pragma once

namespace ClientSettings {

// Under the local machine hive.
constexpr const char16_t* kKey = u"SOFTWARE\\Norvane\\Data Sources\\OstrelClient";
// Dword: 1 makes every TCP client that was given no TLS settings of its own
// run TLS, read at each connect.
constexpr const char16_t* kTls = u"Tls";
// Strings: the authority that verifies servers (missing: the system's
// store), the name to expect (missing: the one the client was made with),
// and the client's own certificate chain for mutual TLS (key: TlsKeyFile).
constexpr const char16_t* kTlsCaFile = u"TlsCaFile";
constexpr const char16_t* kTlsServerName = u"TlsServerName";
constexpr const char16_t* kTlsCertificateFile = u"TlsCertificateFile";

}  // namespace ClientSettings
