// Internal: a connection a reactor accepted, with what its loop keeps of it and decides for it.
#pragma once

#include <cstdint>
#include <string>

#include "CloseReason.h"
#include "TlsSession.h"
#include "ZELNetConnection.h"
#include "ZELNetThreadInfo.h"

class CountedThreadInfo;
class MemoryBudget;

// The host's channel is the ZELNetConnection it derives from; what lies
// here is the network thread's alone (its loop reads and writes it under
// the reactor's connection lock, never a host thread). Each pass asks the
// connection what it waits for and applies the answer to the select sets.
class ServerConnection final : public ZELNetConnection {
public:
    using ZELNetConnection::ZELNetConnection;

    // What the connection waits for on the coming select.
    enum class Interest {
        Readable,   // input from its peer
        Writable,   // room for its queued reply (it reads nothing meanwhile)
        Handshake,  // its TLS handshake's next flight, readable and cut near its time-out
        Memory,     // the budget to free (it reads nothing meanwhile)
        Nothing,    // no socket event: it has work now, or only a close left
    };
    struct Wants {
        Interest interest = Interest::Readable;
        // It can be served without waiting: a whole message is buffered,
        // its TLS session holds input that select does not show, or it is
        // closed with nothing left to send.
        bool ready = false;
        // A queued reply, a partial message or a PROXY header has a time
        // limit to be looked at.
        bool timed = false;
    };
    // What a buffered connection waits for, iRefunds being the budget's
    // refunds() now (memory that came back lets a refused receive try
    // again) and iNowMs the steady clock. Time the server holds the peer
    // back (its reply queued, the budget spent) is not the peer's: the
    // message's clocks and the idle time start again when it ends.
    Wants waitsFor(uint64_t iRefunds, int64_t iNowMs);
    // Its TLS handshake is under way.
    bool handshaking() const;
    // The handshake's next step (iReadable: the socket has input): run
    // when input came or a flight the socket did not take is still held,
    // so the rest goes out on the passes that follow; Failed also once the
    // handshake has run past its time-out (with its record). Only while
    // handshaking().
    TlsSession::Step stepHandshake(bool iReadable);
    // Why it failed, once stepHandshake gave Failed.
    ZELNetHandshakeFailure handshakeFailure() const;
    // The events select found for it, handled, with the bytes they move
    // added to ioInfo's counters: bytes move only here and in Dispatch, so a
    // connection with nothing to do on a pass costs the counters nothing.
    // A writable socket takes what it can of the queued reply (false: the
    // send failed).
    bool handleWritable(CountedThreadInfo& ioInfo);
    // It is read this pass: its socket is readable (iReadable), or its TLS
    // session holds input that select does not show while no queued reply
    // or whole message comes first; never while the budget refuses it.
    bool takesInput(bool iReadable);
    // What the socket holds, into the input buffer, its budget verdict kept
    // (noteIntake) against iBudget's refunds.
    Intake handleReadable(const MemoryBudget& iBudget, CountedThreadInfo& ioInfo);
    // Keeps what a receive of the pass found about the budget: a refusal
    // stops reading until refunds move past iRefunds (their count before
    // the receive); a byte taken ends the refusal's time.
    void noteIntake(Intake iIntake, uint64_t iRefunds);

    // Where a buffered connection is in its life, and so which step its
    // pass runs.
    enum class Stage {
        ProxyHeader,   // a balancer's header is still coming
        Closing,       // closed by its host, its replies still going out
        ClosedByHost,  // closed by a host thread outside the loop
        Handshake,     // its TLS handshake is under way
        HostReads,     // a host thread outside Dispatch reads it, no reply queued
        Raw,           // a raw protocol's: dispatched whenever it has input
        Messages,      // whole messages before dispatch
    };
    Stage stage();

    // What the loop does with a buffered connection once the pass's events
    // are handled.
    struct Verdict {
        enum class Act {
            Keep,      // it waits: for its reply to go out, or for the rest of its message
            Close,     // closed for reason, with its record and the reason's counter
            Dispatch,  // handed to the host's Dispatch
        };
        Act act = Act::Keep;
        CloseReason reason = CloseReason::LengthOutOfRange;
        // What a close's record says of the limit, when it says more.
        std::string detail;
        // Dispatch of input that cannot be followed: its host's reads take
        // what is buffered and then fail as they always did, and the
        // connection closes for reason if its host has not closed it.
        bool unusable = false;
        // Dispatch: the counter of a close in it or after it
        // (closed_by_dispatcher: the host's close as closed_by_host).
        uint64_t ZELNetThreadCounters::*close_counter = &ZELNetThreadCounters::closed_by_dispatcher;
    };
    // The verdict on the front of its input, iIntake being what the pass's
    // events came to (PeerGone also for a failed send; Nothing when it was
    // not read), iBudget the server's and iNowMs the steady clock. A peer
    // that has gone is dispatched, so that its host sees the end; a whole
    // message, or first bytes that turn it raw (turnsRaw), too.
    Verdict judgeBuffered(Intake iIntake, const MemoryBudget& iBudget, int64_t iNowMs);

