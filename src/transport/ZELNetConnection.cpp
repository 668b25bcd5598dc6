#include "ZELNetConnection.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "BinaryCollectionMessage.h"
#include "IpAddress.h"
#include "MemoryBudget.h"
#include "NetError.h"
#include "NetLog.h"
#include "PeerText.h"
#include "SteadyMilliseconds.h"
#include "Strings.h"
#include "TlsSession.h"
#include "ZELNetStream.h"

namespace {

// Bytes asked for as SO_RCVBUF and SO_SNDBUF unless the members are changed before set_options
// runs.
constexpr int kDefaultBufferSize = 4096;
constexpr int kChannelTypeNetwork = 2;

// Marks the input as a host thread's read's for its scope, a throw
// included: a mark left up would keep the network thread off its
// connection for good. Made under the read lock, which outlives it.
class HostReadMark {
public:
    explicit HostReadMark(ConnectionInput& ioInput) : input_(ioInput) { input_.setHostReads(true); }
    ~HostReadMark() { input_.setHostReads(false); }
    HostReadMark(const HostReadMark&) = delete;
    HostReadMark& operator=(const HostReadMark&) = delete;

private:
    ConnectionInput& input_;
};

// The address part of getRemoteAddr: dotted for an IPv4 peer (also one of a
// dual-stack socket), bracketed for an IPv6 one; the emulated families'
// records read as IPv4, as they always have. Empty when there is no text.
std::string remoteAddressText(const sockaddr_storage& iPeer) {
    IpAddress address;
    uint16_t port = 0;
    if (iPeer.ss_family == AF_INET6 &&
        IpAddressOfRecord(reinterpret_cast<const sockaddr*>(&iPeer), address, port))
        return address.v6 ? "[" + IpAddressText(address) + "]" : IpAddressText(address);
    sockaddr_in in;
    std::memcpy(&in, &iPeer, sizeof in);
    const char* dotted = inet_ntoa(in.sin_addr);
    return dotted != nullptr ? std::string(dotted) : std::string();
}

// "%12s-%d" of the address and the socket number, or "Unknown-%d" without
// an address; put together by hand, since a datagram host may ask for it
// on every datagram and the formatter costs more than the rest of a reply.
std::string remoteText(const std::string& iAddress, int iSocket) {
    constexpr size_t kAddressWidth = 12;
    char number[16];
    const char* end = std::to_chars(number, number + sizeof number, iSocket).ptr;
    std::string text;
    if (iAddress.empty()) {
        text = "Unknown";
    } else {
        if (iAddress.size() < kAddressWidth) text.assign(kAddressWidth - iAddress.size(), ' ');
        text += iAddress;
    }
    text += '-';
    text.append(number, static_cast<size_t>(end - number));
    return text;
}

}  // namespace

// ---- object ----------------------------------------------------------------

ZELNetConnection::ZELNetConnection()
    : receive_buffer_size(kDefaultBufferSize),
      send_buffer_size(kDefaultBufferSize),
      receive_timeout(0),
      send_timeout(0),
      remote_addr(),
      protocol(0),
      idle_timeout(0),
      collection_limit(CollectionMessage::kDefaultReceiveLimit),
      last_activity(KorDataType::DateTime(0.0).UnixMicroseconds()),
      net_handle(INVALID_SOCKET),
      connected(false),
      write_lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_CONNECTION_WRITE)),
      read_lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_CONNECTION_READ)),
      host_read_lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_CONNECTION_HOST_READ)),
      address_lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_LEAF)),
      path(INVALID_SOCKET, nullptr, this),
      output(path, reply_gauge, [this] { return peerText(); }),
      receive_wait_since(0),
      send_wait_since(0),
      bytes_received(0),
      bytes_sent(0),
      messages_read(0) {}

// Reads the settings for this one connection; a caller that already has them uses the overload
// below and spares the read.
ZELNetConnection::ZELNetConnection(SOCKET iNetHandle, const sockaddr* iAddress, short iProtocol)
    : ZELNetConnection(iNetHandle, iAddress, iProtocol, ReadConnectionSettings()) {}

