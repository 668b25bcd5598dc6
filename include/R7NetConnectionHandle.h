// Public: a connection kept past its handler's call and written to from any thread, for the r7net face.
#pragma once

#include <initializer_list>
#include <system_error>

#include "R7NetByteView.h"
#include "R7NetConnection.h"
#include "R7NetErrorCode.h"
#include "StrongPtr.h"
#include "ZELChannel.h"

namespace r7net {

// A counted reference to a connection, for a host that answers later or
// from elsewhere (a chat room's members, a push to a subscriber). Take one
// inside the handler, `r7net::ConnectionHandle handle(peer);`, and keep it
// as long as needed: copying and destroying are thread-safe (as for
// std::shared_ptr, one handle object is not assigned while others use
// it), and every send may come from any thread at any time, each one whole
// (two sends wait for each other; a send may also wait for the reply its
// handler is sending). Once the connection has ended (its peer left, the
// server closed it or stopped, Close() was called) every send returns
// E_ZEL_CONNECTION_CLOSED (std::errc::connection_reset) and touches nothing
// but the connection object the handle keeps alive. The handle does not
// keep a server running, and a send to a connection whose server is gone
// fails the same way. Receiving is the handler's alone.
class ConnectionHandle {
public:
    ConnectionHandle() noexcept = default;
    // A handle of the connection the view shows (empty for an empty view).
    explicit ConnectionHandle(const Connection& connection) : channel_(connection.Raw()) {}

    // Holds a connection (ended or not).
    explicit operator bool() const noexcept { return channel_.get() != nullptr; }
    // The connection has not ended yet.
    bool IsConnected() const { return channel_ && channel_->IsConnected(); }

    // As Connection::SendFrame.
    [[nodiscard]] std::error_code SendFrame(ByteView payload) const { return view().SendFrame(payload); }
    // As Connection::SendCollection.
    template <class Blocks>
    [[nodiscard]] std::error_code SendCollection(const Blocks& blocks) const {
        return view().SendCollection(blocks);
    }
    // As above, for a braced list of blocks.
    [[nodiscard]] std::error_code SendCollection(std::initializer_list<ByteView> blocks) const {
        return view().SendCollection(blocks);
    }
    // Ends the connection; a handler of it learns of the end at its next
    // call (the close handler runs, when there is one).
    void Close() const {
        if (channel_) channel_->Close();
    }
    // As Connection::Peer.
    PeerInfo Peer() const { return view().Peer(); }
    // Both hold the same connection.
    friend bool operator==(const ConnectionHandle& a, const ConnectionHandle& b) noexcept {
        return a.channel_.get() == b.channel_.get();
    }
    // They hold different connections.
    friend bool operator!=(const ConnectionHandle& a, const ConnectionHandle& b) noexcept {
        return !(a == b);
    }

private:
    Connection view() const noexcept { return Connection(channel_.get()); }

    KorBase::StrongPtr<ZELChannel> channel_;
};

}  // namespace r7net
