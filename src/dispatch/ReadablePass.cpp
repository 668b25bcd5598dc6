/*
 * Serves a pass that dispatches a connection once it has input, without waiting for a whole
 * message. The state of the TLS connections sets the select's time-out and whether a quiet select
 * is still followed by a walk. The walk then takes each connection through its PROXY header,
 * handshake and first-bytes check before dispatchOne.
 */
#include "ReadablePass.h"

#include "ZELNetReactor.h"

ReactorPass::Select ReadablePass::select(ReactorLoopState& ioState, Acceptor::Turn& ioTurn) {
    Select select;
    const TlsWait wait = tlsWait();
    select.timeout = SelectTimeout(wait, ioTurn, &ioState.timeout);
    if (ioState.headers_pending != 0) select.timeout = AtMost(select.timeout, kReplyCheck);
    // Decrypted input or handshakes that select cannot show.
    select.scans_quiet = wait != TlsWait::None;
    return select;
}

TlsWait ReadablePass::tlsWait() {
    if (!reactor.context.tls) return TlsWait::None;
    TlsWait wait = TlsWait::None;
    KorSynch::CriticalSection::SmartLock lock(*reactor.connections_lock);
    for (const KorBase::StrongPtr<ServerConnection>& connection : reactor.connections) {
        // Buffered input outranks a handshake, so it ends the search; after a handshake the search
        // goes on, since a later connection may hold input.
        if (connection->holdsBufferedInput()) return TlsWait::Buffered;
        if (connection->handshaking()) wait = TlsWait::Handshakes;
    }
    return wait;
}

void ReadablePass::scan(ReactorLoopState& ioState) {
    using Sweep = ZELNetReactor::Sweep;
    int ordinal = 0;
    // Fixed before the sweep: removals lower connection_count, but each dispatch is given the same
    // total.
    const int total = ioState.connection_count;
    reactor.sweepConnections(ioState.watched, [&](ServerConnection& ioConnection, SOCKET iSocket) {
        const bool readable = FD_ISSET(iSocket, &ioState.working);
        if (ioConnection.reads_proxy_header)
            return reactor.continueHeaderLocked(ioState, ioConnection, iSocket, readable);
        if (ioConnection.handshaking()) return reactor.advanceHandshake(ioState, ioConnection, readable);
        // Input already decrypted does not make the socket readable, so it is asked for
        // separately.
        if (!readable && !ioConnection.holdsBufferedInput()) return Sweep::Skip;
        // The dispatcher may be gone with the server.
        if (reactor.abandoned.load()) return Sweep::Skip;
        if (!reactor.passesFirstBytesLocked(ioConnection, iSocket))
            return reactor.removeCounted(ioState, ioConnection, &ZELNetThreadCounters::closed_refused_peer);
        const Sweep verdict = reactor.dispatchOne(ioState, ioConnection, iSocket, ++ordinal, total);
        if (verdict == Sweep::Remove) --ioState.connection_count;
        return verdict;
    });
}