ZELNetConnection::ZELNetConnection(SOCKET iNetHandle, const sockaddr* iAddress, short iProtocol,
                                   const ConnectionSettings& iSettings)
    : ZELNetConnection() {
    net_handle = iNetHandle;
    path = ConnectionPath(net_handle, nullptr, this);
    protocol = iProtocol;
    connected.store(true);
    socket_open = true;
    if (iAddress != nullptr)
        std::memcpy(&remote_addr, iAddress, static_cast<size_t>(SocketRecordLength(iAddress)));
    try {
        set_options(iSettings);
        if (iSettings.receive_timeout > 0) SetTimeOut(iSettings.receive_timeout);
        if (iSettings.send_timeout > 0) SetTimeOut(-iSettings.send_timeout);
    } catch (...) {
        // Once the delegated constructor has returned, the destructor runs as
        // the exception leaves; the socket must stay the caller's (who closes
        // it) instead of being closed here as well.
        connected.store(false);
        socket_open = false;
        throw;
    }
}

ZELNetConnection::~ZELNetConnection() { closeNow(); }

void ZELNetConnection::Init(SOCKET iNetHandle, const sockaddr* iAddress, short iProtocol) {
    NET_LOG_MESSAGE(Trace, "ZELNetConnection::Init(iNetHandle=%1, iProtocol=%2)", iNetHandle,
                    static_cast<int>(iProtocol));
    {
        KorSynch::CriticalSection::SmartLock lock(*write_lock);
        net_handle = iNetHandle;
        tls_session.reset();
        path = ConnectionPath(net_handle, nullptr, this);
        connected.store(true);
        socket_open = true;
    }
    protocol = iProtocol;
    if (iAddress != nullptr) {
        sockaddr_storage address;
        std::memset(&address, 0, sizeof address);
        std::memcpy(&address, iAddress, static_cast<size_t>(SocketRecordLength(iAddress)));
        setPeerAddress(address);
    }
    set_options(ReadConnectionSettings());
}

bool ZELNetConnection::setOption(int level, int option, int value) {
    return setsockopt(net_handle, level, option, reinterpret_cast<const char*>(&value), sizeof value) !=
           SOCKET_ERROR;
}

void ZELNetConnection::set_options(const ConnectionSettings& iSettings) {
    NET_LOG_STRING(Trace, "ZELNetConnection::set_options()");
    // A new socket has no time-outs.
    socket_receive_timeout = 0;
    socket_send_timeout = 0;
    if (protocol == ZEL_PROTOCOL_TCP) {
        if (!setOption(IPPROTO_TCP, TCP_NODELAY, 1))
            NET_LOG_STRING(Warning, "ZELNetConnection::set_options(TCP_NODELAY) failed");
    } else if (protocol == ZEL_PROTOCOL_IPX_SPX) {
        if (!setOption(SOL_SOCKET, SO_REUSEADDR, 1))
            NET_LOG_STRING(Warning, "ZELNetConnection::set_options(SO_REUSEADDR) failed");
    }
    // A value of 0 leaves the setting as it was.
    if (iSettings.idle_timeout != 0) idle_timeout = iSettings.idle_timeout;
    if (iSettings.collection_limit != 0) collection_limit = iSettings.collection_limit;
    stampActivity();
    if (!setOption(SOL_SOCKET, SO_RCVBUF, receive_buffer_size))
        NET_LOG_STRING(Warning, "ZELNetConnection::set_options(SO_RCVBUF) failed");
    if (!setOption(SOL_SOCKET, SO_SNDBUF, send_buffer_size))
        NET_LOG_STRING(Warning, "ZELNetConnection::set_options(SO_SNDBUF) failed");
}

void ZELNetConnection::Close() {
    if (!isBuffered()) {
        KorSynch::CriticalSection::SmartLock lock(*write_lock);
        closeLocked();
        return;
    }
    if (write_lock->TryEnter()) {
        closeLocked();
        write_lock->Leave();
        return;
    }
    // Another thread's write sends, a host thread's perhaps waiting on a
    // peer that reads nothing: Close (in Dispatch above all) does not wait
    // for it. The reactor closes the socket once that write and the queue
    // are out, or have stood still too long.
    bool was_connected = true;
    if (!connected.compare_exchange_strong(was_connected, false)) return;
    traceClose();
    closing.store(true, std::memory_order_release);
}

