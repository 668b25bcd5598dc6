#include "TlsSession.h"

#include <cstring>

#include "NetLog.h"
#include "Process.h"
#include "SocketIo.h"
#include "SocketWait.h"
#include "ZELNetConnection.h"
#include "ZELNetStatus.h"

namespace {

// A handshake receive takes up to a whole TLS record (16 KiB of data and
// its overhead), so a record never needs two waits on the socket.
constexpr unsigned int kCipherChunk = 17 * 1024;
// The most a data receive takes: what a long frame's records have brought
// at once, since each receive costs a system call and 16 KiB at a time
// measured markedly slower on 64 KiB frames. The engine's room grows to it
// only while receives fill the room they get.
constexpr unsigned int kCipherReceive = 64 * 1024;

}  // namespace

TlsSession::TlsSession(std::unique_ptr<TlsEngine> iEngine, SOCKET iSocket, ZELNetConnection* iOwner,
                       std::string iPeer, unsigned int iHandshakeTimeoutMs)
    : engine(std::move(iEngine)),
      socket(iSocket),
      owner(iOwner),
      peer(std::move(iPeer)),
      handshake_timeout_ms(iHandshakeTimeoutMs),
      started_ms(KorBase::GetTickCount64()),
      done(false),
      failed(false),
      failure(ZEL_HANDSHAKE_OTHER),
      broken(false),
      held(),
      held_offset(0) {}

// ---- data, after the handshake ---------------------------------------------

int TlsSession::sendHeld(bool iWait) {
    SocketIo plain(socket, owner);
    while (held_offset < held.size) {
        const char* rest = held.data.get() + held_offset;
        const unsigned int size = static_cast<unsigned int>(held.size - held_offset);
        unsigned int sent = 0;
        const int result = iWait ? plain.send(rest, size, &sent) : plain.sendAvailable(rest, size, &sent);
        if (result != 0) return result;
        held_offset += sent;
        // Only a waiting send has a peer wait to restart.
        if (iWait) bytesMoved(true);
    }
    keepStorage();
    held_offset = 0;
    return 0;
}

void TlsSession::keepStorage() {
    if (held.capacity > spare.capacity) {
        spare = std::move(held);
        spare.size = 0;
    }
    held = TlsEngine::Bytes();
}

int TlsSession::send(const char* data, unsigned int length, unsigned int* oSent) {
    *oSent = 0;
    // Ciphertext that a send without waiting left goes first.
    int result = sendHeld(true);
    unsigned int taken = 0;
    if (result == 0) result = encrypt(data, length, &taken);
    if (result == 0) result = sendHeld(true);
    if (result == 0) *oSent = taken;
    return result;
}

int TlsSession::sendAvailable(const char* data, unsigned int length, unsigned int* oSent) {
    *oSent = 0;
    int result = sendHeld(false);
    if (result != 0) return result;
    // Piece by piece while the socket takes each one's ciphertext: a piece
    // is taken whole, and what the socket has no room for stays held.
    while (result == 0 && *oSent < length) {
        unsigned int taken = 0;
        result = encrypt(data + *oSent, length - *oSent, &taken);
        if (result != 0) return result;
        *oSent += taken;
        result = sendHeld(false);
    }
    return result == E_ZEL_TIMEOUT ? 0 : result;
}

int TlsSession::encrypt(const char* data, unsigned int length, unsigned int* oTaken) {
    if (broken) return E_ZEL_WRITE_FAILED;
    std::string reason;
    TlsEngine::Bytes output = std::move(spare);
    spare = TlsEngine::Bytes();
    const TlsEngine::Status status = engine->write(data, length, oTaken, &output, &reason);
    // Only called with nothing held: the records are all there is to send.
    held = std::move(output);
    held_offset = 0;
    if (status == TlsEngine::Status::Ok) return 0;
    NET_LOG_MESSAGE(Error, "TLS send to %1 failed: %2", peer, reason);
    return E_ZEL_WRITE_FAILED;
}

