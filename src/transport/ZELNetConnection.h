// Internal: the connection object, the one implementation of ZELChannel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "CloseReason.h"
#include "ConnectionInput.h"
#include "ConnectionPath.h"
#include "ConnectionSettings.h"
#include "CriticalSection.h"
#include "DatagramBatch.h"
#include "DateTime.h"
#include "ReferenceCountedImpl.h"
#include "ReplyQueue.h"
#include "WinSock.h"
#include "ZELChannel.h"
#include "ZELNetProtocol.h"
#include "ZELNetStream.h"

class TlsSession;

// Owns one socket. Writers (and Close) hold write_lock, readers read_lock,
// so one read and one write may run at once; on a buffered server
// connection a write or Close in Dispatch does not wait for a host thread's
// write (see ReplyQueue). A new connection has count 0:
// hold a reference before any transfer, since the stream of each operation
// takes one of its own and its release would otherwise destroy the object.
// Null out-pointers of the reads and null messages of the collection writes
// give E_POINTER on an open connection before anything is locked or sent; a
// null oWritten only leaves the count unreported.
class MemoryBudget;

class ZELNetConnection : public ReferenceCountedImpl, public virtual ZELChannel {
public:
    // The most reply bytes a buffered connection keeps for a slow reader.
    static constexpr uint64_t kOutputLimit = ReplyQueue::kOutputLimit;

    // Unconnected: no socket, no options, no registry read.
    ZELNetConnection();
    // Around an open socket: copies iAddress (28 bytes of an AF_INET6 record,
    // 16 of any other), applies the options.
    ZELNetConnection(SOCKET iNetHandle, const sockaddr* iAddress, short iProtocol);
    // A connection a server accepted, with the server's settings as read
    // for it, its time-outs included.
    ZELNetConnection(SOCKET iNetHandle, const sockaddr* iAddress, short iProtocol,
                     const ConnectionSettings& iSettings);
    ~ZELNetConnection() override;

    // Adopts a socket (does not close one held before) and applies the
    // options; a TLS session of the socket before is dropped.
    void Init(SOCKET iNetHandle, const sockaddr* iAddress, short iProtocol);

    int WriteNoHeader(const char* iBuffer, unsigned int iSize, unsigned int* oWritten) override;
    int ReadNoHeader(char** oBuffer, unsigned int* oRead) override;
    int Write(KorDataType::Binary* iBinary, KorDataType::BinaryCollection* iCollection) override;
    int Write(KorDataType::BinaryCollection* iCollection) override;
    int Write(const char* iBuffer, unsigned int iSize, unsigned int* oWritten) override;
    int Read(KorDataType::BinaryPtr& oBinary, KorDataType::BinaryCollectionPtr& oCollection,
             unsigned int& oKind) override;
    int Read(char** oBuffer, unsigned int iSize, unsigned int* oRead) override;
    bool IsConnected() override;
    void Close() override;
    KorBase::ReturnWString getRemoteAddr(int* oPort) override;
    int GetProtocol() override;
    int GetChannelType() override;
    int SetTimeOut(int iTimeOut) override;

    // Keeps the number of a closed socket (the dispatch loop relies on it).
    SOCKET getNetHandle() const { return net_handle; }
    int getReceiveTimeOut() const { return receive_timeout.load(std::memory_order_relaxed); }
    int getSendTimeOut() const { return send_timeout.load(std::memory_order_relaxed); }
    // The datagram peer: the block stream sends to it and records each
    // sender in it. Under address_lock, as a reader and a writer use it at once.
    sockaddr_storage peerAddress();
    void setPeerAddress(const sockaddr_storage& iAddress);
    // The most a received collection message may make this side hold.
    unsigned int getCollectionLimit() const { return collection_limit; }
    // Quiet for idle_timeout whole minutes or more (never when it is 0). A
    // last activity after `now` (the clock was set back) counts as activity
    // at `now`, so a clock step never closes busy connections.
    bool isIdle(const KorDataType::DateTime& now);