void ZELNetConnection::closeLocked() {
    if (!connected.load()) return;
    traceClose();
    connected.store(false);
    // Write reported the queued replies as sent: they go out first, sent by
    // the reactor, which closes the socket once they are out or their peer
    // has stopped taking bytes.
    if (isBuffered() && output.queued() != 0) {
        closing.store(true, std::memory_order_release);
        return;
    }
    closeSocketLocked();
}

void ZELNetConnection::traceClose() {
    NET_LOG_MESSAGE(Trace, "ZELNetConnection::Close(): this=%1, socket=%2", static_cast<const void*>(this),
                    net_handle);
}

void ZELNetConnection::closeNow() {
    // A host thread's send to a peer that does not read holds the write
    // lock as long as its send time-out allows, without one for good:
    // shutting the socket down first makes that send fail now, so the
    // closing thread, a network thread as a rule, waits for it only briefly.
    if (!write_lock->TryEnter()) {
        shutdown(net_handle, SD_BOTH);
        write_lock->Enter();
    }
    closeNowLocked();
    write_lock->Leave();
}

void ZELNetConnection::closeNowLocked() {
    if (connected.exchange(false)) traceClose();
    // Whatever the marks say: a Close beside another thread's write may
    // mark the connection closing just after the socket went.
    if (socket_open) closeSocketLocked();
}

void ZELNetConnection::closeSocketLocked() {
    socket_open = false;
    closesocket(net_handle);
    closing.store(false, std::memory_order_release);
    // Unsent replies can no longer go anywhere; their memory goes back now.
    output.shut();
}

bool ZELNetConnection::IsConnected() { return connected.load(); }

int ZELNetConnection::GetProtocol() { return protocol; }

int ZELNetConnection::GetChannelType() { return kChannelTypeNetwork; }

sockaddr_storage ZELNetConnection::peerAddress() {
    KorSynch::CriticalSection::SmartLock lock(*address_lock);
    return remote_addr;
}

void ZELNetConnection::setPeerAddress(const sockaddr_storage& iAddress) {
    KorSynch::CriticalSection::SmartLock lock(*address_lock);
    remote_addr = iAddress;
}

KorBase::ReturnWString ZELNetConnection::getRemoteAddr(int* oPort) {
    NET_LOG_STRING(Trace, "ZELNetConnection::getRemoteAddr()");
    const sockaddr_storage peer = peerAddress();
    sockaddr_in port_field;
    // The port sits at the same offset in both IP records.
    std::memcpy(&port_field, &peer, sizeof port_field);
    if (oPort != nullptr) *oPort = static_cast<int>(port_field.sin_port);
    return KorBase::MultiByteToWideChar(remoteText(remoteAddressText(peer), static_cast<int>(net_handle)),
                                        false);
}

// Positive milliseconds set the receive time-out, negative ones the send time-out, and 0 changes
// nothing; -5000 makes sends wait at most 5 seconds.
int ZELNetConnection::SetTimeOut(int iTimeOut) {
    if (iTimeOut == 0) return 0;
    bool applied;
    if (iTimeOut > 0) {
        receive_timeout = iTimeOut;
        // The system call is skipped when the socket already has this value.
        // socket_receive_timeout changes only on success, so a failed attempt is tried again by
        // the next call with the same value.
        applied = iTimeOut == socket_receive_timeout || setOption(SOL_SOCKET, SO_RCVTIMEO, iTimeOut);
        if (applied) socket_receive_timeout = iTimeOut;
    } else {
        // INT_MIN has no positive counterpart; the longest time-out stands in.
        const int timeout = iTimeOut == INT_MIN ? INT_MAX : -iTimeOut;
        send_timeout = timeout;
        applied = timeout == socket_send_timeout || setOption(SOL_SOCKET, SO_SNDTIMEO, timeout);
        if (applied) socket_send_timeout = timeout;
    }
    if (applied) return 0;
    NET_LOG_STRING(Warning, "ZELNetConnection::SetTimeOut failed");
    return E_FAIL;
}