    // First bytes that cannot begin a frame (iMessage LengthOutOfRange, no
    // whole message before) are a raw protocol's: true, and from now on it
    // is dispatched whenever it has input (raw_input); a frame host's Read
    // still fails and closes as ever.
    bool turnsRaw(ConnectionInput::Message iMessage) {
        if (iMessage != ConnectionInput::Message::LengthOutOfRange || framed_input) return false;
        raw_input = true;
        return true;
    }
    // A whole message is being dispatched: its stream is framed.
    void noteFramed() { framed_input = true; }

    // Its deadlines, looked at on the passes (iNowMs: the steady clock).
    // A queued reply that has moved no byte for its send time-out, or that
    // moves below kReplyMinRate over a window: true, with the reason to
    // close it. Its pace is measured from the first pass that sees it queued.
    bool replyOverdue(int64_t iNowMs, CloseReason* oReason);
    // No reply is queued (any more): the next one is paced afresh.
    void replyGone() { reply_pace_ = ReplyPace(); }
    // A partial message has stood still for its receive time-out.
    bool partialOverdue(int64_t iNowMs);
    // Closed by its host with replies queued: they still move, or have not
    // stood still for a send time-out (kStalledPeerMs without one) yet.
    bool closingRepliesMove(int64_t iNowMs) const {
        return owesOutput() && !heldOutputFor(iNowMs - outputStillSince());
    }
    // The deadlines the idle scan looks at apply: not closing (its own pass
    // closes it once its replies are out), not held back by the server (a
    // wait that is not the peer's to answer for), not reading a balancer's
    // header (which has a deadline of its own).
    bool answersForItsTime() const { return !isClosing() && server_wait_since == 0 && !reads_proxy_header; }
    // A partial message of a frame host has taken longer than iDeadlineMs
    // and the time the bytes that came need at iMinRate bytes a second:
    // true, with what its close record says of the limit and the bytes.
    bool messageOverdue(int64_t iNowMs, uint32_t iDeadlineMs, uint64_t iMinRate, std::string* oDetail);
    // Its receives have been refused, none taking a byte, for iGraceMs.
    bool starvedFor(int64_t iNowMs, int64_t iGraceMs) const {
        return budget_refused_since != 0 && iNowMs - budget_refused_since >= iGraceMs;
    }
    // Its starving receives wait a while longer from iNowMs on, for what
    // another's close gives back.
    void waitLongerForBudget(int64_t iNowMs) {
        if (budget_refused_since != 0) budget_refused_since = iNowMs;
    }
    // A receive was refused by the budget, and no memory has come back.
    bool waitsForBudget() const { return waits_for_budget; }
    // What a partial message that could still be closed to free the spent
    // budget holds of it (0: none such).
    uint64_t partialHolding();
    // A queued reply must move at least kReplyMinRate bytes a second,
    // measured over windows of kReplyPaceWindowMs (or all that is queued,
    // when less): a reader that takes a few bytes now and then cannot keep
    // memory for ever.
    static constexpr int64_t kReplyPaceWindowMs = 10000;
    static constexpr uint64_t kReplyMinRate = 4096;

    // Its close has been counted in the thread's counters.
    bool close_counted = false;
    // From a balancer whose PROXY header has not come whole yet.
    bool reads_proxy_header = false;

private:
    // How fast a queued reply moves, measured over windows that begin at
    // since_ms.
    struct ReplyPace {
        int64_t since_ms = 0;
        uint64_t sent_at_start = 0;
        uint64_t queued_at_start = 0;
    };
    // The verdict once no reply is queued and its peer is there.
    Verdict judgeMessage(const MemoryBudget& iBudget, int64_t iNowMs);
    // The interest alone; iHeld: the server holds the peer back.
    Wants interest(bool* oHeld);
    // The reactor sends the queued reply as the socket takes it, except
    // while a host thread's write sends: the queue waits behind that write,
    // looked at on the timer, so that a writable socket does not wake the
    // thread for a lock it cannot take.
    bool sendsQueue() const { return hasOutput() && !hostWriting(); }
    // Reply bytes still to go out: queued, or a host thread's write's.
    bool owesOutput() const { return hasOutput() || hostWriting(); }
    // Asked once a pass at most, under the read lock: most connections hold
    // nothing at the start of a pass, and then hold no whole message either.
    bool holdsInputThisPass();

    ReplyPace reply_pace_;
    // A whole message has been dispatched.
    bool framed_input = false;
    // A receive was refused by the budget: the connection is not read
    // again until the budget's refunds() passes budget_refunds_seen.
    bool waits_for_budget = false;
    uint64_t budget_refunds_seen = 0;
    // Since when its receives have been refused, none taking a byte since (0: none was).
    int64_t budget_refused_since = 0;
    // Since when the server has held the peer back (0: it does not).
    int64_t server_wait_since = 0;
    enum class InputThisPass { Unknown, Empty, Holds };
    InputThisPass input_this_pass = InputThisPass::Unknown;
};
