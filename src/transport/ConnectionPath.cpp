#include "ConnectionPath.h"

#include "SocketIo.h"
#include "SocketWait.h"
#include "TlsSession.h"
#include "ZELNetConnection.h"
#include "ZELNetStatus.h"
#include "ZELNetStream.h"

namespace {

// Marks one waiting receive or send call on the owner for its duration.
class PeerWait {
public:
    PeerWait(ZELNetConnection* iOwner, bool iSend) : owner_(iOwner), send_(iSend) {
        if (owner_ != nullptr) owner_->beginPeerWait(send_);
    }
    ~PeerWait() {
        if (owner_ != nullptr) owner_->endPeerWait(send_);
    }
    PeerWait(const PeerWait&) = delete;
    PeerWait& operator=(const PeerWait&) = delete;

private:
    ZELNetConnection* owner_;
    bool send_;
};

}  // namespace

void ConnectionPath::count(bool iSend, int result, const unsigned int* iBytes) {
    // At most a frame's 100 MiB at once, far below INT_MAX.
    if (result == 0 && owner_ != nullptr) owner_->countTransferred(iSend, static_cast<int>(*iBytes));
}

int ConnectionPath::send(const char* data, unsigned int length, unsigned int* oSent) {
    const unsigned int run = length < ZELNetStream::MAX_SEND_RUN ? length : ZELNetStream::MAX_SEND_RUN;
    PeerWait wait(owner_, true);
    const int result =
        tls_ != nullptr ? tls_->send(data, run, oSent) : SocketIo(socket_, owner_).send(data, run, oSent);
    count(true, result, oSent);
    return result;
}

int ConnectionPath::sendExactly(const char* data, unsigned int length) {
    unsigned int remaining = length;
    for (;;) {
        unsigned int sent = 0;
        const int result = send(data, remaining, &sent);
        if (result != 0) return result;
        if (sent >= remaining) return 0;
        data += sent;
        remaining -= sent;
    }
}

namespace {

// WaitOnSocket as long as the direction's time-out allows (none: for as
// long as it takes): 0, E_ZEL_TIMEOUT or iFailure.
int WaitReady(SOCKET iSocket, bool iSend, int iLimitMs, int iFailure) {
    const int count = WaitOnSocket(iSocket, iSend, iLimitMs > 0 ? iLimitMs : -1);
    if (count > 0) return 0;
    return count == 0 ? E_ZEL_TIMEOUT : iFailure;
}

}  // namespace

int ConnectionPath::waitReadable() {
    PeerWait wait(owner_, false);
    return WaitReady(socket_, false, owner_ != nullptr ? owner_->getReceiveTimeOut() : 0,
                     E_ZEL_RECEIVE_FAILED);
}

int ConnectionPath::waitWritable() {
    PeerWait wait(owner_, true);
    return WaitReady(socket_, true, owner_ != nullptr ? owner_->getSendTimeOut() : 0, E_ZEL_WRITE_FAILED);
}

int ConnectionPath::receive(char* buffer, unsigned int length, unsigned int* oReceived) {
    PeerWait wait(owner_, false);
    const int result = tls_ != nullptr ? tls_->receive(buffer, length, oReceived)
                                       : SocketIo(socket_, owner_).receive(buffer, length, oReceived);
    count(false, result, oReceived);
    return result;
}

int ConnectionPath::sendAvailable(const char* data, unsigned int length, unsigned int* oSent) {
    const int result = tls_ != nullptr ? tls_->sendAvailable(data, length, oSent)
                                       : SocketIo(socket_, owner_).sendAvailable(data, length, oSent);
    count(true, result, oSent);
    return result;
}

int ConnectionPath::receiveAvailable(char* buffer, unsigned int length, unsigned int* oReceived) {
    const int result = tls_ != nullptr
                           ? tls_->receiveAvailable(buffer, length, oReceived)
                           : SocketIo(socket_, owner_).receiveAvailable(buffer, length, oReceived);
    count(false, result, oReceived);
    return result;
}

bool ConnectionPath::holdsInput() const { return tls_ != nullptr && tls_->holdsInput(); }

uint64_t ConnectionPath::heldOutputBytes() const { return tls_ != nullptr ? tls_->heldOutputBytes() : 0; }

int ConnectionPath::sendHeldOutput() { return tls_ != nullptr ? tls_->sendHeldOutput() : 0; }