bool ZELNetConnection::quietSinceStamp(const KorDataType::DateTime& now) {
    const int64_t at = now.UnixMicroseconds();
    if (hasOutput() || at < last_activity.load(std::memory_order_relaxed)) {
        last_activity.store(at, std::memory_order_relaxed);
        return false;
    }
    return true;
}

bool ZELNetConnection::isIdle(const KorDataType::DateTime& now) {
    if (idle_timeout == 0 || !quietSinceStamp(now)) return false;
    const KorDataType::DateTime stamp =
        KorDataType::DateTime::FromUnixMicroseconds(last_activity.load(std::memory_order_relaxed));
    const int minutes = (now - stamp).GetTotalMinutes();
    return static_cast<unsigned int>(minutes) >= idle_timeout;
}

bool ZELNetConnection::isQuietFor(unsigned int iSeconds, const KorDataType::DateTime& now) {
    if (iSeconds == 0 || !quietSinceStamp(now)) return false;
    return now.UnixMicroseconds() - last_activity.load(std::memory_order_relaxed) >=
           int64_t{iSeconds} * 1000000;
}

void ZELNetConnection::beginPeerWait(bool iSend) {
    (iSend ? send_wait_since : receive_wait_since).store(SteadyMilliseconds() + 1, std::memory_order_relaxed);
}

void ZELNetConnection::endPeerWait(bool iSend) {
    (iSend ? send_wait_since : receive_wait_since).store(0, std::memory_order_relaxed);
}

bool ZELNetConnection::heldByPeer() const {
    const int64_t now = SteadyMilliseconds() + 1;
    const int receive_limit = getReceiveTimeOut() > 0 ? getReceiveTimeOut() : kStalledPeerMs;
    const int send_limit = getSendTimeOut() > 0 ? getSendTimeOut() : kStalledPeerMs;
    const int64_t receive_since = receive_wait_since.load(std::memory_order_relaxed);
    const int64_t send_since = send_wait_since.load(std::memory_order_relaxed);
    return (receive_since != 0 && now - receive_since >= receive_limit) ||
           (send_since != 0 && now - send_since >= send_limit);
}

void ZELNetConnection::useTls(std::unique_ptr<TlsSession> iSession) {
    tls_session = std::move(iSession);
    path = ConnectionPath(net_handle, tls_session.get(), this);
}

ZELNetStream::Beneath ZELNetConnection::streamBeneath() {
    ZELNetStream::Beneath beneath;
    beneath.path = path;
    if (isBuffered()) beneath.input = &input;
    return beneath;
}

// Speaks of input inside the TLS session, which the socket no longer shows as readable; holdsInput
// speaks of the connection's own queue.
bool ZELNetConnection::holdsBufferedInput() const { return tls_session && tls_session->holdsInput(); }

void ZELNetConnection::stampActivity() {
    last_activity.store(KorDataType::DateTime::NowUTC().UnixMicroseconds(), std::memory_order_relaxed);
}

// After a failed transfer, a time-out included, a TCP stream may stand in the middle of a frame
// and the next read would take payload for a length. Datagrams stand alone, so other protocols go
// on.
void ZELNetConnection::closeAfterFailure(int result) {
    if (result != 0 && protocol == ZEL_PROTOCOL_TCP) Close();
}

// ---- raw frames and datagrams ----------------------------------------------

template <typename StreamCall>
int ZELNetConnection::rawTransfer(Direction direction, bool pointers_given, unsigned int* oCount,
                                  AfterFailure after, StreamCall call) {
    if (!connected.load()) return E_ZEL_CONNECTION_CLOSED;
    if (!pointers_given) return E_POINTER;
    if (oCount != nullptr) *oCount = 0;
    int result;
    if (direction == Direction::Write) {
        result = writeMessage(call);
    } else {
        result = readMessage(call);
    }
    stampActivity();
    if (after == AfterFailure::CloseTcp) closeAfterFailure(result);
    return result;
}

