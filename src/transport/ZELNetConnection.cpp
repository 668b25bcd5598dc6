#include "ZELNetConnection.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "BinaryCollectionMessage.h"
#include "KorRegistry.h"
#include "NetError.h"
#include "NetLog.h"
#include "Strings.h"
#include "ZELNetStream.h"

namespace {

constexpr int kDefaultBufferSize = 4096;
constexpr int kChannelTypeNetwork = 2;
constexpr const char16_t* kServerKey = u"SOFTWARE\\Norvane\\Data Sources\\OstrelServer";
constexpr const char16_t* kIdleTimeoutValue = u"IdleTimeout";

// Stream collection reads and writes keep a time-out as it is and turn every
// other failure into the operation's own code.
int KeepTimeout(int result, int otherwise) {
    if (result == 0 || result == E_ZEL_TIMEOUT) return result;
    return otherwise;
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
      last_activity(0.0),
      net_handle(INVALID_SOCKET),
      connected(false),
      write_lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_CONNECTION_WRITE)),
      read_lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_CONNECTION_READ)),
      activity_lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_LEAF)) {}

ZELNetConnection::ZELNetConnection(SOCKET iNetHandle, const sockaddr* iAddress, short iProtocol)
    : ZELNetConnection() {
    net_handle = iNetHandle;
    protocol = iProtocol;
    connected.store(true);
    if (iAddress != nullptr) std::memcpy(&remote_addr, iAddress, sizeof remote_addr);
    try {
        set_options();
    } catch (...) {
        // Once the delegated constructor has returned, the destructor runs as
        // the exception leaves; the socket must stay the caller's (who closes
        // it) instead of being closed here as well.
        connected.store(false);
        throw;
    }
}

ZELNetConnection::~ZELNetConnection() {
    if (connected.load()) Close();
}

void ZELNetConnection::Init(SOCKET iNetHandle, const sockaddr* iAddress, short iProtocol) {
    NET_LOG_MESSAGE(Trace, "ZELNetConnection::Init(iNetHandle=%1, iProtocol=%2)", iNetHandle,
                    static_cast<int>(iProtocol));
    net_handle = iNetHandle;
    connected.store(true);
    protocol = iProtocol;
    if (iAddress != nullptr) std::memcpy(&remote_addr, iAddress, sizeof remote_addr);
    set_options();
}

bool ZELNetConnection::setOption(int level, int option, int value) {
    return setsockopt(net_handle, level, option, reinterpret_cast<const char*>(&value), sizeof value) != SOCKET_ERROR;
}

void ZELNetConnection::set_options() {
    NET_LOG_STRING(Trace, "ZELNetConnection::set_options()");
    if (protocol == ZEL_PROTOCOL_TCP) {
        if (!setOption(IPPROTO_TCP, TCP_NODELAY, 1))
            NET_LOG_STRING(Warning, "ZELNetConnection::set_options(TCP_NODELAY) failed");
    } else if (protocol == ZEL_PROTOCOL_IPX_SPX) {
        if (!setOption(SOL_SOCKET, SO_REUSEADDR, 1))
            NET_LOG_STRING(Warning, "ZELNetConnection::set_options(SO_REUSEADDR) failed");
    }
    read_idle_timeout();
    {
        KorSynch::CriticalSection::SmartLock lock(*activity_lock);
        last_activity = KorDataType::DateTime::NowUTC();
    }
    if (!setOption(SOL_SOCKET, SO_RCVBUF, receive_buffer_size))
        NET_LOG_STRING(Warning, "ZELNetConnection::set_options(SO_RCVBUF) failed");
    if (!setOption(SOL_SOCKET, SO_SNDBUF, send_buffer_size))
        NET_LOG_STRING(Warning, "ZELNetConnection::set_options(SO_SNDBUF) failed");
}

// Read anew for every socket, so a changed value applies to connections set
// up after the change. A key that cannot be opened is the normal case on a
// machine without the server's settings and is ignored silently.
void ZELNetConnection::read_idle_timeout() {
    try {
        std::unique_ptr<KorRegistry::Key> key =
            KorRegistry::OpenKeyFromRoot(KorRegistry::ROOT_LOCAL_MACHINE, kServerKey, false);
        if (key && key->ValueExists(kIdleTimeoutValue)) {
            const unsigned int minutes = key->GetDWordValue(kIdleTimeoutValue);
            if (minutes != 0) idle_timeout = minutes;
        }
    } catch (const KorRegistry::KeyException&) {
    }
}

void ZELNetConnection::Close() {
    KorSynch::CriticalSection::SmartLock lock(*write_lock);
    if (!connected.load()) return;
    NET_LOG_MESSAGE(Trace, "ZELNetConnection::Close(): this=%1, socket=%2", static_cast<const void*>(this), net_handle);
    connected.store(false);
    closesocket(net_handle);
}

