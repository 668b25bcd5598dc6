#include "AccessOptions.h"

#include <cstdint>

#include "OutputFormat.h"

namespace r7tool {

namespace {

// A limit given as 0 equals the default and so counts as not given. A new setting must be tested
// here too, or the summary stays empty when it is the only one given.
bool anySet(const ZELNetAccessSettings& settings) {
    return !settings.bind_address.empty() || !settings.allowed_peers.empty() ||
           !settings.proxy_protocol_from.empty() || settings.max_connections != 0 ||
           settings.max_connections_per_peer != 0 || settings.emulation_all_users;
}

// "limits: at most 100 connections, 10 per peer"; "any number" where none is set.
std::string limits(const ZELNetAccessSettings& settings) {
    // Zero means no limit: a total of 0 with 10 per peer reads "limits: any number of connections,
    // 10 per peer".
    const uint32_t total = settings.max_connections, per_peer = settings.max_connections_per_peer;
    return std::string("limits: ") + (total == 0 ? "any number of" : "at most " + std::to_string(total)) +
           " connections, " + (per_peer == 0 ? "any number" : std::to_string(per_peer)) + " per peer";
}

}  // namespace

std::vector<OptionRule> AccessOptionRules() {
    return {{"--bind", true},
            {"--allow", true},
            {"--proxy-from", true},
            {"--max-connections", true},
            {"--max-connections-per-peer", true},
            {"--all-local-users", false}};
}

ZELNetAccessSettings AccessSettingsOf(const Options& options) {
    // The library reads an empty text as "not set": given here, it would
    // open the server to every peer or address instead of narrowing it.
    for (const char* name : {"--bind", "--allow", "--proxy-from"})
        if (options.Has(name) && options.Text(name, "").empty())
            throw UsageError(std::string(name) +
                             " \"\" names nothing; leave the option out to mean every one");
    ZELNetAccessSettings settings;
    settings.bind_address = options.Text("--bind", "");
    settings.allowed_peers = options.Text("--allow", "");
    settings.proxy_protocol_from = options.Text("--proxy-from", "");
    settings.max_connections = static_cast<uint32_t>(options.Integer("--max-connections", 0, 0, 1000000));
    settings.max_connections_per_peer =
        static_cast<uint32_t>(options.Integer("--max-connections-per-peer", 0, 0, 1000000));
    settings.emulation_all_users = options.Has("--all-local-users");
    return settings;
}

std::string AccessSummary(const ZELNetAccessSettings& settings) {
    if (!anySet(settings)) return "";
    std::string text;
    if (!settings.bind_address.empty()) text += "; bound to " + settings.bind_address;
    if (!settings.allowed_peers.empty()) text += "; allowing " + settings.allowed_peers;
    if (!settings.proxy_protocol_from.empty()) text += "; PROXY headers from " + settings.proxy_protocol_from;
    if (settings.emulation_all_users) text += "; open to every local user";
    // Each part brings its own leading "; " because the text is appended to a line already begun.
    return text + "; " + limits(settings);
}

std::string AccessAddressHint(const ZELNetAccessSettings& settings) {
    std::string hint;
    const auto add = [&hint](const std::string& part) { hint += (hint.empty() ? "" : "; ") + part; };
    if (!settings.bind_address.empty())
        add("--bind \"" + settings.bind_address + "\" must be one IPv4 or IPv6 address");
    if (!settings.allowed_peers.empty())
        add("--allow \"" + settings.allowed_peers + "\" must be IPv4 or IPv6 addresses or CIDR ranges");
    if (!settings.proxy_protocol_from.empty())
        add("--proxy-from \"" + settings.proxy_protocol_from +
            "\" must be IPv4 or IPv6 addresses or CIDR ranges");
    return hint;
}

std::string AccessStatistics(const ZELNetAccessSettings& settings, ZELNetServer& server) {
    ZELNetAccessCounts counts;
    // The counts are asked for only when a setting is given; a failed query also gives the empty
    // string.
    if (!anySet(settings) || ZELNetGetAccessCounts(&server, counts) != 0) return "";
    return "r7net: " + limits(settings) + "; refused " + Counted(counts.not_allowed, "peer") +
           " outside --allow, " + std::to_string(counts.over_max_connections) + " over --max-connections, " +
           std::to_string(counts.over_max_per_peer) + " over --max-connections-per-peer, " +
           Counted(counts.bad_proxy_header, "bad PROXY header");
}

}  // namespace r7tool