template <typename StreamCall>
int ZELNetConnection::writeMessage(StreamCall call) {
    if (!isBuffered()) {
        ZELNetStream stream(this);
        KorSynch::CriticalSection::SmartLock lock(*write_lock);
        return call(stream);
    }
    ReplyQueue::Turn turn(output, *write_lock, callerDispatches());
    ZELNetStream stream(this, &turn);
    return call(stream);
}

template <typename StreamCall>
int ZELNetConnection::readMessage(StreamCall call) {
    if (!isBuffered() || callerDispatches()) {
        ZELNetStream stream(this);
        KorSynch::CriticalSection::SmartLock lock(*read_lock);
        return call(stream);
    }
    KorSynch::CriticalSection::SmartLock turn(*host_read_lock);
    ZELNetStream stream(this, read_lock.get());
    KorSynch::CriticalSection::SmartLock lock(*read_lock);
    const HostReadMark reading(input);
    return call(stream);
}

namespace {

// The calling thread runs a Dispatch, of whichever connection.
thread_local bool t_dispatching = false;

}  // namespace

void ZELNetConnection::setInDispatch(bool iInDispatch) { t_dispatching = iInDispatch; }

bool ZELNetConnection::callerDispatches() { return t_dispatching; }

int ZELNetConnection::Write(const char* iBuffer, unsigned int iSize, unsigned int* oWritten) {
    NET_LOG_MESSAGE(Trace, "ZELNetConnection::Write(iSize=%1, oWritten=%2): this=%3, socket=%4", iSize,
                    oWritten != nullptr ? *oWritten : 0u, static_cast<const void*>(this), net_handle);
    const int result =
        rawTransfer(Direction::Write, true, oWritten, AfterFailure::CloseTcp, [&](ZELNetStream& stream) {
            return ZELNetStream::keepTimeout(stream.writeBlock(iBuffer, iSize), E_ZEL_WRITE_FAILED);
        });
    if (result == 0 && oWritten != nullptr) *oWritten = iSize;
    return result;
}

int ZELNetConnection::Read(char** oBuffer, unsigned int iSize, unsigned int* oRead) {
    NET_LOG_MESSAGE(Trace, "ZELNetConnection::Read(iSize=%1, oRead=%2): this=%3, socket=%4", iSize,
                    oRead != nullptr ? *oRead : 0u, static_cast<const void*>(this), net_handle);
    return countMessageRead(rawTransfer(Direction::Read, oBuffer != nullptr && oRead != nullptr, oRead,
                                        AfterFailure::CloseTcp, [&](ZELNetStream& stream) {
                                            // A frame the input buffer has delimited already
                                            // is taken as it is, not parsed again.
                                            const int taken = takeWholeFrame(oBuffer, oRead);
                                            if (taken >= 0) return taken;
                                            return ZELNetStream::keepTimeout(
                                                stream.readBinary(oBuffer, oRead), E_ZEL_READ_FAILED);
                                        }));
}

int ZELNetConnection::WriteNoHeader(const char* iBuffer, unsigned int iSize, unsigned int* oWritten) {
    NET_LOG_MESSAGE(Trace, "ZELNetConnection::WriteNoHeader(iSize=%1, oWritten=%2): this=%3, socket=%4",
                    iSize, oWritten != nullptr ? *oWritten : 0u, static_cast<const void*>(this), net_handle);
    const int result =
        rawTransfer(Direction::Write, true, oWritten, AfterFailure::KeepOpen, [&](ZELNetStream& stream) {
            return stream.writeBlockNoHeader(iBuffer, iSize) == 0 ? 0 : E_ZEL_WRITE_FAILED;
        });
    if (result == 0 && oWritten != nullptr) *oWritten = iSize;
    return result;
}

