/*
 * Decides, for one accepted connection, what the coming select should wait for and what its loop
 * does after the events. On a pass, waitsFor settles the budget and server-wait state before
 * interest picks the wait; the handlers then move bytes, and judgeBuffered turns the outcome into
 * keeping, closing or dispatching. The budget flag, the raw and framed marks and the reply's pace
 * carry over from pass to pass, so a step that skips its update misleads later ones. The overdue
 * methods compare the caller's clock with times kept here or by the base class.
 */
#include "ServerConnection.h"

#include <string>
#include <utility>

#include "CloseCounters.h"
#include "MemoryBudget.h"
#include "SteadyMilliseconds.h"
#include "ThreadCounting.h"

namespace {

// The reason a connection whose input cannot be followed is closed for.
CloseReason closeReasonOf(ConnectionInput::Message iVerdict) {
    // Only the verdicts judgeMessage cannot use arrive here; Whole and Partial are dealt with
    // before, so the default stands for LengthOutOfRange.
    switch (iVerdict) {
        case ConnectionInput::Message::BadBlockLength:
            return CloseReason::BadBlockLength;
        case ConnectionInput::Message::PastCollectionCap:
            return CloseReason::CollectionPastCap;
        default:
            return CloseReason::LengthOutOfRange;
    }
}

ServerConnection::Verdict closeVerdict(CloseReason iReason, std::string iDetail = std::string()) {
    ServerConnection::Verdict verdict;
    verdict.act = ServerConnection::Verdict::Act::Close;
    verdict.reason = iReason;
    verdict.detail = std::move(iDetail);
    return verdict;
}

}  // namespace

// The first branch that fits wins, so their order is the priority. A connection that fits none
// keeps the defaults: it waits for a readable socket, neither ready nor timed.
ServerConnection::Wants ServerConnection::interest(bool* oHeld) {
    Wants wants;
    if (reads_proxy_header) {
        // Read as it comes; its deadline is looked at now and then.
        wants.timed = true;
    } else if (isClosing()) {
        // Closed by its host: only the replies still queued, and a host
        // thread's write under way, go out first.
        wants.interest = sendsQueue() ? Interest::Writable : Interest::Nothing;
        // Exactly one of the two is set: with bytes owed the timer watches them, with none left
        // the close needs no wait.
        wants.timed = owesOutput();
        wants.ready = !wants.timed;
    } else if (handshaking()) {
        wants.interest = Interest::Handshake;
    } else if (hasOutput()) {
        // Its next message waits until the reply is out.
        wants.interest = sendsQueue() ? Interest::Writable : Interest::Nothing;
        wants.timed = true;
        *oHeld = true;
    } else if (hostReads()) {
        // The host thread's read takes the peer's bytes: looked at again on
        // the timer, to be served once it is done.
        wants.interest = Interest::Nothing;
        wants.timed = true;
    } else if (raw_input) {
        // Its host reads what is buffered first, then the socket.
        wants.ready = holdsInputThisPass() || holdsBufferedInput();
    } else if (holdsInputThisPass() && bufferedMessage() == ConnectionInput::Message::Whole) {
        // Tested before the budget wait: a whole message already in memory needs no further
        // receive, so a spent budget must not hold up its dispatch.
        wants.interest = Interest::Nothing;
        wants.ready = true;
    } else if (waits_for_budget) {
        // Not read, and so no CPU spent on it, until memory frees: its
        // peer waits in the socket.
        wants.interest = Interest::Memory;
        *oHeld = true;
    } else if (holdsBufferedInput()) {
        wants.ready = true;
    }
    return wants;
}

// The answer is kept until waitsFor resets it, so bytes received later in the same pass do not
// change it. The deadline checks ask holdsInput itself for that reason.
bool ServerConnection::holdsInputThisPass() {
    if (input_this_pass == InputThisPass::Unknown)
        input_this_pass = holdsInput() ? InputThisPass::Holds : InputThisPass::Empty;
    return input_this_pass == InputThisPass::Holds;
}

ServerConnection::Wants ServerConnection::waitsFor(uint64_t iRefunds, int64_t iNowMs) {
    // Both resets must come before interest, which reads the flag and the cached answer. A receive
    // refused at refund count 7 is tried again as soon as the count differs from 7.
    if (waits_for_budget && iRefunds != budget_refunds_seen) waits_for_budget = false;
    input_this_pass = InputThisPass::Unknown;
    bool held = false;
    Wants wants = interest(&held);
    // A partial message is cut near its receive time-out.
    if (!held && !wants.timed && getReceiveTimeOut() > 0 && !raw_input && holdsInputThisPass())
        wants.timed = true;
    // Only the start and the end of a wait act here. Held at 5000 and let go at 8000, the
    // connection is given back 3000 ms; passes in between leave the start time alone.
    if (held && server_wait_since == 0) {
        server_wait_since = iNowMs;
    } else if (!held && server_wait_since != 0) {
        resumeAfterServerWait(iNowMs - server_wait_since);
        server_wait_since = 0;
    }
    return wants;
}

