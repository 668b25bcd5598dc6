// Internal: who may connect to a server and how many at once: the checks made on each new peer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "CriticalSection.h"
#include "PeerAddressList.h"
#include "ZELNetAccess.h"

// What was refused since the server was made; shared by its runs.
struct AccessCounters {
    std::atomic<uint64_t> not_allowed{0};
    std::atomic<uint64_t> over_max_connections{0};
    std::atomic<uint64_t> over_max_per_peer{0};
    std::atomic<uint64_t> bad_proxy_header{0};
    ZELNetAccessCounts snapshot() const;
};

class AccessPolicy;

// One admitted stream connection's place under the limits, given back when
// the ticket goes (with the connection from its thread's list). Empty when
// no limit is set, and then costs nothing.
class ConnectionTicket {
public:
    ConnectionTicket() = default;
    ConnectionTicket(std::shared_ptr<AccessPolicy> iPolicy, const IpAddress& iPeer, bool iInetPeer);
    ~ConnectionTicket();
    ConnectionTicket(ConnectionTicket&& other) noexcept;
    ConnectionTicket& operator=(ConnectionTicket&& other) noexcept;
    ConnectionTicket(const ConnectionTicket&) = delete;
    ConnectionTicket& operator=(const ConnectionTicket&) = delete;
    bool holdsPlace() const { return policy_ != nullptr; }

private:
    void giveBack();

    std::shared_ptr<AccessPolicy> policy_;
    IpAddress peer_;
    bool inet_peer_ = false;
};

// Made at each start from the resolved settings; every network thread of
// that run asks it, so all of it is safe from any thread. Addresses are
// IPv4 or IPv6 (an IPv4 peer of a dual-stack socket as IPv4). Each refusal is counted and written as a
// Warning naming the address; the log folds repeats of one text within a second, so a peer that tries again
// and again costs a line or two a second.
class AccessPolicy : public std::enable_shared_from_this<AccessPolicy> {
public:
    // 0, or E_ZEL_BAD_ADDRESS (with an Error record naming the setting and
    // its entry) for a list that cannot be read.
    static int create(const ZELNetAccessSettings& iSettings, std::shared_ptr<AccessCounters> iCounters,
                      std::shared_ptr<AccessPolicy>& oPolicy);

    // Whether any setting restricts who may connect or how many; a run
    // without one skips the checks.
    bool restrictsAnything() const { return restrictsPeers() || hasProxies() || limitsConnections(); }
    bool restrictsPeers() const { return !allowed_.empty(); }
    // False (counted, warned) for a peer outside AllowedPeers; a datagram's
    // sender is judged the same way.
    bool allows(const IpAddress& iPeer, bool iDatagram);
    // Whether a stream connection from iPeer must begin with a PROXY header.
    bool expectsProxyHeader(const IpAddress& iPeer) const { return proxies_.contains(iPeer); }
    bool hasProxies() const { return !proxies_.empty(); }
    // A bad header (missing, malformed, too long, untrusted): counted.
    void countBadProxyHeader() { counters_->bad_proxy_header.fetch_add(1, std::memory_order_relaxed); }
    // A place for one more connection of iPeer; false (counted, warned) past
    // MaxConnections or MaxConnectionsPerPeer. A peer of the emulated
    // families (not iInetPeer) has no address to count by: only
    // MaxConnections applies. An IPv6 peer is counted by its /64: one host
    // is given a whole /64 and may take any address of it.
    bool admit(const IpAddress& iPeer, bool iInetPeer, ConnectionTicket& oTicket);

private:
    friend class ConnectionTicket;
    AccessPolicy(PeerAddressList iAllowed, PeerAddressList iProxies, const ZELNetAccessSettings& iSettings,
                 std::shared_ptr<AccessCounters> iCounters);
    bool limitsConnections() const { return max_connections_ != 0 || max_per_peer_ != 0; }
    bool takePlace(const IpAddress& iPeer, bool iInetPeer);
    void release(const IpAddress& iPeer, bool iInetPeer);

    const PeerAddressList allowed_;
    const PeerAddressList proxies_;
    const uint32_t max_connections_;
    const uint32_t max_per_peer_;
    std::shared_ptr<AccessCounters> counters_;
    std::atomic<uint32_t> open_{0};
    KorSynch::CriticalSectionPtr peers_lock_;  // a leaf
    // By peerKey: the IPv4 address, or the /64 of an IPv6 one.
    std::unordered_map<std::string, uint32_t> open_by_peer_ R7NET_GUARDED_BY(*peers_lock_);
};