int ZELNetConnection::ReadNoHeader(char** oBuffer, unsigned int* oRead) {
    NET_LOG_MESSAGE(Trace, "ZELNetConnection::ReadNoHeader(oRead=%1): this=%2, socket=%3",
                    oRead != nullptr ? *oRead : 0u, static_cast<const void*>(this), net_handle);
    return countMessageRead(rawTransfer(Direction::Read, oBuffer != nullptr && oRead != nullptr, oRead,
                                        AfterFailure::KeepOpen, [&](ZELNetStream& stream) {
                                            const int result = stream.readBinaryNoHeader(oBuffer, oRead);
                                            if (result == E_ZEL_TIMEOUT || result == E_ZEL_CONNECTION_CLOSED)
                                                return result;
                                            return result == 0 ? 0 : E_ZEL_READ_FAILED;
                                        }));
}

// ---- collection messages ---------------------------------------------------

int ZELNetConnection::Write(KorDataType::Binary* iBinary, KorDataType::BinaryCollection* iCollection) {
    const int count = iCollection != nullptr ? iCollection->GetCount() : 0;
    NET_LOG_MESSAGE(
        Trace, "TRACE:ZELNetConnection::Write(BinaryCollection=%1, iSize=%2, Blocks=%3): this=%4, socket=%5",
        static_cast<const void*>(iCollection),
        (iBinary != nullptr ? iBinary->GetSize() : 0u) +
            (iCollection != nullptr ? iCollection->GetTotalSize() : 0u),
        count + 1, static_cast<const void*>(this), net_handle);
    if (!connected.load()) return E_ZEL_CONNECTION_CLOSED;
    if (iBinary == nullptr || iCollection == nullptr) return E_POINTER;
    return writeCollection(iBinary, iCollection);
}

int ZELNetConnection::Write(KorDataType::BinaryCollection* iCollection) {
    const int count = iCollection != nullptr ? iCollection->GetCount() : 0;
    NET_LOG_MESSAGE(
        Trace, "TRACE:ZELNetConnection::Write(BinaryCollection=%1, iSize=%2, Blocks=%3): this=%4, socket=%5",
        static_cast<const void*>(iCollection), iCollection != nullptr ? iCollection->GetTotalSize() : 0u,
        count, static_cast<const void*>(this), net_handle);
    if (!connected.load()) return E_ZEL_CONNECTION_CLOSED;
    if (iCollection == nullptr) return E_POINTER;
    return writeCollection(nullptr, iCollection);
}

int ZELNetConnection::writeCollection(KorDataType::Binary* iBinary,
                                      KorDataType::BinaryCollection* iCollection) {
    // Collection transfers stamp the time before they start.
    stampActivity();
    const int result = writeMessage([&](ZELNetStream& stream) {
        return isDatagram() ? CollectionMessage::WriteDatagram(stream, iBinary, iCollection)
                            : CollectionMessage::WriteToStream(stream, iBinary, iCollection);
    });
    closeAfterFailure(result);
    return result;
}

int ZELNetConnection::Read(KorDataType::BinaryPtr& oBinary, KorDataType::BinaryCollectionPtr& oCollection,
                           unsigned int& oKind) {
    NET_LOG_MESSAGE(Trace,
                    "TRACE:ZELNetConnection::Read(KorDataType::BinaryPtr, KorDataType::BinaryCollectionPtr): "
                    "this=%1, socket=%2",
                    static_cast<const void*>(this), net_handle);
    if (!connected.load()) return E_ZEL_CONNECTION_CLOSED;
    stampActivity();
    const int result = readMessage([&](ZELNetStream& stream) {
        // A message the input buffer has delimited already is taken as it
        // is, not parsed again.
        const int taken = takeWholeCollection(oBinary, oCollection, oKind);
        if (taken >= 0) return taken;
        return isDatagram()
                   ? CollectionMessage::ReadDatagram(stream, oBinary, oCollection, oKind)
                   : CollectionMessage::ReadFromStream(stream, collection_limit, oBinary, oCollection, oKind);
    });
    closeAfterFailure(result);
    return countMessageRead(result);
}

// ---- the server's buffering -------------------------------------------------

