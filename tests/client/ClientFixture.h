// Internal: what the client tests share (clients, an echo peer, a refusing port).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ClientEchoPeer.h"
#include "EchoChecks.h"
#include "HandleBaseline.h"
#include "LibraryTest.h"
#include "StrongPtr.h"
#include "TestSupport.h"
#include "WinSockTesting.h"
#include "ZELNetClient.h"

namespace r7test {

using ClientPtr = KorBase::StrongPtr<ZELNetClient>;
using WinSock::Testing::Call;
using WinSock::Testing::CallCount;

// The client tests' fixture.
class ClientTest : public LibraryTest {
protected:
    static ClientPtr MakeClient(const std::u16string& name, int protocol, int port) {
        return ClientPtr(ZELNetCreateClient(name.c_str(), protocol, port));
    }
    static ClientPtr MakeClient(const ClientEchoPeer& peer) {
        return MakeClient(peer.ServerName(), peer.ProtocolNumber(), peer.Port());
    }
};

// A TCP port on 127.0.0.1 that is bound but never listens: connects to it
// are refused, and no other process can take it meanwhile.
class RefusingTcpPort {
public:
    RefusingTcpPort();
    ~RefusingTcpPort();
    RefusingTcpPort(const RefusingTcpPort&) = delete;
    RefusingTcpPort& operator=(const RefusingTcpPort&) = delete;
    int Port() const { return port_; }

private:
    SOCKET socket_;
    int port_;
};

}  // namespace r7test
