// Public: a dispatcher of the library made from a callable, for the r7net face.
#pragma once

#include <atomic>
#include <exception>
#include <system_error>
#include <type_traits>
#include <utility>

#include "R7NetConnection.h"
#include "R7NetErrorCode.h"
#include "ZELNetCloseObserver.h"
#include "ZELNetDispatchSupport.h"
#include "ZELNetDispatcher.h"
#include "ZELNetProtocol.h"

namespace r7net {

// A message handler with a close handler, for Server::Start: made by
// WithCloseHandler(on_message, on_close).
template <class OnMessage, class OnClose>
struct Handlers {
    // Called for each message, as a handler alone is.
    OnMessage on_message;
    // Called once at the end of a stream connection, with the reason.
    OnClose on_close;
};

// on_message(r7net::Connection&) for each message, and on_close(
// r7net::Connection&, std::error_code reason) once when the connection ends.
template <class OnMessage, class OnClose>
Handlers<std::decay_t<OnMessage>, std::decay_t<OnClose>> WithCloseHandler(OnMessage&& on_message,
                                                                          OnClose&& on_close) {
    return {std::forward<OnMessage>(on_message), std::forward<OnClose>(on_close)};
}

namespace detail {

template <class Handler>
struct HandlerParts {
    using OnMessage = Handler;
    static OnMessage& onMessage(Handler& handler) { return handler; }
    static constexpr bool kHasClose = false;
    static void onClose(Handler&, Connection&, std::error_code) {}
};

template <class OnMessage_, class OnClose>
struct HandlerParts<Handlers<OnMessage_, OnClose>> {
    using OnMessage = OnMessage_;
    static OnMessage& onMessage(Handlers<OnMessage_, OnClose>& handlers) { return handlers.on_message; }
    static constexpr bool kHasClose = true;
    static_assert(std::is_void_v<std::invoke_result_t<OnClose&, Connection&, std::error_code>>,
                  "the close handler takes an r7net::Connection& and a std::error_code and returns nothing");
    static void onClose(Handlers<OnMessage_, OnClose>& handlers, Connection& connection,
                        std::error_code reason) {
        handlers.on_close(connection, reason);
    }
};

}  // namespace detail

// What a ZELNetDispatcher's Dispatch returns to keep the connection.
constexpr int kKeepConnection = ZEL_DISPATCH_KEEP;
// What it returns to have the loop close the connection (any value but
// kKeepConnection does).
constexpr int kCloseConnection = ZEL_DISPATCH_CLOSE;

// Calls the message handler, handler(connection), once for each message
// that arrives, on the server's network threads, several at once: it must
// be safe to call from several threads. On a stream server the message is
// there whole when the handler runs, and its receive returns it at once;
// the handler reads it (one receive) and may answer. (A peer whose first
// bytes begin no frame is served raw: the handler is called whenever it
// sends, a frame receive fails, and the connection ends.) It returns nothing;
// the connection is kept unless a transfer through it failed or it called
// Close(), and a stream connection is then closed by the loop.
//
// With WithCloseHandler, the end of a stream connection goes to
// on_close(connection, reason) once, with no message handler call for it.
// Ends the handler's thread sees: the peer closed or reset it
// (E_ZEL_CONNECTION_CLOSED, std::errc::connection_reset), it sent what
// cannot be read (E_ZEL_RECEIVE_FAILED), a transfer of the handler failed
// (that code), the handler called Close() or its connection was closed
// while it ran, by its raw channel or a handle (an empty code), or it threw
// (ZEL_UNKNOWN_EXCEPTION_CAUGHT). Ends the server makes by itself, which it
// tells through the dispatcher's ZELNetCloseObserver side (r7net::Server
// sets it; a host of the library's own server calls
// ZELNetSetServerCloseObserver with the dispatcher): idle, past the message
// deadline, a receive or send time-out (E_ZEL_TIMEOUT), the memory budget
// or a refused buffer (E_ZEL_RECEIVE_FAILED), at stop, on the stopping
// thread (E_ZEL_CONNECTION_CLOSED), and a ConnectionHandle's Close() from
// another thread (an empty code). The server tells only the ends Dispatch
// did not see, so no end is told twice. Refused peers and failed TLS
// handshakes never reach it. A UDP server's one connection never ends.
//
// An exception leaving the message handler is written as one Error record
// naming it (its what()) and the peer, and closes that connection; it
// never reaches the server. An exception leaving the close handler is
// dropped.
//
// r7net::Server makes and owns one; a host of the library's own server may
// make one with `new` too and must give it up with Release(), never delete.
template <class Handler>
class CallableDispatcher final : public ZELNetDispatcher, public ZELNetCloseObserver {
    using Parts = detail::HandlerParts<Handler>;

public:
    static_assert(std::is_void_v<std::invoke_result_t<typename Parts::OnMessage&, Connection&>>,
                  "the handler takes an r7net::Connection& and returns nothing");