bool ZELNetConnection::IsConnected() { return connected.load(); }

int ZELNetConnection::GetProtocol() { return protocol; }

int ZELNetConnection::GetChannelType() { return kChannelTypeNetwork; }

KorBase::ReturnWString ZELNetConnection::getRemoteAddr(int* oPort) {
    NET_LOG_STRING(Trace, "ZELNetConnection::getRemoteAddr()");
    char text[32];
    const int socket_number = static_cast<int>(net_handle);
    if (const char* address = inet_ntoa(remote_addr.sin_addr))
        std::snprintf(text, sizeof text, "%12s-%d", address, socket_number);
    else
        std::snprintf(text, sizeof text, "Unknown-%d", socket_number);
    if (oPort != nullptr) *oPort = static_cast<int>(remote_addr.sin_port);
    return KorBase::MultiByteToWideChar(text, false);
}

int ZELNetConnection::SetTimeOut(int iTimeOut) {
    if (iTimeOut == 0) return 0;
    bool applied;
    if (iTimeOut > 0) {
        receive_timeout = iTimeOut;
        applied = setOption(SOL_SOCKET, SO_RCVTIMEO, receive_timeout);
    } else {
        // INT_MIN has no positive counterpart; the longest time-out stands in.
        send_timeout = iTimeOut == INT_MIN ? INT_MAX : -iTimeOut;
        applied = setOption(SOL_SOCKET, SO_SNDTIMEO, send_timeout);
    }
    if (applied) return 0;
    NET_LOG_STRING(Warning, "ZELNetConnection::SetTimeOut failed");
    return E_FAIL;
}

bool ZELNetConnection::isIdle(const KorDataType::DateTime& now) {
    KorSynch::CriticalSection::SmartLock lock(*activity_lock);
    if (idle_timeout == 0) return false;
    if (now < last_activity) {
        last_activity = now;
        return false;
    }
    const int minutes = (now - last_activity).GetTotalMinutes();
    return static_cast<unsigned int>(minutes) >= idle_timeout;
}

void ZELNetConnection::stampActivity() {
    KorSynch::CriticalSection::SmartLock lock(*activity_lock);
    last_activity = KorDataType::DateTime::NowUTC();
}

void ZELNetConnection::closeAfterFailure(int result) {
    if (result != 0 && protocol == ZEL_PROTOCOL_TCP) Close();
}

// ---- raw frames and datagrams ----------------------------------------------

int ZELNetConnection::Write(const char* iBuffer, unsigned int iSize, unsigned int* oWritten) {
    NET_LOG_MESSAGE(Trace, "ZELNetConnection::Write(iSize=%1, oWritten=%2): this=%3, socket=%4", iSize,
                    oWritten != nullptr ? *oWritten : 0u, static_cast<const void*>(this), net_handle);
    if (!connected.load()) return E_ZEL_CONNECTION_CLOSED;
    if (oWritten != nullptr) *oWritten = 0;
    ZELNetStream stream(this);
    int result;
    {
        KorSynch::CriticalSection::SmartLock lock(*write_lock);
        result = KeepTimeout(stream.writeBlock(iBuffer, iSize), E_ZEL_WRITE_FAILED);
    }
    stampActivity();
    if (result == 0 && oWritten != nullptr) *oWritten = iSize;
    closeAfterFailure(result);
    return result;
}

int ZELNetConnection::Read(char** oBuffer, unsigned int iSize, unsigned int* oRead) {
    NET_LOG_MESSAGE(Trace, "ZELNetConnection::Read(iSize=%1, oRead=%2): this=%3, socket=%4", iSize,
                    oRead != nullptr ? *oRead : 0u, static_cast<const void*>(this), net_handle);
    if (!connected.load()) return E_ZEL_CONNECTION_CLOSED;
    if (oBuffer == nullptr || oRead == nullptr) return E_POINTER;
    *oRead = 0;
    ZELNetStream stream(this);
    int result;
    {
        KorSynch::CriticalSection::SmartLock lock(*read_lock);
        result = KeepTimeout(stream.readBinary(oBuffer, oRead), E_ZEL_READ_FAILED);
    }
    stampActivity();
    if (result != 0) *oRead = 0;
    closeAfterFailure(result);
    return result;
}

int ZELNetConnection::WriteNoHeader(const char* iBuffer, unsigned int iSize, unsigned int* oWritten) {
    NET_LOG_MESSAGE(Trace, "ZELNetConnection::WriteNoHeader(iSize=%1, oWritten=%2): this=%3, socket=%4", iSize,
                    oWritten != nullptr ? *oWritten : 0u, static_cast<const void*>(this), net_handle);
    if (!connected.load()) return E_ZEL_CONNECTION_CLOSED;
    if (oWritten != nullptr) *oWritten = 0;
    ZELNetStream stream(this);
    int result;
    {
        KorSynch::CriticalSection::SmartLock lock(*write_lock);
        result = stream.writeBlockNoHeader(iBuffer, iSize) == 0 ? 0 : E_ZEL_WRITE_FAILED;
    }
    stampActivity();
    if (result == 0 && oWritten != nullptr) *oWritten = iSize;
    return result;
}

