// Public: a client of the library that owns itself, for the r7net face.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "NetInitializer.h"
#include "R7NetConnection.h"
#include "R7NetErrorCode.h"
#include "R7NetProtocol.h"
#include "Strings.h"
#include "StrongPtr.h"
#include "ZELNetClient.h"
#include "ZELNetLastFailure.h"
#include "ZELNetTls.h"

namespace r7net {

// How Client::Connect reaches its server.
struct ConnectOptions {
    // The protocol of the server.
    Protocol protocol = Protocol::Tcp;
    // One TCP attempt instead of five (a few milliseconds apart).
    bool single_attempt = false;
    // TLS for a TCP client (ZELNetClientUseTls); unset leaves it to the
    // client settings key of the registry store. The initializer keeps
    // {protocol, single_attempt} free of a missing-initializer warning.
    std::optional<ZELNetTlsSettings> tls = std::nullopt;
};

// A connected ZELNetClient, owned, with a NetInitializer so that the
// library is up while it lives; its transfers are those of Connection.
// Move-only; a moved-from or failed Client is empty, and its transfers
// fail with E_ZEL_CONNECTION_CLOSED. Destruction disconnects, then gives
// the client up. A host that makes many short-lived clients keeps a
// NetInitializer of its own, so that the log channels are not rebuilt for
// each.
//
// A Client is no Connection: it owns what a Connection only shows, so it
// does not convert to one (a copy would dangle once the client is gone).
// View() gives a Connection of it explicitly, for code written against
// Connection&, valid while the client lives.
class Client : private Connection {
public:
    // The operations of Connection, on the client's own connection.
    using Connection::Close;
    using Connection::IsConnected;
    using Connection::kMaxDatagram;
    using Connection::kMaxFramePayload;
    using Connection::Peer;
    using Connection::ProtocolType;
    using Connection::Raw;
    using Connection::ReceiveCollection;
    using Connection::ReceiveDatagram;
    using Connection::ReceiveFrame;
    using Connection::SendCollection;
    using Connection::SendDatagram;
    using Connection::SendFrame;
    using Connection::SetReceiveTimeout;
    using Connection::SetSendTimeout;

    Client() noexcept : Connection(nullptr) {}
    // Takes what other held; other is empty after.
    Client(Client&& other) noexcept : Connection(nullptr) { swap(other); }
    // Disconnects what this held, then takes what other held.
    Client& operator=(Client&& other) noexcept {
        Client gone(std::move(other));
        swap(gone);
        return *this;
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { Disconnect(); }

    // Connects to host (a dotted or IPv6 address, "::1" or "[::1]", or a
    // name, UTF-8, each of whose addresses is tried in turn; for IPX the 8+12
    // hexadecimal digits of network and node) on port, which must not be 0:
    // kDefaultPort is the library's usual one. E_ZEL_BAD_ADDRESS for a
    // name with a zero byte in it; E_ZEL_TLS_BAD_SETTINGS (a TLS file that
    // cannot be used) or E_ZEL_TLS_UNAVAILABLE (a library without TLS) for
    // options.tls, before any connect, and E_ZEL_TLS_HANDSHAKE_FAILED for a
    // server that fails its verification; the library's connect statuses
    // otherwise (compare with std::errc: a refused connect is
    // std::errc::connection_refused). failure.detail says why, as the
    // library knew it: the system's error, OpenSSL's reason.
    static Client Connect(std::string_view host, std::uint16_t port, const ConnectOptions& options,
                          Failure& failure) {
        failure = Failure();
        if (port == 0) {
            failure = {std::make_error_code(std::errc::invalid_argument), "port 0"};
            return Client();
        }
        if (host.find('\0') != std::string_view::npos) {
            failure = {ErrorCode(E_ZEL_BAD_ADDRESS), "a zero byte in the server name"};
            return Client();
        }
        Client client;
        client.net_ = std::make_unique<NetInitializer>();
        client.client_ = ZELNetCreateClient(KorBase::MultiByteToWideChar(std::string(host), false).c_str(),
                                            static_cast<int>(options.protocol), port);
        if (!client.client_) {
            failure.code = ErrorCode(E_FAIL);
            return Client();
        }
        client.Rebind(client.client_.get());
        int status = options.tls ? ZELNetClientUseTls(client.client_.get(), *options.tls) : 0;
        if (status == 0) status = client.client_->connectServer(options.single_attempt);
        if (status == 0) return client;
        failure.code = ErrorCode(status);
        (void)ZELNetGetClientLastFailure(client.client_.get(), failure.detail);
        return Client();
    }
    // As above, with the code alone.
    static Client Connect(std::string_view host, std::uint16_t port, const ConnectOptions& options,
                          std::error_code& ec) {
        Failure failure;
        Client client = Connect(host, port, options, failure);
        ec = failure.code;
        return client;
    }
    // As above, with the default options (TCP, five attempts).
    static Client Connect(std::string_view host, std::uint16_t port, Failure& failure) {
        return Connect(host, port, ConnectOptions(), failure);
    }
    // As above, with the default options and the code alone.
    static Client Connect(std::string_view host, std::uint16_t port, std::error_code& ec) {
        return Connect(host, port, ConnectOptions(), ec);
    }
    // Throws r7net::Error (a std::system_error) with the failure's code and detail.
    static Client Connect(std::string_view host, std::uint16_t port, const ConnectOptions& options = {}) {
        Failure failure;
        Client client = Connect(host, port, options, failure);
        ThrowIfFailed(failure, "r7net::Client::Connect");
        return client;
    }

    // A Connection of this client, for code written against Connection&;
    // valid while the client lives and holds the same peer.
    Connection View() const noexcept { return Connection(client_.get()); }

    // Holds a client (connected when made; the peer may have gone since).
    explicit operator bool() const noexcept { return client_.get() != nullptr; }
    // Closes the connection; the client stays, empty of a peer.
    void Disconnect() {
        if (client_) client_->disconnect();
    }
    // The library's own client, for what the face does not wrap; null when empty.
    ZELNetClient* RawClient() const noexcept { return client_.get(); }

private:
    void swap(Client& other) noexcept {
        std::swap(net_, other.net_);
        std::swap(client_, other.client_);
        Rebind(client_.get());
        other.Rebind(other.client_.get());
    }

    // Declared first: the library stays up until the client is given up.
    std::unique_ptr<NetInitializer> net_;
    KorBase::StrongPtr<ZELNetClient> client_;
};

}  // namespace r7net
