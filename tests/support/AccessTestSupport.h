// Internal: servers started with access settings, and clients that play peers of other loopback addresses.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "ZELNetAccess.h"

namespace r7test {

// Echoes as the tests' host does, and notes the peer text of each channel
// it dispatched (the host's view of who is on the other end): the address
// part of getRemoteAddr, a colon and the port.
class PeerNotingDispatcher : public EchoDispatcher {
public:
    int Dispatch(ZELChannel* iChannel) override;
    std::vector<std::string> Peers() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> peers_;
};

// Creates a server, gives it iSettings and starts it on a free port (tried
// again when the port is taken meanwhile). Null, with the start's status in
// oStatus, when it does not start.
ServerHandle StartServerWith(ZELNetDispatcher& iDispatcher, int iProtocol,
                             const ZELNetAccessSettings& iSettings, int& oPort, int& oStatus,
                             int iThreads = 2);

// A TCP socket bound to iSource (a 127.0.0.0/8 address, or ::1 with an
// IPv6 iTarget), connected to iTarget:iPort; INVALID_SOCKET when either fails. Receives time out after
// 20 s, so a faulty server fails the test instead of hanging it.
SOCKET ConnectFrom(const char* iSource, const char* iTarget, int iPort);
// A UDP socket bound to iSource and connected to iTarget:iPort.
SOCKET DatagramFrom(const char* iSource, const char* iTarget, int iPort);

// Sends one frame and reads its echo back: true when it came back whole.
bool EchoOver(SOCKET iSocket, const std::string& iPayload);
// True when the server has closed iSocket: a read ends (0 or reset)
// without a byte.
bool ClosedByServer(SOCKET iSocket);

}  // namespace r7test
