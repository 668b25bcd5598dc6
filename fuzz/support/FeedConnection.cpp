/*
 * Runs the peer's sending thread against the caller's read loop, then tears both down in a fixed
 * order and compares socket counts.
 */
#include "FeedConnection.h"

#include "NetInitializer.h"
#include "StreamPeer.h"
#include "StrongPtr.h"
#include "WinSockTesting.h"
#include "ZELNetProtocol.h"

namespace r7fuzz {

namespace {

bool StartNetwork() {
    static NetInitializer net;
    static WSADATA wsa;
    static const bool started = WSAStartup(0x0101, &wsa) == 0;
    return started;
}

}  // namespace

void FeedConnection(const ChunkedInput& input, const std::function<bool(ZELNetConnection&)>& read) {
    if (!StartNetwork()) return;
    // Taken outside the inner scope, so the peer's destructor has run before the counts are
    // compared.
    const long sockets_before = WinSock::Testing::OpenSocketCount();
    {
        StreamPeer peer;
        if (!peer.connected()) return;
        const short protocol = input.ipx ? ZEL_PROTOCOL_IPX_SPX : ZEL_PROTOCOL_TCP;
        KorBase::StrongPtr<ZELNetConnection> connection(
            new ZELNetConnection(peer.TakeLibrarySide(), peer.libraryPeerAddress(), protocol));
        peer.Send(input.stream, input.chunks);
        while (read(*connection)) {
        }
        // Closing comes before Finish: it makes a send blocked on a full socket buffer fail, where
        // joining the sender first could wait forever.
        connection->Close();
        peer.Finish();
    }
    Require(WinSock::Testing::OpenSocketCount() == sockets_before);
}

}  // namespace r7fuzz