int ZELNetConnection::ReadNoHeader(char** oBuffer, unsigned int* oRead) {
    NET_LOG_MESSAGE(Trace, "ZELNetConnection::ReadNoHeader(oRead=%1): this=%2, socket=%3",
                    oRead != nullptr ? *oRead : 0u, static_cast<const void*>(this), net_handle);
    if (!connected.load()) return E_ZEL_CONNECTION_CLOSED;
    if (oBuffer == nullptr || oRead == nullptr) return E_POINTER;
    *oRead = 0;
    ZELNetStream stream(this);
    int result;
    {
        KorSynch::CriticalSection::SmartLock lock(*read_lock);
        result = stream.readBinaryNoHeader(oBuffer, oRead);
    }
    stampActivity();
    if (result != 0 && result != E_ZEL_TIMEOUT && result != E_ZEL_CONNECTION_CLOSED) result = E_ZEL_READ_FAILED;
    if (result != 0) *oRead = 0;
    return result;
}

// ---- collection messages ---------------------------------------------------

int ZELNetConnection::Write(KorDataType::Binary* iBinary, KorDataType::BinaryCollection* iCollection) {
    const int count = iCollection != nullptr ? iCollection->GetCount() : 0;
    NET_LOG_MESSAGE(Trace, "TRACE:ZELNetConnection::Write(BinaryCollection=%1, iSize=%2, Blocks=%3): this=%4, socket=%5",
                    static_cast<const void*>(iCollection),
                    (iBinary != nullptr ? iBinary->GetSize() : 0u) + (iCollection != nullptr ? iCollection->GetTotalSize() : 0u),
                    count + 1, static_cast<const void*>(this), net_handle);
    if (!connected.load()) return E_ZEL_CONNECTION_CLOSED;
    if (iBinary == nullptr || iCollection == nullptr) return E_POINTER;
    stampActivity();
    ZELNetStream stream(this);
    return writeCollection(stream, iBinary, iCollection);
}

int ZELNetConnection::Write(KorDataType::BinaryCollection* iCollection) {
    const int count = iCollection != nullptr ? iCollection->GetCount() : 0;
    NET_LOG_MESSAGE(Trace, "TRACE:ZELNetConnection::Write(BinaryCollection=%1, iSize=%2, Blocks=%3): this=%4, socket=%5",
                    static_cast<const void*>(iCollection), iCollection != nullptr ? iCollection->GetTotalSize() : 0u,
                    count, static_cast<const void*>(this), net_handle);
    if (!connected.load()) return E_ZEL_CONNECTION_CLOSED;
    if (iCollection == nullptr) return E_POINTER;
    stampActivity();
    ZELNetStream stream(this);
    return writeCollection(stream, nullptr, iCollection);
}

int ZELNetConnection::writeCollection(ZELNetStream& stream, KorDataType::Binary* iBinary,
                                      KorDataType::BinaryCollection* iCollection) {
    KorSynch::CriticalSection::SmartLock lock(*write_lock);
    if (isDatagram()) return writeCollectionDatagram(stream, iBinary, iCollection);

    const int count = iCollection->GetCount();
    const CollectionHeader header = CollectionMessage::MakeHeader(count + (iBinary != nullptr ? 1 : 0));
    int result = stream.writeBlock(reinterpret_cast<const char*>(&header), sizeof header);
    // The header, each block length and each payload go out from where they
    // lie: nothing is copied into a message buffer.
    for (int i = iBinary != nullptr ? -1 : 0; result == 0 && i < count; ++i) {
        KorDataType::Binary* block = i < 0 ? iBinary : iCollection->GetAt(i);
        const unsigned int size = block != nullptr ? block->GetSize() : 0;
        // A block longer than a frame could never be read back; refuse it
        // before its length field leaves, as writeBlock refuses a payload.
        if (size > ZELNetStream::MAX_BLOCK_SIZE - CollectionMessage::kBlockLengthSize)
            NetError::Throw(u"ZelNetStream::WriteBlock(): BlockSize exceed netbuffersize");
        const uint32_t wire_length = WireOrder32(size + CollectionMessage::kBlockLengthSize);
        result = stream.writeBlock(reinterpret_cast<const char*>(&wire_length), sizeof wire_length);
        // An empty payload still goes through writeBlock (which sends nothing
        // for it), so every block shows as a length and a payload in the trace.
        if (result == 0) result = stream.writeBlock(block != nullptr ? block->GetData() : nullptr, size);
    }
    result = KeepTimeout(result, E_ZEL_WRITE_FAILED);
    lock.Unlock();
    closeAfterFailure(result);
    return result;
}