    // The block stream marks each receive and send call it makes (a send
    // call moves at most ZELNetStream::MAX_SEND_RUN bytes), so that others
    // can tell a thread held by the peer from one busy in the host's own
    // code. Safe from any thread.
    void beginPeerWait(bool iSend);
    void endPeerWait(bool iSend);
    // A receive or send call has waited on the peer, no byte moving, for a
    // whole time-out of its direction, or kStalledPeerMs when it has none:
    // a peer that is stuck, not one that is slow.
    bool heldByPeer() const;
    static constexpr int kStalledPeerMs = 3000;
    // For the thread statistics: the bytes that crossed the socket (or the
    // TLS session) for the host, and the messages the host read whole. The
    // dispatch loop adds what its own steps moved to its thread's counters.
    // Safe from any thread.
    void countTransferred(bool iSend, int iBytes);
    uint64_t transferredBytes(bool iSend) const;
    uint64_t messagesRead() const;

    // From now on every transfer goes through iSession (before any transfer,
    // and not while one runs); null: the plain socket again.
    void useTls(std::unique_ptr<TlsSession> iSession);
    // Null for a plain connection.
    TlsSession* tlsSession() const { return tls_session.get(); }
    // What the block stream of one operation goes through, handed to it
    // once as it is built; it uses the buffers only under the lock of their
    // direction, which the operation takes after building it.
    ZELNetStream::Beneath streamBeneath() R7NET_NO_THREAD_SAFETY_ANALYSIS;
    // Input waits in user space that the socket's readiness does not show.
    bool holdsBufferedInput() const;

    // ---- the server's buffering (a connection of a reactor) ----
    //
    // From bufferThrough on, the network thread receives what the socket
    // holds into the connection's input buffer without waiting, and hands
    // the connection to the host only once a whole message is buffered. The
    // buffers sit beneath the block stream (streamBeneath), above the path:
    // the host's Read takes a message the buffer delimited as it is, and
    // every other read takes the buffered bytes first, in order, waiting on
    // the socket only for bytes past them; every reply run goes through
    // the one ReplyQueue (see there), whoever writes it. The reactor sends
    // the queue as the socket becomes writable and reads nothing more of
    // that peer until it is out; the network thread never waits for
    // write_lock (see flushOutput and Close). Both buffers are charged to
    // iBudget and given back as they empty or the connection ends. Called
    // once, before the connection is watched.
    void bufferThrough(std::shared_ptr<MemoryBudget> iBudget) R7NET_NO_THREAD_SAFETY_ANALYSIS;
    bool isBuffered() const { return budget != nullptr; }
    // What the receives that do not wait brought into the input buffer: one,
    // and more only while each fills its room and the message is partial,
    // up to ConnectionInput::kReceiveBound bytes. A failure after bytes
    // arrived is reported by the next call.
    enum class Intake { Received, Nothing, PeerGone, OverBudget, Refused };
    Intake receiveAvailable();
    // What the front of the input buffer holds. Both read the summary the
    // input publishes as it changes, and take the read lock only when the
    // bytes there have not been examined yet.
    ConnectionInput::Message bufferedMessage();
    bool holdsInput() const;
    // Copies up to iLength bytes from the front of the input buffer without
    // taking them; returns how many.
    unsigned int peekBuffered(char* oBytes, unsigned int iLength);
    // Steady-clock milliseconds since a message has been arriving; 0: none.
    int64_t messageStartedAt();
    // The reactor marks the time the host's Dispatch runs, on its own
    // thread: a host thread's call meanwhile is still a host thread's, and
    // a call in Dispatch to another connection is one in Dispatch.
    static void setInDispatch(bool iInDispatch);
    // A host thread outside Dispatch reads a message: the network thread
    // leaves the input to it until it is done (its queries of the input
    // answer as if nothing were buffered).
    bool hostReads() const {
        return ConnectionInput::SummaryHostReads(input_summary.load(std::memory_order_acquire));
    }
    // Reply bytes not on the socket yet (the queue and the ciphertext TLS
    // holds of earlier sends). Read without a lock, so that the network
    // thread never waits for a host thread's write.
    bool hasOutput() const { return queuedBytes() != 0; }
    uint64_t queuedBytes() const { return reply_gauge.queued.load(std::memory_order_acquire); }
    // A host thread's write outside Dispatch sends on the connection: its
    // bytes are not queued, but they move outputStillSince() too.
    bool hostWriting() const { return reply_gauge.host_writing.load(std::memory_order_acquire); }
    // Steady-clock milliseconds since the queued reply last moved a byte
    // (or began); meaningful while hasOutput().
    int64_t outputStillSince() const { return reply_gauge.moved_ms.load(std::memory_order_relaxed); }
    // The queued reply has moved no byte for iStillMs: a whole send time-out,
    // or kStalledPeerMs without one.
    bool heldOutputFor(int64_t iStillMs) const {
        return iStillMs >= (getSendTimeOut() > 0 ? getSendTimeOut() : kStalledPeerMs);
    }
    // Close was called while replies were queued: the host sees the
    // connection closed, and the socket stays open until the reactor has
    // sent them (or their peer has stopped taking bytes), then closeNow.
    bool isClosing() const { return closing.load(std::memory_order_acquire); }
    // Closes the socket at once and drops whatever is still queued.
    void closeNow();
    // Steady-clock milliseconds since the buffered input last moved (a byte
    // arrived or the host took some), or since the reactor last held it
    // back: time a partial message stands still by the peer's doing.
    int64_t inputStillSince() const { return input_moved_ms.load(std::memory_order_relaxed); }
    // The server kept the peer waiting for iWaitedMs (its reply queued, or
    // the budget spent): the message's clocks and the idle time start again.
    void resumeAfterServerWait(int64_t iWaitedMs);
    // What the message at the front needs buffered at least (0: not known
    // yet), what is buffered, and what the input holds charged.
    uint64_t announcedInput();
    uint64_t bufferedBytes();
    uint64_t inputHeld();