// The flush runs before the tally is destroyed, so the bytes it sent are counted even when it
// fails.
bool ServerConnection::handleWritable(CountedThreadInfo& ioInfo) {
    const ByteTally bytes(*this, ioInfo);
    return flushOutput() == 0;
}

// A queued reply is tested only for input held in the session; for the socket, interest already
// asks for no reading while a reply waits.
bool ServerConnection::takesInput(bool iReadable) {
    if (waits_for_budget) return false;
    return iReadable ||
           (holdsBufferedInput() && !hasOutput() && bufferedMessage() == ConnectionInput::Message::Partial);
}

ZELNetConnection::Intake ServerConnection::handleReadable(const MemoryBudget& iBudget,
                                                          CountedThreadInfo& ioInfo) {
    // Read first: a refund after the refusal then lets it try again.
    const uint64_t refunds = iBudget.refunds();
    Intake intake;
    {
        const ByteTally bytes(*this, ioInfo);
        intake = receiveAvailable();
    }
    noteIntake(intake, refunds);
    return intake;
}

// Repeated refusals keep the time of the first, which starvedFor measures from: refused at 1000
// and again at 4000, it has starved for 5000 ms at 6000. A received byte clears that time but not
// the wait flag, which waitsFor lifts.
void ServerConnection::noteIntake(Intake iIntake, uint64_t iRefunds) {
    if (iIntake == Intake::OverBudget) {
        waits_for_budget = true;
        budget_refunds_seen = iRefunds;
        if (budget_refused_since == 0) budget_refused_since = SteadyMilliseconds();
    } else if (iIntake == Intake::Received) {
        budget_refused_since = 0;
    }
}

// A connection without a TLS session has no handshake to wait for.
bool ServerConnection::handshaking() const {
    const TlsSession* session = tlsSession();
    return session != nullptr && !session->handshakeDone();
}

TlsSession::Step ServerConnection::stepHandshake(bool iReadable) {
    TlsSession& session = *tlsSession();
    TlsSession::Step step = iReadable || session.heldOutputBytes() != 0 ? session.continueHandshake(iReadable)
                                                                        : TlsSession::Step::Pending;
    // Only a pending step is held to the time-out, so a handshake that completes on this pass
    // counts as done even when it is late.
    if (step == TlsSession::Step::Pending && session.abandonIfOverdue()) step = TlsSession::Step::Failed;
    return step;
}

// Needs a TLS session, since the pointer is not tested.
ZELNetHandshakeFailure ServerConnection::handshakeFailure() const { return tlsSession()->handshakeFailure(); }

// Two separate limits: a reply that stands still, tested only with a send time-out set, and one
// that moves too slowly, tested with or without it.
bool ServerConnection::replyOverdue(int64_t iNowMs, CloseReason* oReason) {
    if (getSendTimeOut() > 0 && heldOutputFor(iNowMs - outputStillSince())) {
        *oReason = CloseReason::ReplyPastSendTimeout;
        return true;
    }
    const uint64_t sent = transferredBytes(true);
    // The first look only opens a window; until it has run its length the pace is not judged.
    if (reply_pace_.since_ms == 0 || iNowMs - reply_pace_.since_ms < kReplyPaceWindowMs) {
        if (reply_pace_.since_ms == 0) reply_pace_ = ReplyPace{iNowMs, sent, queuedBytes()};
        return false;
    }
    const uint64_t owed = kReplyMinRate * static_cast<uint64_t>(iNowMs - reply_pace_.since_ms) / 1000;
    // After 10000 ms, 4096 bytes a second make 40960 bytes owed; if only 15000 were queued when
    // the window began, 15000 are enough.
    const uint64_t needed = owed < reply_pace_.queued_at_start ? owed : reply_pace_.queued_at_start;
    if (sent - reply_pace_.sent_at_start >= needed) {
        reply_pace_ = ReplyPace{iNowMs, sent, queuedBytes()};
        return false;
    }
    *oReason = CloseReason::ReplyBelowMinimumRate;
    return true;
}

