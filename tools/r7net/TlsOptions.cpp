/*
 * Builds the TLS settings of a connection or a server from two sources, the registry store and the
 * command line, or returns null for no TLS. Both settings functions load the store's values first,
 * lay the given options over them, check the certificate and key, and add the key log path last.
 * The rule lists say which options exist and which take a value.
 */
#include "TlsOptions.h"

#include <r7net/ZELNetStatus.h>

#include <cstdlib>

#include "Commands.h"

namespace r7tool {

namespace {

void keyLogFromEnvironment(ZELNetTlsSettings& settings) {
    // getenv gives null when the variable is not set, and the path already in the settings then
    // stays.
    if (const char* path = std::getenv("SSLKEYLOGFILE")) settings.key_log_file = path;
}

// The store's values, or the defaults when it asks for no TLS.
std::unique_ptr<ZELNetTlsSettings> storeSettings(bool server) {
    std::unique_ptr<ZELNetTlsSettings> settings(new ZELNetTlsSettings());
    // Filled by the read but not consulted: the caller's options have already asked for TLS,
    // whatever the store says.
    bool wanted = false;
    if (ZELNetReadTlsSettings(server, wanted, *settings) != 0)
        throw CommandFailure(std::string("the registry store's TLS settings for ") +
                             (server ? "servers" : "clients") + " cannot be read (-v shows which value)");
    return settings;
}

// The store's TLS as it stands, so that serve's own defaults apply to it
// too; null when it asks for none, or cannot be read (the server's start
// then says why).
std::unique_ptr<ZELNetTlsSettings> storeOnly() {
    std::unique_ptr<ZELNetTlsSettings> settings(new ZELNetTlsSettings());
    bool wanted = false;
    // A failed read is no exception here, unlike in storeSettings.
    if (ZELNetReadTlsSettings(true, wanted, *settings) != 0 || !wanted) return nullptr;
    return settings;
}

void takeOption(const Options& options, const char* name, std::string& value) {
    // Without the Has check, an option that was not given could wipe out the store's value.
    if (options.Has(name)) value = options.Text(name, "");
}

bool hasAny(const Options& options, const std::vector<const char*>& names) {
    for (const char* name : names)
        if (options.Has(name)) return true;
    return false;
}

}  // namespace

std::vector<OptionRule> ClientTlsRules() {
    return {{"--tls", false},
            {"--tls-ca", true},
            {"--tls-name", true},
            {"--tls-cert", true},
            {"--tls-key", true}};
}

std::vector<OptionRule> ServerTlsRules() {
    return {{"--tls-cert", true}, {"--tls-key", true}, {"--tls-client-ca", true}, {"--tls12", false}};
}

std::vector<OptionRule> Joined(std::vector<OptionRule> rules, const std::vector<OptionRule>& more) {
    for (const OptionRule& rule : more) {
        bool known = false;
        // Compares the text, not the pointers. The first rule of a name wins: the 5 client rules
        // joined with the 4 server rules give 7, as --tls-cert and --tls-key are in both.
        for (const OptionRule& have : rules) known = known || std::string(have.name) == rule.name;
        if (!known) rules.push_back(rule);
    }
    return rules;
}

std::unique_ptr<ZELNetTlsSettings> ClientTlsSettings(const Options& options, bool with_certificate) {
    if (!options.Has("--tls")) {
        // With with_certificate false, --tls-cert or --tls-key alone passes here, since the pair
        // then belongs to bench's own server.
        if (hasAny(options, {"--tls-ca", "--tls-name"}) ||
            (with_certificate && hasAny(options, {"--tls-cert", "--tls-key"})))
            throw UsageError("--tls-ca, --tls-name, --tls-cert and --tls-key need --tls");
        return nullptr;
    }
    std::unique_ptr<ZELNetTlsSettings> settings = storeSettings(false);
    takeOption(options, "--tls-ca", settings->ca_file);
    takeOption(options, "--tls-name", settings->server_name);
    if (with_certificate) {
        takeOption(options, "--tls-cert", settings->certificate_file);
        takeOption(options, "--tls-key", settings->key_file);
        // Checked after the merge, so a certificate from the command line may pair with a key from
        // the store. Both empty is fine: the client then shows no certificate.
        if (settings->certificate_file.empty() != settings->key_file.empty())
            throw UsageError("a client certificate needs its key: give --tls-cert and --tls-key together");
    }
    keyLogFromEnvironment(*settings);
    return settings;
}

std::unique_ptr<ZELNetTlsSettings> ServerTlsSettings(const Options& options) {
    // One of these options is enough to ask for TLS, even --tls12 alone, provided the store
    // supplies the certificate and key.
    if (!hasAny(options, {"--tls-cert", "--tls-key", "--tls-client-ca", "--tls12"})) return storeOnly();
    std::unique_ptr<ZELNetTlsSettings> settings = storeSettings(true);
    takeOption(options, "--tls-cert", settings->certificate_file);
    takeOption(options, "--tls-key", settings->key_file);
    takeOption(options, "--tls-client-ca", settings->ca_file);
    if (options.Has("--tls12")) settings->allow_tls12 = true;
    if (settings->certificate_file.empty())
        throw UsageError(
            "--tls-key, --tls-client-ca and --tls12 need --tls-cert (or TlsCertificateFile in the registry "
            "store)");
    if (settings->key_file.empty())
        throw UsageError("--tls-cert needs --tls-key (or TlsKeyFile in the registry store)");
    keyLogFromEnvironment(*settings);
    return settings;
}

}  // namespace r7tool