void ZELNetConnection::bufferThrough(std::shared_ptr<MemoryBudget> iBudget) {
    budget = std::move(iBudget);
    input.chargeTo(budget.get());
    input.stampMovesIn(&input_moved_ms);
    input.publishSummaryIn(&input_summary);
    output.chargeTo(&budget->replies());
}

ZELNetConnection::Intake ZELNetConnection::receiveAvailable() {
    KorSynch::CriticalSection::SmartLock lock(*read_lock);
    // A host thread's read takes the peer's bytes itself.
    if (hostReads()) return Intake::Nothing;
    Intake intake = Intake::Nothing;
    // A receive that filled its room may have left more in the socket: the
    // next goes on while the message is still partial, up to the bound of
    // one call, so a long frame costs a pass per bound and not per room.
    for (unsigned int total = 0; total < ConnectionInput::kReceiveBound;) {
        const ByteQueue::Room room = input.prepare();
        if (room != ByteQueue::Room::Ready) {
            if (intake == Intake::Received) break;
            return room == ByteQueue::Room::OverBudget ? Intake::OverBudget : Intake::Refused;
        }
        const unsigned int asked = input.roomSize();
        unsigned int received = 0;
        const int result = path.receiveAvailable(input.room(), asked, &received);
        if (result == E_ZEL_TIMEOUT) break;
        if (result != 0) {
            if (intake == Intake::Received) break;
            return Intake::PeerGone;
        }
        input.commit(received, SteadyMilliseconds());
        intake = Intake::Received;
        total += received;
        if (input.examine(collection_limit) != ConnectionInput::Message::Partial) break;
        // A TLS receive gives one record at a time; the next may be held already.
        if (received < asked && !holdsBufferedInput()) break;
    }
    lock.Unlock();
    if (intake == Intake::Received) stampActivity();
    return intake;
}

ConnectionInput::Message ZELNetConnection::bufferedMessage() {
    // Bytes a host thread's read is in the middle of are no message.
    const uint8_t summary = input_summary.load(std::memory_order_acquire);
    if (ConnectionInput::SummaryHostReads(summary)) return ConnectionInput::Message::Partial;
    ConnectionInput::Message verdict;
    if (ConnectionInput::SummaryVerdict(summary, &verdict)) return verdict;
    KorSynch::CriticalSection::SmartLock lock(*read_lock);
    if (hostReads()) return ConnectionInput::Message::Partial;
    return input.examine(collection_limit);
}

bool ZELNetConnection::holdsInput() const {
    const uint8_t summary = input_summary.load(std::memory_order_acquire);
    return !ConnectionInput::SummaryHostReads(summary) && ConnectionInput::SummaryHoldsBytes(summary);
}

unsigned int ZELNetConnection::peekBuffered(char* oBytes, unsigned int iLength) {
    KorSynch::CriticalSection::SmartLock lock(*read_lock);
    return hostReads() ? 0 : input.peek(oBytes, iLength);
}

int64_t ZELNetConnection::messageStartedAt() {
    KorSynch::CriticalSection::SmartLock lock(*read_lock);
    return hostReads() ? 0 : input.startedAt();
}

void ZELNetConnection::resumeAfterServerWait(int64_t iWaitedMs) {
    {
        KorSynch::CriticalSection::SmartLock lock(*read_lock);
        input.postpone(iWaitedMs);
    }
    restartInputClock();
    stampActivity();
}

uint64_t ZELNetConnection::announcedInput() {
    KorSynch::CriticalSection::SmartLock lock(*read_lock);
    return hostReads() ? 0 : input.announcedEnd();
}

uint64_t ZELNetConnection::bufferedBytes() {
    KorSynch::CriticalSection::SmartLock lock(*read_lock);
    return hostReads() ? 0 : input.size();
}

uint64_t ZELNetConnection::inputHeld() {
    KorSynch::CriticalSection::SmartLock lock(*read_lock);
    return hostReads() ? 0 : input.held();
}