// Does not check that the message is partial; judgeMessage has settled that before it asks. A
// receive time-out of 0 turns the limit off.
bool ServerConnection::partialOverdue(int64_t iNowMs) {
    const int limit = getReceiveTimeOut();
    return limit > 0 && holdsInput() && iNowMs - inputStillSince() >= limit;
}

// Unlike partialOverdue, this measures from the message's start, so single bytes sent now and then
// do not keep it open. iMinRate must not be 0, as it divides.
bool ServerConnection::messageOverdue(int64_t iNowMs, uint32_t iDeadlineMs, uint64_t iMinRate,
                                      std::string* oDetail) {
    if (iDeadlineMs == 0 || raw_input) return false;
    const int64_t started = messageStartedAt();
    if (started == 0 || bufferedMessage() != ConnectionInput::Message::Partial) return false;
    // The deadline, and the time the bytes that came need at the minimum rate.
    const uint64_t came = bufferedBytes();
    // With a deadline of 10000 ms, a rate of 500 and 2000 bytes come, 4000 ms are added and the
    // message may take 14000 ms.
    const int64_t allowed = static_cast<int64_t>(iDeadlineMs) + static_cast<int64_t>(came * 1000 / iMinRate);
    if (iNowMs - started <= allowed) return false;
    *oDetail = std::to_string(iDeadlineMs) + " ms and " + std::to_string(iMinRate) + " bytes a second; " +
               std::to_string(came) + " bytes came";
    return true;
}

uint64_t ServerConnection::partialHolding() {
    if (isClosing() || raw_input || hasOutput()) return 0;
    const uint64_t held = inputHeld();
    if (held == 0 || bufferedMessage() != ConnectionInput::Message::Partial) return 0;
    return held;
}

// Follows the order of interest, so that a pass runs the step its select waited for. A queued
// reply outranks a host thread's read here too.
ServerConnection::Stage ServerConnection::stage() {
    if (reads_proxy_header) return Stage::ProxyHeader;
    if (isClosing()) return Stage::Closing;
    if (!IsConnected()) return Stage::ClosedByHost;
    if (handshaking()) return Stage::Handshake;
    if (hostReads() && !hasOutput()) return Stage::HostReads;
    return raw_input ? Stage::Raw : Stage::Messages;
}

ServerConnection::Verdict ServerConnection::judgeBuffered(Intake iIntake, const MemoryBudget& iBudget,
                                                          int64_t iNowMs) {
    // A refused allocation closes without a dispatch; a budget refusal does not, and goes on to
    // judgeMessage like any other intake.
    if (iIntake == Intake::Refused) return closeVerdict(CloseReason::RefusedAllocation);
    if (iIntake != Intake::PeerGone) return judgeMessage(iBudget, iNowMs);
    // Its host reads what is buffered, as frames, and then the end.
    noteFramed();
    Verdict verdict;
    verdict.act = Verdict::Act::Dispatch;
    verdict.close_counter = &ZELNetThreadCounters::closed_by_peer;
    return verdict;
}

ServerConnection::Verdict ServerConnection::judgeMessage(const MemoryBudget& iBudget, int64_t iNowMs) {
    CloseReason reason;
    // While a reply is queued the input is not looked at, so a buffered message waits even when it
    // is whole. Once the reply is out, replyGone clears its pace; otherwise the next reply would
    // be measured from the old window.
    if (hasOutput()) return replyOverdue(iNowMs, &reason) ? closeVerdict(reason) : Verdict();
    replyGone();
    const ConnectionInput::Message message = bufferedMessage();
    if (message == ConnectionInput::Message::Partial) {
        const uint64_t needed = announcedInput();
        // A message larger than the whole budget could never be completed by waiting for refunds,
        // so it is closed at once.
        if (!iBudget.canEverHold(needed))
            return closeVerdict(
                CloseReason::MessagePastBudget,
                std::to_string(needed) + " bytes, the budget " + std::to_string(iBudget.limit()));
        return partialOverdue(iNowMs) ? closeVerdict(CloseReason::MessagePastReceiveTimeout) : Verdict();
    }
    Verdict verdict;
    verdict.act = Verdict::Act::Dispatch;
    // A raw protocol's host reads the bytes raw; a frame host's Read fails
    // and closes as ever.
    if (turnsRaw(message)) return verdict;
    if (message == ConnectionInput::Message::Whole) {
        noteFramed();
        return verdict;
    }
    // Reached by input that breaks the framing, such as a length out of range after a whole
    // message; the same length in the very first bytes has turned the connection raw above.
    verdict.unusable = true;
    verdict.reason = closeReasonOf(message);
    verdict.close_counter = CloseCounterOf(verdict.reason);
    return verdict;
}
