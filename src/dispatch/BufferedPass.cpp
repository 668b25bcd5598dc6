#include "BufferedPass.h"

#include <string>
#include <vector>

#include "PassWaits.h"
#include "SteadyMilliseconds.h"

namespace {

// While the budget is spent, how soon a starved socket is looked at again.
constexpr WinSock::timeval kMemoryRetry{0, 10000};
// The longest wait for writable sockets while queued replies go out at the end.
constexpr WinSock::timeval kQueuedReplyWait{0, 100000};
// A budget that no refund has eased for this long while connections wait
// for it is held by partial messages that cannot finish.
constexpr int64_t kSpentBudgetGraceMs = 2000;

}  // namespace

void BufferedPass::holdBack(ReactorLoopState& ioState) {
    needs = needsOf(ioState.working, ioState.writable);
    if (needs.memory) relieveSpentBudget(ioState);
}

BufferedPass::Needs BufferedPass::needsOf(WinSock::SocketSet& ioWorking, WinSock::SocketSet& oWritable) {
    Needs found;
    const int64_t now = SteadyMilliseconds();
    const uint64_t refunds = reactor.context.budget->refunds();
    KorSynch::CriticalSection::SmartLock lock(*reactor.connections_lock);
    for (const KorBase::StrongPtr<ServerConnection>& connection : reactor.connections) {
        const SOCKET s = connection->getNetHandle();
        const ServerConnection::Wants wants = connection->waitsFor(refunds, now);
        switch (wants.interest) {
            case ServerConnection::Interest::Readable:
                break;
            case ServerConnection::Interest::Handshake:
                found.handshakes = true;
                break;
            case ServerConnection::Interest::Writable:
                FD_CLR(s, &ioWorking);
                FD_SET(s, &oWritable);
                break;
            case ServerConnection::Interest::Memory:
                FD_CLR(s, &ioWorking);
                found.memory = true;
                break;
            case ServerConnection::Interest::Nothing:
                FD_CLR(s, &ioWorking);
                break;
        }
        found.ready = found.ready || wants.ready;
        found.timers = found.timers || wants.timed;
    }
    return found;
}

ReactorPass::Select BufferedPass::select(ReactorLoopState& ioState, Acceptor::Turn& ioTurn) {
    Select select;
    // Without input, handshakes and queued replies are still looked at for
    // their time-outs.
    select.scans_quiet = needs.ready || needs.handshakes || needs.timers;
    if (ioState.working.Empty() && ioState.writable.Empty()) {
        // Every socket waits for memory: nothing to select on until some frees.
        select.selects = false;
        select.sleeps = !needs.ready;
        return select;
    }
    select.timeout = needs.ready    ? &kNoWait
                     : needs.memory ? &kMemoryRetry
                                    : SelectTimeout(needs.handshakes ? TlsWait::Handshakes : TlsWait::None,
                                                    ioTurn, &ioState.timeout);
    if (needs.timers) select.timeout = AtMost(select.timeout, kReplyCheck);
    select.writes = !ioState.writable.Empty();
    return select;
}

void BufferedPass::scan(ReactorLoopState& ioState) {
    int ordinal = 0;
    const int total = ioState.connection_count;
    reactor.sweepConnections(ioState.watched, [&](ServerConnection& ioConnection, SOCKET iSocket) {
        // The dispatcher may be gone with the server.
        if (reactor.abandoned.load()) return Sweep::Skip;
        const bool readable = FD_ISSET(iSocket, &ioState.working);
        const bool writable = FD_ISSET(iSocket, &ioState.writable);
        switch (ioConnection.stage()) {
            case ServerConnection::Stage::ProxyHeader:
                return reactor.continueHeaderLocked(ioState, ioConnection, iSocket, readable);
            case ServerConnection::Stage::Closing:
                return sendBeforeClosing(ioState, ioConnection, writable);
            case ServerConnection::Stage::ClosedByHost:
                return reactor.removeClosedByHostThread(ioState, ioConnection);
            case ServerConnection::Stage::Handshake:
                return reactor.advanceHandshake(ioState, ioConnection, readable);
            case ServerConnection::Stage::HostReads:
                return Sweep::Keep;
            case ServerConnection::Stage::Raw:
                return serveRaw(ioState, ioConnection, iSocket, readable, writable, ordinal, total);
            case ServerConnection::Stage::Messages:
                break;
        }
        return serveBuffered(ioState, ioConnection, iSocket, readable, writable, ordinal, total);
    });
}