int ZELNetConnection::takeWholeCollection(KorDataType::BinaryPtr& oBinary,
                                          KorDataType::BinaryCollectionPtr& oCollection,
                                          unsigned int& oKind) {
    if (!isBuffered() || isDatagram()) return -1;
    return CollectionMessage::TakeWhole(input, collection_limit, SteadyMilliseconds(), oBinary, oCollection,
                                        oKind);
}

int ZELNetConnection::takeWholeFrame(char** oBuffer, unsigned int* oRead) {
    if (!isBuffered() || isDatagram()) return -1;
    const uint32_t length = input.wholeFrameAtFront(collection_limit);
    if (length == 0) return -1;
    ZELNetStream::traceFrameRead(*oRead, length);
    char* buffer = static_cast<char*>(::operator new(length, std::nothrow));
    if (buffer == nullptr) return E_ZEL_READ_FAILED;
    input.take(buffer, length, SteadyMilliseconds());
    *oBuffer = buffer;
    *oRead = length;
    return 0;
}

void ZELNetConnection::restartInputClock() {
    input_moved_ms.store(SteadyMilliseconds(), std::memory_order_relaxed);
}

int ZELNetConnection::flushOutput() {
    // A host thread's write holds the lock while it sends the queue itself;
    // the network thread goes on with its other connections.
    if (!write_lock->TryEnter()) return 0;
    bool moved = false;
    const int result = output.flush(&moved);
    write_lock->Leave();
    // A peer that reads a long reply slowly is busy, not idle.
    if (moved) stampActivity();
    return result == 0 ? 0 : E_ZEL_WRITE_FAILED;
}

std::string ZELNetConnection::peerText() { return PeerText(peerAddress()); }

void ZELNetConnection::recordClose(CloseReason iReason, const std::string& iDetail) {
    if (iDetail.empty())
        NET_LOG_MESSAGE(Warning, "Closing the connection from %1: %2", peerText(), CloseReasonText(iReason));
    else
        NET_LOG_MESSAGE(Warning, "Closing the connection from %1: %2 (%3)", peerText(),
                        CloseReasonText(iReason), iDetail);
}

void ZELNetConnection::closeFor(CloseReason iReason, const std::string& iDetail) {
    recordClose(iReason, iDetail);
    closeNow();
}

int ZELNetConnection::receiveDatagrams() {
    KorSynch::CriticalSection::SmartLock lock(*read_lock);
    // Made on first use, so a connection that receives no datagrams does not carry a batch.
    if (!datagrams) datagrams.reset(new DatagramBatch());
    // Datagrams still waiting are handed out before the socket is read again.
    if (!datagrams->empty()) return 0;
    return datagrams->fill(net_handle);
}

bool ZELNetConnection::holdsDatagram() {
    KorSynch::CriticalSection::SmartLock lock(*read_lock);
    return datagrams && !datagrams->empty();
}

bool ZELNetConnection::takeDatagram(const char** oData, unsigned int* oLength, bool* oCut) {
    sockaddr_storage sender{};
    if (!datagrams || !datagrams->take(oData, oLength, oCut, &sender)) return false;
    setPeerAddress(sender);
    // Counted as the host takes it: the batch reads the socket by itself.
    countTransferred(false, static_cast<int>(*oLength));
    return true;
}

void ZELNetConnection::countTransferred(bool iSend, int iBytes) {
    // A socket result can be passed as it is: an error of -1, cast to 64 unsigned bits, would
    // otherwise throw the total off.
    if (iBytes <= 0) return;
    (iSend ? bytes_sent : bytes_received).fetch_add(static_cast<uint64_t>(iBytes), std::memory_order_relaxed);
}

// Relaxed order is enough for a plain running total; it says nothing of other data.
uint64_t ZELNetConnection::transferredBytes(bool iSend) const {
    return (iSend ? bytes_sent : bytes_received).load(std::memory_order_relaxed);
}

// Hands its argument back so a read can return through it; only a result of 0 counts as a message.
int ZELNetConnection::countMessageRead(int iResult) {
    if (iResult == 0) messages_read.fetch_add(1, std::memory_order_relaxed);
    return iResult;
}

uint64_t ZELNetConnection::messagesRead() const { return messages_read.load(std::memory_order_relaxed); }
