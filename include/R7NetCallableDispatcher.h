// Public: a dispatcher of the library made from a callable, for the r7net face.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "R7NetConnection.h"
#include "ZELNetDispatcher.h"

namespace r7net {

// Calls handler(connection) for every connection with input, on the
// server's network threads, several at once: the handler must be safe to
// call from several threads. It returns nothing; the connection is kept
// unless a transfer through it failed or it called Close(), and a stream
// connection is then closed by the loop. An exception leaving the handler
// closes that connection too. (A UDP server's one connection always stays.)
//
// r7net::Server makes and owns one; a host of the library's own server may
// make one with `new` too and must give it up with Release(), never delete.
template <class Handler>
class CallableDispatcher final : public ZELNetDispatcher {
public:
    static_assert(std::is_void_v<std::invoke_result_t<Handler&, Connection&>>,
                  "the handler takes an r7net::Connection& and returns nothing");

    explicit CallableDispatcher(Handler handler) : handler_(std::move(handler)) {}
    CallableDispatcher(const CallableDispatcher&) = delete;
    CallableDispatcher& operator=(const CallableDispatcher&) = delete;

    int Dispatch(ZELChannel* channel) override {
        holders_.fetch_add(1, std::memory_order_relaxed);
        int verdict = kCloseConnection;
        if (channel != nullptr) {
            try {
                Connection connection(channel);
                handler_(connection);
                verdict = connection.spent() ? kCloseConnection : kKeepConnection;
            } catch (...) {
            }
        }
        Release();
        return verdict;
    }

    // The owner's hold. A stop that timed out may leave a network thread in
    // Dispatch after the server is gone; the last call to end then deletes
    // the dispatcher instead of its owner.
    void Release() noexcept {
        if (holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

private:
    ~CallableDispatcher() override = default;

    static constexpr int kKeepConnection = 0;
    static constexpr int kCloseConnection = 1;

    Handler handler_;
    // The owner, and each call in progress.
    std::atomic<long> holders_{1};
};

}  // namespace r7net
