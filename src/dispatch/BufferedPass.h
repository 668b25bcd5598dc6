// Internal: a pass of a network thread that dispatches a connection once a whole message is buffered.
#pragma once

#include <cstdint>

#include "ReactorPass.h"
#include "ZELNetReactor.h"

// Receives what each readable socket holds without waiting, into the
// connection's budgeted input, and calls Dispatch only once a whole
// message is there, so a peer that trickles holds memory, never the
// thread; a connection whose reply is still queued is watched for
// writing, and its next message waits.
class BufferedPass final : public ReactorPass {
public:
    explicit BufferedPass(ZELNetReactor& ioReactor) : reactor(ioReactor) {}

    // Asks each connection what it waits for (ServerConnection::waitsFor)
    // and applies the answer to the sets; while the budget is spent, the
    // largest partial message may be closed first (relieveSpentBudget).
    void holdBack(ReactorLoopState& ioState) override;
    Select select(ReactorLoopState& ioState, Acceptor::Turn& ioTurn) override;
    // Flushes, receives and dispatches by what each connection holds; a
    // TLS connection's handshake steps first.
    void scan(ReactorLoopState& ioState) override;
    // Queued replies go out while their peers keep taking bytes, as a
    // reply being written when the server stops does; a queue that moves
    // nothing for the peer's send time-out (or
    // ZELNetConnection::kStalledPeerMs) is left to the closing.
    void finish() override;

private:
    using Sweep = ZELNetReactor::Sweep;
    // What the connections need of the coming select.
    struct Needs {
        // One can be served without waiting: a whole message is buffered, or
        // its TLS session holds input that select does not show.
        bool ready = false;
        bool memory = false;      // one waits for the budget to free
        bool handshakes = false;  // a TLS handshake is under way, to be cut near its time-out
        // A queued reply or a partial message has a time limit to be looked at.
        bool timers = false;
    };

    Needs needsOf(WinSock::SocketSet& ioWorking, WinSock::SocketSet& oWritable);
    // When a connection's receives have been refused by the budget for
    // kSpentBudgetGraceMs, none taking a byte, closes this thread's largest
    // partial message: messages that each hold part of a spent budget
    // would otherwise wait for one another. One that would fit once the
    // queued replies are out waits for them instead: they are bounded in
    // time, and the wait is the server's, not its peer's.
    void relieveSpentBudget(ReactorLoopState& ioState);
    // Whether the connection's message fits beside iInputs, what all
    // messages hold, with no reply charged.
    bool finishesOnceRepliesAreOut(ZELNetConnection& ioConnection, uint64_t iInputs);
    // One connection of the scan, iOrdinal counting the dispatches so far:
    // its events handled, and what its verdict
    // (ServerConnection::judgeBuffered) says done.
    Sweep serveBuffered(ReactorLoopState& ioState, ServerConnection& ioConnection, SOCKET iSocket,
                        bool iReadable, bool iWritable, int& ioOrdinal, int iTotal);
    // A Dispatch verdict: unless the first bytes are a PROXY header that
    // must not come, Dispatch; input that cannot be followed is closed
    // after it, with its record.
    Sweep dispatchBuffered(ReactorLoopState& ioState, ServerConnection& ioConnection, SOCKET iSocket,
                           const ServerConnection::Verdict& iVerdict, int& ioOrdinal, int iTotal);
    // A connection that went raw: dispatched whenever it has input, its
    // replies still queued and paced.
    Sweep serveRaw(ReactorLoopState& ioState, ServerConnection& ioConnection, SOCKET iSocket, bool iReadable,
                   bool iWritable, int& ioOrdinal, int iTotal);
    // A connection its host closed with replies queued: they go out as the
    // socket takes them, and it closes once they are out, the send failed,
    // or they moved no byte for the send time-out (kStalledPeerMs without one).
    Sweep sendBeforeClosing(ReactorLoopState& ioState, ServerConnection& ioConnection, bool iWritable);
    // A queued reply that has moved no byte for the connection's send
    // time-out, or moves below the minimum rate, closes it with a record.
    Sweep paceReply(ReactorLoopState& ioState, ServerConnection& ioConnection);

    ZELNetReactor& reactor;
    // What holdBack found for the select that follows it.
    Needs needs;
};
