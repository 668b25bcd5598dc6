/*
 * Lists the TLS options each side accepts and builds the library's settings from them. A command
 * joins the rules into its own list, parses its arguments with it, then asks for the settings; a
 * null result means no TLS was requested.
 */
#include "TlsOptions.h"

#include <cstdlib>

namespace r7tool {

namespace {

void keyLogFromEnvironment(ZELNetTlsSettings& settings) {
    // An unset variable leaves the field as it was constructed.
    if (const char* path = std::getenv("SSLKEYLOGFILE")) settings.key_log_file = path;
}

}  // namespace

std::vector<OptionRule> ClientTlsRules() {
    return {{"--tls", false}, {"--tls-ca", true}, {"--tls-name", true}};
}

std::vector<OptionRule> ServerTlsRules() {
    return {{"--tls-cert", true}, {"--tls-key", true}, {"--tls-client-ca", true}};
}

// The first list is taken by value, so the caller's own list is unchanged and calls can be nested,
// as RunServe does.
std::vector<OptionRule> Joined(std::vector<OptionRule> rules, const std::vector<OptionRule>& more) {
    rules.insert(rules.end(), more.begin(), more.end());
    return rules;
}

std::unique_ptr<ZELNetTlsSettings> ClientTlsSettings(const Options& options) {
    if (!options.Has("--tls")) {
        if (options.Has("--tls-ca") || options.Has("--tls-name"))
            throw UsageError("--tls-ca and --tls-name need --tls");
        return nullptr;
    }
    std::unique_ptr<ZELNetTlsSettings> settings(new ZELNetTlsSettings());
    settings->ca_file = options.Text("--tls-ca", "");
    settings->server_name = options.Text("--tls-name", "");
    keyLogFromEnvironment(*settings);
    return settings;
}

std::unique_ptr<ZELNetTlsSettings> ServerTlsSettings(const Options& options) {
    if (!options.Has("--tls-cert")) {
        if (options.Has("--tls-key") || options.Has("--tls-client-ca"))
            throw UsageError("--tls-key and --tls-client-ca need --tls-cert");
        return nullptr;
    }
    if (!options.Has("--tls-key")) throw UsageError("--tls-cert needs --tls-key");
    std::unique_ptr<ZELNetTlsSettings> settings(new ZELNetTlsSettings());
    settings->certificate_file = options.Text("--tls-cert", "");
    settings->key_file = options.Text("--tls-key", "");
    // On the server this authority checks the clients; in ClientTlsSettings the same field names
    // the one that checks the server.
    settings->ca_file = options.Text("--tls-client-ca", "");
    keyLogFromEnvironment(*settings);
    return settings;
}

}  // namespace r7tool
