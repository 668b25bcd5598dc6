// Internal: what the server and dispatch tests share (host dispatcher, servers on free ports, clients).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "EchoChecks.h"
#include "HandleBaseline.h"
#include "LibraryTest.h"
#include "RegistryFile.h"
#include "StrongPtr.h"
#include "TestSupport.h"
#include "TransportSupport.h"
#include "WinSockTesting.h"
#include "ZELNetClient.h"
#include "ZELNetProtocol.h"
#include "ZELNetServer.h"
#include "ZELNetServerLimits.h"

namespace r7test {

using ClientHandle = KorBase::StrongPtr<ZELNetClient>;
using ServerHandle = std::unique_ptr<ZELNetServer>;

// The host side of the tests: reads each frame, collection message or
// datagram and sends it back. A message whose payload is one of the
// commands below changes what happens after it was read.
class EchoDispatcher : public ZELNetDispatcher {
public:
    static constexpr const char* kAnswerThenFail = "fail";  // answers, then returns 1
    static constexpr const char* kCloseQuietly = "bye";     // Close()s the channel, returns 0
    static constexpr const char* kHold = "hold";            // waits for Release() before answering

    int Dispatch(ZELChannel* iChannel) override;

    // Lets a held dispatch go on.
    void Release();
    // Whether a dispatch is waiting in kHold.
    bool Holding() const { return holding_.load(); }
    int Dispatches() const { return dispatches_.load(); }
    // The protocol type of the channel dispatched last.
    int LastProtocol() const { return last_protocol_.load(); }
    // Payloads in the order they were dispatched.
    std::vector<std::string> Payloads() const;

private:
    int answer(ZELChannel& channel, bool datagram);
    void note(const std::string& payload);
    void holdUntilReleased();

    std::atomic<int> dispatches_{0};
    std::atomic<int> last_protocol_{0};
    std::atomic<bool> holding_{false};
    mutable std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    std::vector<std::string> payloads_;
};

// Creates and starts a server on a port nobody uses; tries other ports when
// one is taken meanwhile. Null (and the status in oStatus) when it fails.
// With iTls the server's TCP connections speak TLS; `limits`, when given,
// and a message minimum rate other than 0 are set before the start.
ServerHandle StartServer(ZELNetDispatcher& dispatcher, int protocol, int threads, int& oPort,
                         int* oStatus = nullptr, const ZELNetTlsSettings* iTls = nullptr,
                         const ZELNetServerLimits* limits = nullptr, uint32_t message_min_rate = 0);
// The limits of a server that dispatches whenever a socket is readable, as
// a host of its own raw protocol asks for.
ZELNetServerLimits DispatchOnReadable();
// A free port of the kind the protocol needs (TCP and UDP ports are read
// back from a socket bound to port 0; IPX and NetBIOS ones drawn at random).
int PickPort(int protocol);

// What a client passes as the server's name for the protocol on this host:
// 127.0.0.1, or for IPX the local node's 20 hexadecimal digits.
std::u16string ServerName(int protocol);

// A client of the library connected to the server, or null.
ClientHandle ConnectClient(int protocol, int port);

// The records the server's threads publish (copied out of the block).
struct ThreadRecord {
    int32_t state, connections, index, socket, total;
};
std::vector<ThreadRecord> ThreadRecords(ZELNetServer& server);
int ServedConnections(ZELNetServer& server);

// Dword values of the server's registry key in a registry file of the
// test's own, in force for the object's lifetime.
class ServerSettingsFile {
public:
    explicit ServerSettingsFile(const std::vector<std::pair<std::string, unsigned int>>& values);

private:
    RegistryFile file_;
};

// An IdleTimeout value in force for the object's lifetime; the test clock
// is cleared with it.
class IdleTimeoutSetting {
public:
    explicit IdleTimeoutSetting(unsigned int minutes) : file_({{"IdleTimeout", minutes}}) {}
    ~IdleTimeoutSetting();
    IdleTimeoutSetting(const IdleTimeoutSetting&) = delete;
    IdleTimeoutSetting& operator=(const IdleTimeoutSetting&) = delete;

private:
    ServerSettingsFile file_;
};

// The server and dispatch tests' fixture.
class ServerTest : public LibraryTest {};

}  // namespace r7test