BufferedPass::Sweep BufferedPass::serveBuffered(ReactorLoopState& ioState, ServerConnection& ioConnection,
                                                SOCKET iSocket, bool iReadable, bool iWritable,
                                                int& ioOrdinal, int iTotal) {
    ZELNetConnection::Intake intake = ZELNetConnection::Intake::Nothing;
    if (iWritable && !ioConnection.handleWritable(ioState.info))
        intake = ZELNetConnection::Intake::PeerGone;
    else if (ioConnection.takesInput(iReadable))
        intake = ioConnection.handleReadable(*reactor.context.budget, ioState.info);
    const ServerConnection::Verdict verdict =
        ioConnection.judgeBuffered(intake, *reactor.context.budget, SteadyMilliseconds());
    switch (verdict.act) {
        case ServerConnection::Verdict::Act::Keep:
            break;
        case ServerConnection::Verdict::Act::Close:
            return reactor.closeCounted(ioState, ioConnection, verdict.reason, verdict.detail);
        case ServerConnection::Verdict::Act::Dispatch:
            return dispatchBuffered(ioState, ioConnection, iSocket, verdict, ioOrdinal, iTotal);
    }
    return Sweep::Keep;
}

BufferedPass::Sweep BufferedPass::dispatchBuffered(ReactorLoopState& ioState, ServerConnection& ioConnection,
                                                   SOCKET iSocket, const ServerConnection::Verdict& iVerdict,
                                                   int& ioOrdinal, int iTotal) {
    // A forged PROXY header reads as a frame length out of range: it is
    // told apart before any verdict on the message is written.
    if (!reactor.passesFirstBytesLocked(ioConnection, iSocket))
        return reactor.removeCounted(ioState, ioConnection, &ZELNetThreadCounters::closed_refused_peer);
    if (iVerdict.unusable) ioConnection.recordClose(iVerdict.reason);
    Sweep sweep =
        reactor.dispatchOne(ioState, ioConnection, iSocket, ++ioOrdinal, iTotal, iVerdict.close_counter);
    if (iVerdict.unusable && sweep == Sweep::Keep) {
        reactor.countClose(ioState, ioConnection, iVerdict.close_counter);
        ioConnection.Close();
        sweep = ioConnection.isClosing() ? Sweep::Keep : Sweep::Remove;
    }
    if (sweep == Sweep::Remove) --ioState.connection_count;
    return sweep;
}

BufferedPass::Sweep BufferedPass::serveRaw(ReactorLoopState& ioState, ServerConnection& ioConnection,
                                           SOCKET iSocket, bool iReadable, bool iWritable, int& ioOrdinal,
                                           int iTotal) {
    // A failed send is the host's to see, on its next read.
    const bool failed = iWritable && !ioConnection.handleWritable(ioState.info);
    if (!failed && ioConnection.hasOutput()) return paceReply(ioState, ioConnection);
    ioConnection.replyGone();
    if (!failed && !iReadable && !ioConnection.holdsInput() && !ioConnection.holdsBufferedInput())
        return Sweep::Keep;
    const Sweep verdict = reactor.dispatchOne(ioState, ioConnection, iSocket, ++ioOrdinal, iTotal);
    if (verdict == Sweep::Remove) --ioState.connection_count;
    return verdict;
}

BufferedPass::Sweep BufferedPass::sendBeforeClosing(ReactorLoopState& ioState, ServerConnection& ioConnection,
                                                    bool iWritable) {
    const bool failed = iWritable && !ioConnection.handleWritable(ioState.info);
    if (!failed && ioConnection.closingRepliesMove(SteadyMilliseconds())) return Sweep::Keep;
    // Closed by a host thread outside the loop, unless Dispatch was counted.
    return reactor.removeClosedByHostThread(ioState, ioConnection);
}

