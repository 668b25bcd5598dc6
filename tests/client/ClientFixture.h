// Internal: what the client tests share (library start-up, clients, echo checks, leak checks).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ClientEchoPeer.h"
#include "NetInitializer.h"
#include "StrongPtr.h"
#include "TestSupport.h"
#include "WinSockTesting.h"
#include "ZELNetClient.h"

namespace r7test {

using ClientPtr = KorBase::StrongPtr<ZELNetClient>;
using WinSock::Testing::Call;
using WinSock::Testing::CallCount;

// The library's log channels and the sockets layer stay up for each test;
// injected failures never outlive it.
class ClientTest : public ::testing::Test {
protected:
    void TearDown() override { WinSock::Testing::ClearInjectedFailures(); }

    static ClientPtr MakeClient(const std::u16string& name, int protocol, int port) {
        return ClientPtr(ZELNetCreateClient(name.c_str(), protocol, port));
    }
    static ClientPtr MakeClient(const ClientEchoPeer& peer) {
        return MakeClient(peer.ServerName(), peer.ProtocolNumber(), peer.Port());
    }

    NetInitializer net_;
    WinSockSession session_;
};

// Descriptors and layer sockets open now; Unchanged() says whether an
// operation since then left one behind.
class OpenHandles {
public:
    OpenHandles() : descriptors_(OpenDescriptorCount()), sockets_(WinSock::Testing::OpenSocketCount()) {}
    bool Unchanged() const {
        return OpenDescriptorCount() == descriptors_ && WinSock::Testing::OpenSocketCount() == sockets_;
    }

private:
    int descriptors_;
    long sockets_;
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

// One frame holding payload, written and read back; the reply must equal it.
::testing::AssertionResult EchoesFrame(ZELChannel& channel, const std::string& payload);
// One collection message of the given blocks, written and read back.
::testing::AssertionResult EchoesCollection(ZELChannel& channel, const std::vector<std::string>& blocks);

}  // namespace r7test
