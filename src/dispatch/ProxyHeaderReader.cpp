#include "ProxyHeaderReader.h"

#include "SocketWait.h"

namespace {

// Whether iSocket has input (or its end) within iMs.
bool readableWithin(SOCKET iSocket, long iMs) { return WaitOnSocket(iSocket, false, iMs) == 1; }

// Takes iCount bytes that a peek has shown are there.
bool take(SOCKET iSocket, uint8_t* oBytes, size_t iCount) {
    size_t taken = 0;
    while (taken < iCount) {
        const int got =
            recv(iSocket, reinterpret_cast<char*>(oBytes) + taken, static_cast<int>(iCount - taken), 0);
        if (got <= 0) return false;
        taken += static_cast<size_t>(got);
    }
    return true;
}

ProxyHeaderRead failureOf(ProxyHeader::Status iStatus) {
    switch (iStatus) {
        case ProxyHeader::Status::Missing:
            return ProxyHeaderRead::Missing;
        case ProxyHeader::Status::TooLong:
            return ProxyHeaderRead::TooLong;
        default:
            return ProxyHeaderRead::Malformed;
    }
}

}  // namespace

ProxyHeaderRead ContinueProxyHeader(SOCKET iSocket, ProxyHeaderProgress& ioProgress, ProxyHeader& oHeader) {
    uint8_t* const bytes = ioProgress.bytes;
    const size_t have = ioProgress.have;
    if (!readableWithin(iSocket, 0)) return ProxyHeaderRead::Pending;
    // A look first: the header's end is known only once its bytes are
    // seen, and what follows it belongs to the host.
    const int seen = recv(iSocket, reinterpret_cast<char*>(bytes) + have,
                          static_cast<int>(sizeof ioProgress.bytes - have), MSG_PEEK);
    if (seen <= 0) return have == 0 ? ProxyHeaderRead::Closed : ProxyHeaderRead::CutShort;
    const size_t now_have = have + static_cast<size_t>(seen);
    const ProxyHeader::Status status = ParseProxyHeader(bytes, now_have, oHeader);
    if (status == ProxyHeader::Status::Complete)
        return take(iSocket, bytes + have, oHeader.length - have) ? ProxyHeaderRead::Read
                                                                  : ProxyHeaderRead::CutShort;
    if (status != ProxyHeader::Status::NeedMore) return failureOf(status);
    // All of it is header so far: taken, so that the next look sees only
    // what comes after.
    if (!take(iSocket, bytes + have, static_cast<size_t>(seen))) return ProxyHeaderRead::CutShort;
    ioProgress.have = now_have;
    return ProxyHeaderRead::Pending;
}

bool BeginsWithProxyHeader(SOCKET iSocket) {
    if (!readableWithin(iSocket, 0)) return false;
    uint8_t bytes[16];
    const int seen = recv(iSocket, reinterpret_cast<char*>(bytes), static_cast<int>(sizeof bytes), MSG_PEEK);
    return seen > 0 && BeginsWithProxySignature(bytes, static_cast<size_t>(seen));
}