    // The first bytes could not begin a frame: from then on the connection
    // is dispatched whenever it has input, for a host of a raw protocol.
    // Written by the network thread, read by the host in its Dispatch.
    bool raw_input = false;
    // Sends what the socket takes now of the queued reply: 0, or
    // E_ZEL_WRITE_FAILED when the socket failed. While a host thread's
    // write holds write_lock it sends nothing and returns 0: that write is
    // sending the queue itself.
    int flushOutput();
    // The one Warning record of a close, naming the reason and the peer.
    // iDetail, when given, follows in brackets: the limit, what came.
    void recordClose(CloseReason iReason, const std::string& iDetail = std::string());
    // That record, then closeNow.
    void closeFor(CloseReason iReason, const std::string& iDetail = std::string());

    // The datagram connection of a server: what the socket holds now, up to
    // a batch (0, or the socket error; WSAEWOULDBLOCK: nothing there), and
    // whether some of it is still to be read. Reads take the batch first.
    int receiveDatagrams();
    bool holdsDatagram();
    // Under read_lock: the next datagram of the batch; its sender becomes the
    // peer address. False when the batch is empty.
    bool takeDatagram(const char** oData, unsigned int* oLength, bool* oCut) R7NET_NO_THREAD_SAFETY_ANALYSIS;
    // Quiet for iSeconds or more (never when it is 0); the clock rule of isIdle.
    bool isQuietFor(unsigned int iSeconds, const KorDataType::DateTime& now);

    // Under read_lock: the frame at the front of the input buffer, taken
    // whole into a buffer for the host, as readBinary would read it, when
    // one is buffered: 0, or E_ZEL_READ_FAILED when its memory was refused;
    // -1 when none is (the stream then reads).
    // Called by Read's stream call, under the lock rawTransfer took, which
    // the analysis cannot follow into the call.
    int takeWholeFrame(char** oBuffer, unsigned int* oRead) R7NET_NO_THREAD_SAFETY_ANALYSIS;
    // The same for a collection message, as CollectionMessage::TakeWhole.
    int takeWholeCollection(KorDataType::BinaryPtr& oBinary, KorDataType::BinaryCollectionPtr& oCollection,
                            unsigned int& oKind) R7NET_NO_THREAD_SAFETY_ANALYSIS;

private:
    // inputStillSince() starts again now.
    void restartInputClock();
    // Under write_lock: Close's work.
    void closeLocked() R7NET_REQUIRES(*write_lock);
    void traceClose();
    // Under write_lock: the socket closed, the queue dropped.
    void closeNowLocked() R7NET_REQUIRES(*write_lock);
    void closeSocketLocked() R7NET_REQUIRES(*write_lock);
    // The peer's address and port, as records name it.
    std::string peerText();
    // iResult of a read, after a successful one is counted.
    int countMessageRead(int iResult);
    void set_options(const ConnectionSettings& iSettings);
    // setsockopt with a 32-bit value; false when the layer refused it.
    bool setOption(int level, int option, int value);
    // last_activity = now.
    void stampActivity();
    // False, with the stamp moved to now, while a reply waits (the server
    // reads nothing of the peer then: its time counts from when it could
    // send again) or when the clock was set back past the stamp.
    bool quietSinceStamp(const KorDataType::DateTime& now);
    bool isDatagram() const { return ZELIsDatagramProtocol(protocol); }
    // A failed TCP transfer leaves the byte stream out of step: close it.
    // Called after the direction's lock is released.
    void closeAfterFailure(int result);
    enum class AfterFailure { CloseTcp, KeepOpen };
    enum class Direction { Read, Write };
    // What the four raw operations share once their trace is written: the
    // open check, the refusal of missing out-pointers, the byte count reset,
    // the stream call under the direction's lock (a write: writeMessage),
    // the activity stamp after it and the close after a failure.
    template <typename StreamCall>
    int rawTransfer(Direction direction, bool pointers_given, unsigned int* oCount, AfterFailure after,
                    StreamCall call);
    // The stream call of one written message: under write_lock, or on a
    // buffered connection through a turn at its reply queue.
    template <typename StreamCall>
    int writeMessage(StreamCall call);
    // The stream call of one read message under read_lock. On a buffered
    // connection a host thread outside Dispatch takes host_read_lock first,
    // marks the input as its own, and lets read_lock go while it waits on the peer,
    // so that the network thread never waits for it.
    template <typename StreamCall>
    int readMessage(StreamCall call);
    // A Dispatch runs on the calling thread.
    static bool callerDispatches();
    // The collection writers after their trace and argument checks.
    int writeCollection(KorDataType::Binary* iBinary, KorDataType::BinaryCollection* iCollection);

