// The r7net tool: the TLS options of the client commands and of the server.
#pragma once

#include <r7net/ZELNetTls.h>

#include <memory>
#include <vector>

#include "Options.h"

namespace r7tool {

// --tls, --tls-ca FILE, --tls-name NAME.
std::vector<OptionRule> ClientTlsRules();
// --tls-cert FILE, --tls-key FILE, --tls-client-ca FILE.
std::vector<OptionRule> ServerTlsRules();
std::vector<OptionRule> Joined(std::vector<OptionRule> rules, const std::vector<OptionRule>& more);

// Null without --tls; --tls-ca or --tls-name without it is a UsageError.
// With SSLKEYLOGFILE set the session secrets go to that file, as browsers
// and curl do it.
std::unique_ptr<ZELNetTlsSettings> ClientTlsSettings(const Options& options);
// Null without --tls-cert; a certificate needs its key and the client
// authority a certificate.
std::unique_ptr<ZELNetTlsSettings> ServerTlsSettings(const Options& options);

}  // namespace r7tool