int TlsSession::failReceive(const std::string& iReason) {
    // The peer hears why before the connection ends (a bad record's MAC,
    // length or type); its failure to take it changes nothing.
    sendAllQuietly(engine->takeOutput());
    broken = true;
    NET_LOG_MESSAGE(Error, "TLS receive from %1 failed: %2", peer, iReason);
    return E_ZEL_RECEIVE_FAILED;
}

int TlsSession::receiveThrough(bool iWait, char* buffer, unsigned int length, unsigned int* oReceived) {
    // A failed session has had its record; what follows is its end.
    if (broken) return E_ZEL_RECEIVE_FAILED;
    for (;;) {
        std::string reason;
        const TlsEngine::Status status = engine->read(buffer, length, oReceived, &reason);
        if (status == TlsEngine::Status::Ok) return 0;
        if (status == TlsEngine::Status::Closed) return E_ZEL_CONNECTION_CLOSED;
        if (status == TlsEngine::Status::Failed) return failReceive(reason);
        // The socket call runs without the engine's lock, so that a send
        // goes on.
        unsigned int room = 0;
        char* space = engine->inputRoom(kCipherReceive, &room);
        unsigned int received = 0;
        SocketIo plain(socket, owner);
        const int result =
            iWait ? plain.receive(space, room, &received) : plain.receiveAvailable(space, room, &received);
        engine->commitInput(result == 0 ? received : 0);
        if (result != 0) return result;
        if (iWait) bytesMoved(false);
    }
}

int TlsSession::receive(char* buffer, unsigned int length, unsigned int* oReceived) {
    return receiveThrough(true, buffer, length, oReceived);
}

int TlsSession::receiveAvailable(char* buffer, unsigned int length, unsigned int* oReceived) {
    return receiveThrough(false, buffer, length, oReceived);
}

void TlsSession::bytesMoved(bool iSend) {
    // One call of the connection's may take several socket calls here: a
    // peer whose bytes keep coming is slow, not stuck, so its wait starts
    // again with each.
    if (owner != nullptr) owner->beginPeerWait(iSend);
}

// ---- handshake -------------------------------------------------------------

std::string TlsSession::sendAllQuietly(const TlsEngine::Bytes& iBytes) {
    size_t offset = 0;
    while (offset < iBytes.size) {
        const int sent =
            WinSock::send(socket, iBytes.data.get() + offset, static_cast<int>(iBytes.size - offset), 0);
        if (sent <= 0) return std::string("sending failed, ") + WinSock::WsaErrorName(WSAGetLastError());
        offset += static_cast<size_t>(sent);
    }
    return std::string();
}

std::string TlsSession::receiveOnceQuietly() {
    unsigned int room = 0;
    char* space = engine->inputRoom(kCipherChunk, &room);
    const int received = WinSock::recv(socket, space, static_cast<int>(room), 0);
    engine->commitInput(received > 0 ? static_cast<unsigned int>(received) : 0);
    if (received == 0) return "the peer closed the connection";
    if (received < 0) return std::string("receiving failed, ") + WinSock::WsaErrorName(WSAGetLastError());
    return std::string();
}

bool TlsSession::waitReadable(uint64_t iMs) {
    return WaitOnSocket(socket, false, static_cast<int64_t>(iMs)) > 0;
}

int TlsSession::failHandshake(const std::string& iReason, ZELNetHandshakeFailure iWhy) {
    failed = true;
    failure = iWhy;
    NET_LOG_ID_MESSAGE(Error, E_ZEL_TLS_HANDSHAKE_FAILED, peer, iReason);
    return E_ZEL_TLS_HANDSHAKE_FAILED;
}

