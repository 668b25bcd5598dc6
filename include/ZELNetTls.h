// Public: the TLS settings of a client or of a server's TCP connections.
#pragma once

#include <string>

#include "R7NetExport.h"

// Paths name PEM files and are read when the settings are given (a server
// reads its files again at each start). Nothing here is ever written to a
// record but the paths themselves.
//
// A server needs certificate_file (its chain, its own certificate first)
// and key_file; with ca_file every client must present a certificate issued
// under that authority (mutual TLS), and a client without one is refused.
//
// A client needs nothing: the system's trusted authorities verify the
// server, whose certificate must name the server name the client was made
// with. ca_file trusts that authority instead, server_name is the name to
// expect instead, and certificate_file with key_file are the client's own
// for a server that asks for one.
struct ZELNetTlsSettings {
    std::string certificate_file;
    std::string key_file;
    std::string ca_file;
    std::string server_name;
    // TLS 1.3 only, unless this allows TLS 1.2 as well.
    bool allow_tls12 = false;
    // Milliseconds a handshake may take before the connection is cut; 0:
    // the connection's receive time-out if it has one, else 10,000.
    unsigned int handshake_timeout_ms = 0;
    // For decrypting a capture of one's own traffic, never in production:
    // every session's secrets are appended to this file (the key log format
    // that capture tools read), which is created readable by its owner only.
    std::string key_log_file;
};

// The TLS settings the registry store gives a server (iServer true) or a
// client, for a host that changes a value or two in code and gives the rest
// as the operator set them (ZELNetServerUseTls, ZELNetClientUseTls).
// oWanted tells whether the store asks for TLS at all (a server key with
// TlsCertificateFile, a client key with Tls 1); only then is oSettings
// filled, with the defaults above where the store has no value. 0, or
// E_ZEL_TLS_BAD_SETTINGS (one Error record says which value) for a value of
// the wrong type.
R7NET_API int ZELNetReadTlsSettings(bool iServer, bool& oWanted, ZELNetTlsSettings& oSettings);
