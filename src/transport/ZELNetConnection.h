// Internal: the connection object, the one implementation of ZELChannel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ByteQueue.h"
#include "CloseReason.h"
#include "ConnectionInput.h"
#include "ConnectionSettings.h"
#include "CriticalSection.h"
#include "DatagramBatch.h"
#include "DateTime.h"
#include "ReferenceCountedImpl.h"
#include "WinSock.h"
#include "ZELChannel.h"
#include "ZELNetProtocol.h"

class TlsSession;

// Owns one socket. Writers (and Close) hold write_lock, readers read_lock,
// so one read and one write may run at once. A new connection has count 0:
// hold a reference before any transfer, since the stream of each operation
// takes one of its own and its release would otherwise destroy the object.
// Null out-pointers of the reads and null messages of the collection writes
// give E_POINTER on an open connection before anything is locked or sent; a
// null oWritten only leaves the count unreported.
class MemoryBudget;
class ZELNetStream;

class ZELNetConnection : public ReferenceCountedImpl, public virtual ZELChannel {
public:
    // The most reply bytes a buffered connection keeps for a slow reader.
    static constexpr uint64_t kOutputLimit = uint64_t{128} << 20;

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
    // Input waits in user space that the socket's readiness does not show.
    bool holdsBufferedInput() const;

    // ---- the server's buffering (a connection of a reactor) ----
    //
    // From bufferThrough on, the network thread receives what the socket
    // holds into the connection's input buffer without waiting, and hands
    // the connection to the host only once a whole message is buffered; the
    // host's reads take the buffered bytes first, in order, and wait on the
    // socket only for bytes past them. A reply written during Dispatch goes
    // out as far as the socket takes it at once; the rest is queued (up to
    // kOutputLimit per connection, charged to the budget) and sent as the
    // socket becomes writable, Write reporting success. When the queue
    // cannot take the rest (its bound or the budget is reached, or memory
    // is refused) Write sends it on the calling thread, waiting as the
    // connection's send time-out allows, and reports what that send
    // reports (0, E_ZEL_TIMEOUT or E_ZEL_WRITE_FAILED): no reply byte is
    // ever dropped. A write outside Dispatch sends what is queued first.
    // Both buffers are charged to iBudget and given back as they empty or
    // the connection ends. Called once, before the connection is watched.
    void bufferThrough(std::shared_ptr<MemoryBudget> iBudget);
    bool isBuffered() const { return budget != nullptr; }
    // What the receives that do not wait brought into the input buffer: one,
    // and more only while each fills its room and the message is partial,
    // up to ConnectionInput::kReceiveBound bytes. A failure after bytes
    // arrived is reported by the next call.
    enum class Intake { Received, Nothing, PeerGone, OverBudget, Refused };
    Intake receiveAvailable();
    // What the front of the input buffer holds.
    ConnectionInput::Message bufferedMessage();
    bool holdsInput();
    // Copies up to iLength bytes from the front of the input buffer without
    // taking them; returns how many.
    unsigned int peekBuffered(char* oBytes, unsigned int iLength);
    // Steady-clock milliseconds since a message has been arriving; 0: none.
    int64_t messageStartedAt();
    // The reactor marks the time the host's Dispatch runs.
    void setInDispatch(bool iInDispatch) { in_dispatch.store(iInDispatch, std::memory_order_relaxed); }
    bool hasOutput();
    uint64_t queuedBytes();
    // The queued reply has moved no byte for iStillMs: a whole send time-out,
    // or kStalledPeerMs without one.
    bool heldOutputFor(int64_t iStillMs) const {
        return iStillMs >= (getSendTimeOut() > 0 ? getSendTimeOut() : kStalledPeerMs);
    }
    // Sends what the socket takes now of the queued reply: 0, or
    // E_ZEL_WRITE_FAILED when the socket failed.
    int flushOutput();
    // The one Warning record of a close, naming the reason and the peer.
    void recordClose(CloseReason iReason);
    // That record, then Close.
    void closeFor(CloseReason iReason);

    // The datagram connection of a server: what the socket holds now, up to
    // a batch (0, or the socket error; WSAEWOULDBLOCK: nothing there), and
    // whether some of it is still to be read. Reads take the batch first.
    int receiveDatagrams();
    bool holdsDatagram();
    // Under read_lock: the next datagram of the batch; its sender becomes the
    // peer address. False when the batch is empty.
    bool takeDatagram(const char** oData, unsigned int* oLength, bool* oCut);
    // Quiet for iSeconds or more (never when it is 0); the clock rule of isIdle.
    bool isQuietFor(unsigned int iSeconds, const KorDataType::DateTime& now);

    // The block stream's side of the buffers. Under read_lock: up to
    // iLength buffered bytes; false when none are buffered.
    bool takeBuffered(char* oBuffer, unsigned int iLength, unsigned int* oTaken);
    // Under write_lock: a run of a reply, sent or queued as above.
    int writeBuffered(ZELNetStream& ioStream, const char* iData, unsigned int iLength);

private:
    // The queued reply and the ciphertext TLS holds of earlier sends; under write_lock.
    uint64_t queuedBytesLocked();
    // The peer's address and port, as records name it.
    std::string peerText();
    // iResult of a read, after a successful one is counted.
    int countMessageRead(int iResult);
    void set_options(const ConnectionSettings& iSettings);
    // setsockopt with a 32-bit value; false when the layer refused it.
    bool setOption(int level, int option, int value);
    // last_activity = now, under activity_lock (a leaf: taken alone, or
    // under the reactor's connection lock by the idle scan).
    void stampActivity();
    bool isDatagram() const { return ZELIsDatagramProtocol(protocol); }
    // A failed TCP transfer leaves the byte stream out of step: close it.
    // Called after the direction's lock is released.
    void closeAfterFailure(int result);
    enum class AfterFailure { CloseTcp, KeepOpen };
    // What the four raw operations share once their trace is written: the
    // open check, the refusal of missing out-pointers, the byte count reset,
    // the stream call under the direction's lock, the activity stamp after
    // it and the close after a failure.
    template <typename StreamCall>
    int rawTransfer(KorSynch::CriticalSection& direction, bool pointers_given, unsigned int* oCount,
                    AfterFailure after, StreamCall call);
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
    KorDataType::DateTime last_activity R7NET_GUARDED_BY(*activity_lock);
    SOCKET net_handle;
    std::atomic<bool> connected;
    KorSynch::CriticalSectionPtr write_lock;
    KorSynch::CriticalSectionPtr read_lock;
    KorSynch::CriticalSectionPtr activity_lock;
    KorSynch::CriticalSectionPtr address_lock;  // a leaf, guards remote_addr
    // Set once by bufferThrough; null for a connection that is not buffered.
    // Shared: a host may keep a connection past its server's end, and the
    // buffers refund the budget when they go.
    std::shared_ptr<MemoryBudget> budget;
    ConnectionInput input;  // under read_lock
    ByteQueue output;       // under write_lock
    std::atomic<bool> in_dispatch{false};
    std::unique_ptr<DatagramBatch> datagrams;  // under read_lock, made on first use
    // Steady-clock milliseconds (+1) since which a call waits; 0: none.
    std::atomic<int64_t> receive_wait_since;
    std::atomic<int64_t> send_wait_since;
    std::unique_ptr<TlsSession> tls_session;
    std::atomic<uint64_t> bytes_received;
    std::atomic<uint64_t> bytes_sent;
    std::atomic<uint64_t> messages_read;
};