    // Holds the handler (or the two of WithCloseHandler) for every call.
    explicit CallableDispatcher(Handler handler) : handler_(std::move(handler)) {}
    CallableDispatcher(const CallableDispatcher&) = delete;
    CallableDispatcher& operator=(const CallableDispatcher&) = delete;

    // The library's call for a connection with input: the handlers as described above.
    int Dispatch(ZELChannel* channel) override {
        holders_.fetch_add(1, std::memory_order_relaxed);
        const int verdict = channel != nullptr ? serve(channel) : kCloseConnection;
        Release();
        return verdict;
    }

    // The library's call for a connection the server closed by itself.
    void OnServerClose(ZELChannel* channel, int reason) noexcept override {
        if (channel == nullptr) return;
        holders_.fetch_add(1, std::memory_order_relaxed);
        Connection connection(channel);
        closed(connection, ErrorCode(reason));
        Release();
    }

    // The owner's hold. A stop that timed out may leave a network thread in
    // Dispatch after the server is gone; the last call to end then deletes
    // the dispatcher instead of its owner.
    void Release() noexcept {
        if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

private:
    ~CallableDispatcher() override = default;

    int serve(ZELChannel* channel) {
        Connection connection(channel);
        int input = ZEL_INPUT_UNKNOWN;
        (void)ZELNetGetDispatchInput(channel, input);
        // The loop calls once more when the peer has gone: that is the end
        // of the connection, not a message.
        if (input == ZEL_INPUT_PEER_GONE || input == ZEL_INPUT_UNREADABLE) {
            closed(connection,
                   ErrorCode(input == ZEL_INPUT_PEER_GONE ? E_ZEL_CONNECTION_CLOSED : E_ZEL_RECEIVE_FAILED));
            return kCloseConnection;
        }
        try {
            Parts::onMessage(handler_)(connection);
        } catch (const std::exception& failure) {
            return thrown(connection, failure.what());
        } catch (...) {
            return thrown(connection, nullptr);
        }
        if (connection.spent()) {
            closed(connection, connection.failure_);
            return kCloseConnection;
        }
        // Closed while the handler ran in a way this view did not see (its
        // raw channel, or a handle's Close on another thread): that is the
        // end as well, told once, here; the loop then takes it out.
        if (!channel->IsConnected()) closed(connection, std::error_code());
        return kKeepConnection;
    }

    int thrown(Connection& connection, const char* what) {
        ZELNetRecordHandlerFailure(connection.Raw(), what);
        closed(connection, ErrorCode(ZEL_UNKNOWN_EXCEPTION_CAUGHT));
        return kCloseConnection;
    }

    void closed(Connection& connection, std::error_code reason) noexcept {
        if constexpr (Parts::kHasClose) {
            if (ZELIsDatagramProtocol(connection.ProtocolType())) return;
            try {
                Parts::onClose(handler_, connection, reason);
            } catch (...) {
            }
        }
    }

    Handler handler_;
    // The owner, and each call in progress.
    std::atomic<long> holders_{1};
};

}  // namespace r7net
