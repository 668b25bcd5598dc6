// Internal: where the server's settings live in the registry, and the names of its values.
#pragma once

namespace ServerSettings {

// Under the local machine hive.
constexpr const char16_t* kKey = u"SOFTWARE\\Norvane\\Data Sources\\OstrelServer";
// Minutes a server connection may stay quiet; 0 or missing: no limit.
constexpr const char16_t* kIdleTimeout = u"IdleTimeout";
// Milliseconds each receive and each send of a server connection may wait
// on its peer; 0 or missing: no limit.
constexpr const char16_t* kReceiveTimeout = u"ReceiveTimeout";
constexpr const char16_t* kSendTimeout = u"SendTimeout";
// Bytes one received collection message may make a connection hold; 0 or
// missing: the default.
constexpr const char16_t* kMaxCollectionSize = u"MaxCollectionSize";
// Who may connect and how many (see ZELNetAccessSettings): strings...
constexpr const char16_t* kBindAddress = u"BindAddress";
constexpr const char16_t* kAllowedPeers = u"AllowedPeers";
constexpr const char16_t* kProxyProtocolFrom = u"ProxyProtocolFrom";
// ...and dwords.
constexpr const char16_t* kMaxConnections = u"MaxConnections";
constexpr const char16_t* kMaxConnectionsPerPeer = u"MaxConnectionsPerPeer";
constexpr const char16_t* kEmulationAllUsers = u"EmulationAllUsers";
// TLS for every TCP connection, read at each start: on when the certificate
// file is named. The other TLS names are those of TlsSettingNames.h.
constexpr const char16_t* kTlsCertificateFile = u"TlsCertificateFile";
constexpr const char16_t* kTlsClientCaFile = u"TlsClientCaFile";

}  // namespace ServerSettings
