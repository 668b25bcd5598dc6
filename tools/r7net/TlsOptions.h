// The r7net tool: the TLS options of the client commands and of the server.
#pragma once

#include <r7net/ZELNetTls.h>

#include <memory>
#include <vector>

#include "Options.h"

namespace r7tool {

// --tls, --tls-ca FILE, --tls-name NAME, --tls-cert FILE, --tls-key FILE.
std::vector<OptionRule> ClientTlsRules();
// --tls-cert FILE, --tls-key FILE, --tls-client-ca FILE, --tls12.
std::vector<OptionRule> ServerTlsRules();
std::vector<OptionRule> Joined(std::vector<OptionRule> rules, const std::vector<OptionRule>& more);

// Both start from what the registry store gives (when it asks for TLS) and
// take each option given in place of its one value, so that an option
// changes that value only. With SSLKEYLOGFILE set the session secrets go to
// that file, as browsers and curl do it.
//
// Null without --tls; any other of the client options without it is a
// UsageError. with_certificate: --tls-cert and --tls-key are the client's
// own (bench's are its own server's when it runs one).
std::unique_ptr<ZELNetTlsSettings> ClientTlsSettings(const Options& options, bool with_certificate = true);
// Without any of the server options, the store's TLS as it stands (null
// when it asks for none or cannot be read, and the library's start then
// says why); a certificate without its key, or the other way round, is a
// UsageError.
std::unique_ptr<ZELNetTlsSettings> ServerTlsSettings(const Options& options);

}  // namespace r7tool