    int receive_buffer_size;
    int send_buffer_size;
    // Written by SetTimeOut, read by heldByPeer on another thread.
    std::atomic<int> receive_timeout;
    std::atomic<int> send_timeout;
    // The time-outs the socket has now (0: none). A host may set the same
    // time-outs on every dispatch; only a change costs a system call.
    int socket_receive_timeout = 0;
    int socket_send_timeout = 0;
    sockaddr_storage remote_addr R7NET_GUARDED_BY(*address_lock);  // a record of the peer's family
    short protocol;
    unsigned int idle_timeout;
    unsigned int collection_limit;
    // The activity stamp, as the DateTime's microseconds since 1970: every
    // transfer writes it and the idle scans read it without a lock.
    std::atomic<int64_t> last_activity;
    SOCKET net_handle;
    std::atomic<bool> connected;
    KorSynch::CriticalSectionPtr write_lock;
    KorSynch::CriticalSectionPtr read_lock;
    // Host threads reading outside Dispatch, one message at a time.
    KorSynch::CriticalSectionPtr host_read_lock;
    KorSynch::CriticalSectionPtr address_lock;  // a leaf, guards remote_addr
    // Set once by bufferThrough; null for a connection that is not buffered.
    // Shared: a host may keep a connection past its server's end, and the
    // buffers refund the budget when they go.
    std::shared_ptr<MemoryBudget> budget;
    // The socket and TLS session the transfers go through; set with them,
    // never while a transfer runs, and read by both directions (no lock).
    ConnectionPath path;
    ConnectionInput input R7NET_GUARDED_BY(*read_lock);
    // The reply queue's figures, written by the queue, read anywhere.
    ReplyGauge reply_gauge;
    // Guards its own bytes; its sends run under write_lock.
    ReplyQueue output;
    std::atomic<bool> closing{false};
    // The socket is this connection's to close: from its set-up (or Init)
    // to the close that ends it.
    bool socket_open R7NET_GUARDED_BY(*write_lock) = false;
    std::atomic<int64_t> input_moved_ms{0};
    // The input's own summary (ConnectionInput::publishSummaryIn), a host
    // thread's read among it: written under read_lock, read anywhere.
    std::atomic<uint8_t> input_summary{0};
    // Made on first use; the pointer and the batch alike under read_lock.
    std::unique_ptr<DatagramBatch> datagrams R7NET_GUARDED_BY(*read_lock) R7NET_PT_GUARDED_BY(*read_lock);
    // Steady-clock milliseconds (+1) since which a call waits; 0: none.
    std::atomic<int64_t> receive_wait_since;
    std::atomic<int64_t> send_wait_since;
    // Set (with path) before any transfer and never while one runs, then
    // only read by both directions at once: no lock of the connection
    // guards it, and the session serialises its own engine.
    std::unique_ptr<TlsSession> tls_session;
    std::atomic<uint64_t> bytes_received;
    std::atomic<uint64_t> bytes_sent;
    std::atomic<uint64_t> messages_read;
};