int TlsSession::handshake() {
    const uint64_t deadline = started_ms + handshake_timeout_ms;
    for (;;) {
        TlsEngine::Bytes output;
        std::string reason;
        ZELNetHandshakeFailure kind = ZEL_HANDSHAKE_OTHER;
        const TlsEngine::Status status = engine->handshake(&output, &reason, &kind);
        std::string send_failure = sendAllQuietly(output);
        if (status == TlsEngine::Status::Failed) return failHandshake(reason, kind);
        if (!send_failure.empty()) return failHandshake(send_failure, ZEL_HANDSHAKE_NETWORK);
        if (status == TlsEngine::Status::Ok) {
            done = true;
            return 0;
        }
        const uint64_t now = KorBase::GetTickCount64();
        if (now >= deadline || !waitReadable(deadline - now))
            return failHandshake("no answer within " + std::to_string(handshake_timeout_ms) + " ms",
                                 ZEL_HANDSHAKE_TIMEOUT);
        std::string receive_failure = receiveOnceQuietly();
        if (!receive_failure.empty()) return failHandshake(receive_failure, ZEL_HANDSHAKE_NETWORK);
    }
}

void TlsSession::hold(TlsEngine::Bytes iOutput) {
    if (iOutput.size == 0) return;
    const size_t left = held.size - held_offset;
    if (left == 0) {
        held = std::move(iOutput);
        held_offset = 0;
        return;
    }
    TlsEngine::Bytes joined;
    joined.size = joined.capacity = left + iOutput.size;
    joined.data.reset(new char[joined.size]);
    std::memcpy(joined.data.get(), held.data.get() + held_offset, left);
    std::memcpy(joined.data.get() + left, iOutput.data.get(), iOutput.size);
    held = std::move(joined);
    held_offset = 0;
}

std::string TlsSession::sendHeldQuietly() {
    while (held_offset < held.size) {
        const int sent = WinSock::SendAvailable(socket, held.data.get() + held_offset,
                                                static_cast<int>(held.size - held_offset));
        if (sent < 0) {
            const int error = WSAGetLastError();
            if (error == WinSock::WSAEWOULDBLOCK) return std::string();
            return std::string("sending failed, ") + WinSock::WsaErrorName(error);
        }
        held_offset += static_cast<size_t>(sent);
    }
    keepStorage();
    held_offset = 0;
    return std::string();
}

TlsSession::Step TlsSession::continueHandshake(bool iReadable) {
    if (done) return Step::Done;
    if (failed) return Step::Failed;
    if (!finished) {
        if (iReadable) {
            std::string receive_failure = receiveOnceQuietly();
            if (!receive_failure.empty()) {
                failHandshake(receive_failure, ZEL_HANDSHAKE_NETWORK);
                return Step::Failed;
            }
        }
        TlsEngine::Bytes output;
        std::string reason;
        ZELNetHandshakeFailure kind = ZEL_HANDSHAKE_OTHER;
        const TlsEngine::Status status = engine->handshake(&output, &reason, &kind);
        hold(std::move(output));
        // A failed step's alert is offered to the peer, never waited for.
        std::string send_failure = sendHeldQuietly();
        if (status == TlsEngine::Status::Failed) {
            failHandshake(reason, kind);
            return Step::Failed;
        }
        if (!send_failure.empty()) {
            failHandshake(send_failure, ZEL_HANDSHAKE_NETWORK);
            return Step::Failed;
        }
        finished = status == TlsEngine::Status::Ok;
        if (!finished) return Step::Pending;
    } else {
        std::string send_failure = sendHeldQuietly();
        if (!send_failure.empty()) {
            failHandshake(send_failure, ZEL_HANDSHAKE_NETWORK);
            return Step::Failed;
        }
    }
    done = heldOutputBytes() == 0;
    return done ? Step::Done : Step::Pending;
}

bool TlsSession::abandonIfOverdue() {
    if (done) return false;
    if (failed) return true;
    if (KorBase::GetTickCount64() - started_ms < handshake_timeout_ms) return false;
    failHandshake("no handshake within " + std::to_string(handshake_timeout_ms) + " ms",
                  ZEL_HANDSHAKE_TIMEOUT);
    return true;
}
