#include "AccessPolicy.h"

#include <string>
#include <utility>

#include "IpAddress.h"
#include "NetLog.h"
#include "ZELNetStatus.h"

namespace {

// What MaxConnectionsPerPeer counts by: an IPv4 address, or the /64 of an
// IPv6 one, the least a site is given and which its hosts' temporary
// addresses come from, so that a peer cannot pass the limit by taking
// another of its own addresses.
std::string peerKey(const IpAddress& iPeer) {
    return std::string(1, iPeer.v6 ? '6' : '4') +
           std::string(reinterpret_cast<const char*>(iPeer.bytes), iPeer.v6 ? 8 : 4);
}

}  // namespace

// Each counter is loaded on its own, so refusals counted meanwhile may show in one field and not
// yet in another.
ZELNetAccessCounts AccessCounters::snapshot() const {
    ZELNetAccessCounts counts;
    counts.not_allowed = not_allowed.load(std::memory_order_relaxed);
    counts.over_max_connections = over_max_connections.load(std::memory_order_relaxed);
    counts.over_max_per_peer = over_max_per_peer.load(std::memory_order_relaxed);
    counts.bad_proxy_header = bad_proxy_header.load(std::memory_order_relaxed);
    return counts;
}

ConnectionTicket::ConnectionTicket(std::shared_ptr<AccessPolicy> iPolicy, const IpAddress& iPeer,
                                   bool iInetPeer)
    : policy_(std::move(iPolicy)), peer_(iPeer), inet_peer_(iInetPeer) {}

ConnectionTicket::~ConnectionTicket() { giveBack(); }

// The move empties the other's policy_, so its destructor gives nothing back and the place is
// counted once.
ConnectionTicket::ConnectionTicket(ConnectionTicket&& other) noexcept
    : policy_(std::move(other.policy_)), peer_(other.peer_), inet_peer_(other.inet_peer_) {}

ConnectionTicket& ConnectionTicket::operator=(ConnectionTicket&& other) noexcept {
    if (this != &other) {
        // The place held so far goes back before policy_ is overwritten, or it would stay counted
        // for good.
        giveBack();
        policy_ = std::move(other.policy_);
        peer_ = other.peer_;
        inet_peer_ = other.inet_peer_;
    }
    return *this;
}

void ConnectionTicket::giveBack() {
    if (policy_) policy_->release(peer_, inet_peer_);
    // Emptied so that a second call, such as the destructor's, releases nothing.
    policy_.reset();
}

AccessPolicy::AccessPolicy(PeerAddressList iAllowed, PeerAddressList iProxies,
                           const ZELNetAccessSettings& iSettings, std::shared_ptr<AccessCounters> iCounters)
    : allowed_(std::move(iAllowed)),
      proxies_(std::move(iProxies)),
      max_connections_(iSettings.max_connections),
      max_per_peer_(iSettings.max_connections_per_peer),
      counters_(std::move(iCounters)),
      peers_lock_(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_LEAF)) {}

int AccessPolicy::create(const ZELNetAccessSettings& iSettings, std::shared_ptr<AccessCounters> iCounters,
                         std::shared_ptr<AccessPolicy>& oPolicy) {
    PeerAddressList allowed, proxies;
    std::string bad;
    if (!PeerAddressList::parse(iSettings.allowed_peers, allowed, bad)) {
        NET_LOG_MESSAGE(
            Error, "ZELNetServer start(): AllowedPeers \"%1\": \"%2\" is no IPv4 or IPv6 address or range!",
            iSettings.allowed_peers, bad);
        return E_ZEL_BAD_ADDRESS;
    }
    if (!PeerAddressList::parse(iSettings.proxy_protocol_from, proxies, bad)) {
        NET_LOG_MESSAGE(
            Error,
            "ZELNetServer start(): ProxyProtocolFrom \"%1\": \"%2\" is no IPv4 or IPv6 address or range!",
            iSettings.proxy_protocol_from, bad);
        return E_ZEL_BAD_ADDRESS;
    }
    oPolicy.reset(new AccessPolicy(std::move(allowed), std::move(proxies), iSettings, std::move(iCounters)));
    return 0;
}

bool AccessPolicy::allows(const IpAddress& iPeer, bool iDatagram) {
    if (allowed_.empty() || allowed_.contains(iPeer)) return true;
    counters_->not_allowed.fetch_add(1, std::memory_order_relaxed);
    if (iDatagram)
        NET_LOG_MESSAGE(Warning, "ZELNetReactor: datagram from %1 dropped: not in AllowedPeers",
                        IpAddressText(iPeer));
    else
        NET_LOG_MESSAGE(Warning, "ZELNetReactor: connection from %1 closed: not in AllowedPeers",
                        IpAddressText(iPeer));
    return false;
}

bool AccessPolicy::admit(const IpAddress& iPeer, bool iInetPeer, ConnectionTicket& oTicket) {
    if (!limitsConnections()) return true;
    if (!takePlace(iPeer, iInetPeer)) return false;
    oTicket = ConnectionTicket(shared_from_this(), iPeer, iInetPeer);
    return true;
}

bool AccessPolicy::takePlace(const IpAddress& iPeer, bool iInetPeer) {
    // Taken before it is checked, so that threads admitting at once cannot
    // pass the limit together.
    const uint32_t open = open_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (max_connections_ != 0 && open > max_connections_) {
        open_.fetch_sub(1, std::memory_order_relaxed);
        counters_->over_max_connections.fetch_add(1, std::memory_order_relaxed);
        NET_LOG_MESSAGE(Warning, "ZELNetReactor: connection from %1 closed: MaxConnections (%2) reached",
                        iInetPeer ? IpAddressText(iPeer) : std::string("an emulated peer"), max_connections_);
        return false;
    }
    if (max_per_peer_ == 0 || !iInetPeer) return true;
    {
        KorSynch::CriticalSection::SmartLock guard(*peers_lock_);
        uint32_t& of_peer = open_by_peer_[peerKey(iPeer)];
        if (of_peer < max_per_peer_) {
            ++of_peer;
            return true;
        }
    }
    open_.fetch_sub(1, std::memory_order_relaxed);
    counters_->over_max_per_peer.fetch_add(1, std::memory_order_relaxed);
    NET_LOG_MESSAGE(Warning, "ZELNetReactor: connection from %1 closed: MaxConnectionsPerPeer (%2) reached",
                    IpAddressText(iPeer), max_per_peer_);
    return false;
}

void AccessPolicy::release(const IpAddress& iPeer, bool iInetPeer) {
    open_.fetch_sub(1, std::memory_order_relaxed);
    if (max_per_peer_ == 0 || !iInetPeer) return;
    KorSynch::CriticalSection::SmartLock guard(*peers_lock_);
    auto it = open_by_peer_.find(peerKey(iPeer));
    if (it == open_by_peer_.end()) return;
    if (--it->second == 0) open_by_peer_.erase(it);
}