BufferedPass::Sweep BufferedPass::paceReply(ReactorLoopState& ioState, ServerConnection& ioConnection) {
    CloseReason reason;
    if (!ioConnection.replyOverdue(SteadyMilliseconds(), &reason)) return Sweep::Keep;
    return reactor.closeCounted(ioState, ioConnection, reason);
}

void BufferedPass::finish() {
    std::vector<KorBase::StrongPtr<ServerConnection>> pending;
    {
        KorSynch::CriticalSection::SmartLock lock(*reactor.connections_lock);
        for (const KorBase::StrongPtr<ServerConnection>& connection : reactor.connections)
            if (connection->hasOutput()) pending.push_back(connection);
    }
    // Since when each queue has moved no byte.
    std::vector<int64_t> still_since(pending.size(), SteadyMilliseconds());
    while (!pending.empty() && !reactor.abandoned.load()) {
        WinSock::SocketSet writable;
        FD_ZERO(&writable);
        for (const KorBase::StrongPtr<ServerConnection>& connection : pending)
            FD_SET(connection->getNetHandle(), &writable);
        WinSock::timeval wait = kQueuedReplyWait;
        if (WinSock::SelectSockets(nullptr, &writable, nullptr, &wait) == SOCKET_ERROR) return;
        const int64_t now = SteadyMilliseconds();
        for (size_t i = 0; i < pending.size();) {
            ZELNetConnection& connection = *pending[i];
            const uint64_t before = connection.queuedBytes();
            const bool failed =
                FD_ISSET(connection.getNetHandle(), &writable) && connection.flushOutput() != 0;
            if (connection.queuedBytes() != before) still_since[i] = now;
            if (failed || !connection.hasOutput() || connection.heldOutputFor(now - still_since[i])) {
                // Done, or its peer is stuck: the stop closes it.
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                still_since.erase(still_since.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
}

void BufferedPass::relieveSpentBudget(ReactorLoopState& ioState) {
    const int64_t now = SteadyMilliseconds();
    const ZELNetConnection* largest = nullptr;
    uint64_t most = 0;
    bool starved = false;
    // What messages hold; queued replies hold the rest, and go out or are
    // closed by their own time limits.
    const uint64_t replies = reactor.context.budget->replies().charged();
    const uint64_t charged = reactor.context.budget->charged();
    const uint64_t inputs = charged > replies ? charged - replies : 0;
    reactor.sweepConnections(ioState.watched, [&](ServerConnection& ioConnection, SOCKET) {
        if (ioConnection.starvedFor(now, kSpentBudgetGraceMs) &&
            !finishesOnceRepliesAreOut(ioConnection, inputs))
            starved = true;
        const uint64_t held = ioConnection.partialHolding();
        if (held > most) {
            most = held;
            largest = &ioConnection;
        }
        return Sweep::Skip;
    });
    if (!starved || largest == nullptr) return;
    ioState.connection_count -=
        reactor.sweepConnections(ioState.watched, [&](ServerConnection& ioConnection, SOCKET) {
            // The others wait a while longer for what the close gives back.
            ioConnection.waitLongerForBudget(now);
            if (&ioConnection != largest) return Sweep::Skip;
            ioConnection.closeFor(CloseReason::LargestHolderOfSpentBudget,
                                  std::to_string(most) + " bytes held, the budget " +
                                      std::to_string(reactor.context.budget->limit()));
            reactor.countClose(ioState, ioConnection, &ZELNetThreadCounters::closed_budget);
            return Sweep::Remove;
        });
}

bool BufferedPass::finishesOnceRepliesAreOut(ZELNetConnection& ioConnection, uint64_t iInputs) {
    const uint64_t announced = ioConnection.announcedInput();
    const uint64_t held = ioConnection.inputHeld();
    const uint64_t needed = announced > held ? announced - held : 0;
    return iInputs + needed <= reactor.context.budget->largestHolder();
}
