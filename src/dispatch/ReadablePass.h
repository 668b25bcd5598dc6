// Internal: a pass of a network thread that dispatches a connection whenever it is readable.
#pragma once

#include "PassWaits.h"
#include "ReactorPass.h"

class ZELNetReactor;

// The host reads each message from the socket itself, inside Dispatch:
// nothing is held back or written by the loop, and a TLS connection whose
// session holds decrypted input is dispatched without waiting for its socket.
class ReadablePass final : public ReactorPass {
public:
    explicit ReadablePass(ZELNetReactor& ioReactor) : reactor(ioReactor) {}

    void holdBack(ReactorLoopState&) override {}
    Select select(ReactorLoopState& ioState, Acceptor::Turn& ioTurn) override;
    // A balancer's header and a TLS handshake first, then Dispatch for
    // each readable connection.
    void scan(ReactorLoopState& ioState) override;
    void finish() override {}

private:
    TlsWait tlsWait();

    ZELNetReactor& reactor;
};