int ZELNetConnection::writeCollectionDatagram(ZELNetStream& stream, KorDataType::Binary* iBinary,
                                              KorDataType::BinaryCollection* iCollection) {
    char* buffer = nullptr;
    unsigned int size = 0;
    if (SerializeBinaryCollectionIntoBuffer(iBinary, iCollection, &buffer, &size) != 0) return E_ZEL_WRITE_FAILED;
    std::unique_ptr<char, void (*)(void*)> owned(buffer, ::operator delete);
    return stream.writeBlock(buffer, size) == 0 ? 0 : E_ZEL_WRITE_FAILED;
}

int ZELNetConnection::Read(KorDataType::BinaryPtr& oBinary, KorDataType::BinaryCollectionPtr& oCollection,
                           unsigned int& oKind) {
    NET_LOG_MESSAGE(Trace, "TRACE:ZELNetConnection::Read(KorDataType::BinaryPtr, KorDataType::BinaryCollectionPtr): this=%1, socket=%2",
                    static_cast<const void*>(this), net_handle);
    if (!connected.load()) return E_ZEL_CONNECTION_CLOSED;
    stampActivity();
    ZELNetStream stream(this);
    KorSynch::CriticalSection::SmartLock lock(*read_lock);
    if (isDatagram()) return readCollectionDatagram(stream, oBinary, oCollection, oKind);
    const int result = readMessage(stream, oBinary, oCollection, oKind);
    lock.Unlock();
    closeAfterFailure(result);
    return result;
}

int ZELNetConnection::readCollectionDatagram(ZELNetStream& stream, KorDataType::BinaryPtr& oBinary,
                                             KorDataType::BinaryCollectionPtr& oCollection, unsigned int& oKind) {
    char* datagram = nullptr;
    unsigned int size = 0;
    if (stream.readBinary(&datagram, &size) != 0) return E_ZEL_READ_FAILED;
    std::unique_ptr<char, void (*)(void*)> owned(datagram, ::operator delete);
    const int result =
        DeserializeBinaryCollectionFromBuffer(oBinary, oCollection, datagram, static_cast<int>(size), oKind);
    return result == 0 ? 0 : E_ZEL_READ_FAILED;
}

int ZELNetConnection::readMessage(ZELNetStream& stream, KorDataType::BinaryPtr& oBinary,
                                  KorDataType::BinaryCollectionPtr& oCollection, unsigned int& oKind) {
    char* frame = nullptr;
    unsigned int length = 0;
    const int result = stream.readBinary(&frame, &length);
    if (result != 0) return KeepTimeout(result, E_ZEL_READ_FAILED);
    std::unique_ptr<char, void (*)(void*)> owned(frame, ::operator delete);
    if (!CollectionMessage::IsHeaderFrame(frame, length)) {
        oKind = CollectionMessage::kFrameKind;
        KorDataType::Binary* copy = KorDataType::CreateBinary(frame, length, nullptr);
        if (copy == nullptr) return E_ZEL_READ_FAILED;
        oBinary = copy;
        return 0;
    }
    oKind = CollectionMessage::kCollectionKind;
    if (!oCollection) oCollection = KorDataType::CreateBinaryCollection();
    const int count = CollectionMessage::BlockCount(frame);
    owned.reset();
    return readCollectionBlocks(stream, count, oBinary, oCollection);
}

int ZELNetConnection::readCollectionBlocks(ZELNetStream& stream, int count, KorDataType::BinaryPtr& oBinary,
                                           KorDataType::BinaryCollectionPtr& oCollection) {
    for (int i = 0; i < count; ++i) {
        unsigned int block_length = 0;
        int result = stream.readLength(&block_length);
        if (result != 0) return KeepTimeout(result, E_ZEL_READ_FAILED);
        // A length outside what a frame may hold is a malformed message;
        // its bytes are not read (nor allocated for).
        if (block_length < CollectionMessage::kBlockLengthSize || block_length > ZELNetStream::MAX_BLOCK_SIZE)
            return E_ZEL_READ_FAILED;
        const unsigned int size = block_length - CollectionMessage::kBlockLengthSize;
        // Each payload is received straight into the binary that keeps it.
        std::unique_ptr<KorDataType::Binary> block(KorDataType::CreateBinary(size, nullptr));
        if (!block) return E_ZEL_READ_FAILED;
        result = stream.readBlock(block->GetData(), size);
        if (result != 0) return KeepTimeout(result, E_ZEL_READ_FAILED);
        CollectionMessage::HandOver(i, block.release(), oBinary, oCollection);
    }
    return 0;
}
