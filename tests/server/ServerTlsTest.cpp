// A server whose TCP connections speak TLS: echoes inside it, input TLS holds, and peers that fail or stall.
#include <atomic>
#include <string>
#include <thread>

#include "BinaryCollectionMessage.h"
#include "HeldChannel.h"
#include "RegistryFile.h"
#include "ServerTestSupport.h"
#include "StrongPtr.h"
#include "ThreadState.h"
#include "TlsTestFiles.h"
#include "WinSockTestSupport.h"
#include "ZELNetServerFigures.h"

namespace r7test {
namespace {

// Echoes each frame, but keeps the connection that sends "hold" for a
// thread of the test's own, as a host that reads it itself, and answers it
// "ok".
class HoldingEcho : public ZELNetDispatcher {
public:
    int Dispatch(ZELChannel* iChannel) override {
        char* buffer = nullptr;
        unsigned int size = 0;
        if (iChannel->Read(&buffer, 0, &size) != 0) return 1;
        std::string frame(buffer, size);
        ::operator delete(buffer);
        if (frame == Frame("hold")) {
            held_.Keep(iChannel);
            frame = Frame("ok");
        }
        unsigned int written = 0;
        return iChannel->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written);
    }
    KorBase::StrongPtr<ZELChannel> Held() { return held_.Get(); }
    void Forget() { held_.Forget(); }

private:
    HeldChannel held_;
};

class ServerTlsTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (!TlsTestFiles::Get().Ready()) GTEST_SKIP() << TlsTestFiles::Get().Error();
    }
    static ZELNetTlsSettings ServerSettings(unsigned int handshake_ms = 0) {
        const TlsTestFiles& files = TlsTestFiles::Get();
        ZELNetTlsSettings settings;
        settings.certificate_file = files.Path("server.pem");
        settings.key_file = files.Path("server.key");
        settings.handshake_timeout_ms = handshake_ms;
        return settings;
    }
    static ZELNetTlsSettings ClientSettings() {
        ZELNetTlsSettings settings;
        settings.ca_file = TlsTestFiles::Get().Path("ca.pem");
        return settings;
    }
    // Mutual TLS: the server asks for a client certificate from the authority.
    static ZELNetTlsSettings MutualServerSettings() {
        ZELNetTlsSettings settings = ServerSettings();
        settings.ca_file = TlsTestFiles::Get().Path("ca.pem");
        return settings;
    }
    // A client with a certificate from the authority.
    static ZELNetTlsSettings CertifiedClientSettings() {
        ZELNetTlsSettings settings = ClientSettings();
        settings.certificate_file = TlsTestFiles::Get().Path("client.pem");
        settings.key_file = TlsTestFiles::Get().Path("client.key");
        return settings;
    }
    // A library client in TLS to the server, or null; *oStatus its connect.
    static ClientHandle TlsClient(int port, const ZELNetTlsSettings& settings, int* oStatus = nullptr) {
        ClientHandle client(ZELNetCreateClient(u"127.0.0.1", ZEL_PROTOCOL_TCP, port));
        int status = ZELNetClientUseTls(client.get(), settings);
        if (status == 0) status = client->connectServer(true);
        if (oStatus != nullptr) *oStatus = status;
        return status == 0 ? client : ClientHandle();
    }
    // A loopback TCP socket of the sockets layer connected to port.
    static SOCKET RawConnect(int port) {
        SOCKET s = WinSock::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = ws::LoopbackAddress(static_cast<unsigned short>(port));
        if (WinSock::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            WinSock::closesocket(s);
            return INVALID_SOCKET;
        }
        return s;
    }
};

// Frames and collection messages of every size must come back unchanged
// through TLS, for several clients of one server.
TEST_F(ServerTlsTest, FramesAndCollectionsEchoInsideTls) {
    HandleBaseline handles;
    EchoDispatcher dispatcher;
    int port = 0;
    int status = 0;
    const ZELNetTlsSettings tls = ServerSettings();
    ServerHandle server = StartServer(dispatcher, ZEL_PROTOCOL_TCP, 2, port, &status, &tls);
    ASSERT_TRUE(server) << ZELNetStatusText(status);
    std::vector<ClientHandle> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(TlsClient(port, ClientSettings(), &status));
        ASSERT_TRUE(clients.back()) << ZELNetStatusText(status);
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        EXPECT_TRUE(Echoes(*clients[i], "client " + std::to_string(i)));
        EXPECT_TRUE(Echoes(*clients[i], ""));
        EXPECT_TRUE(EchoesBlocks(*clients[i], {"head", "", std::string(3000, 'b')}));
    }
    // Longer than one TLS record (16 KiB) and than one send's piece (64 KiB).
    EXPECT_TRUE(Echoes(*clients[0], std::string(300000, 'x')));
    EXPECT_EQ(0, server->stop());
    clients.clear();
    server.reset();
    EXPECT_TRUE(handles.Unchanged());
}

// Two frames in one TLS record: once the first is dispatched the second is
// decrypted and held by TLS, where select does not see it; it must still be
// dispatched without the client sending anything more.
TEST_F(ServerTlsTest, InputHeldByTlsIsDispatched) {
    EchoDispatcher dispatcher;
    int port = 0;
    const ZELNetTlsSettings tls = ServerSettings();
    ServerHandle server = StartServer(dispatcher, ZEL_PROTOCOL_TCP, 1, port, nullptr, &tls);
    ASSERT_TRUE(server);
    ClientHandle client = TlsClient(port, ClientSettings());
    ASSERT_TRUE(client);
    const std::string both = Frame("first") + Frame("second");
    unsigned int written = 0;
    ASSERT_EQ(0, client->Write(both.data(), static_cast<unsigned int>(both.size()), &written));
    client->SetTimeOut(20000);
    for (const char* expected : {"first", "second"}) {
        char* reply = nullptr;
        unsigned int size = 0;
        ASSERT_EQ(0, client->Read(&reply, 0, &size)) << expected;
        EXPECT_EQ(Frame(expected), std::string(reply, size));
        ::operator delete(reply);
    }
    EXPECT_EQ(0, server->stop());
}

// The wire bytes of a collection message of iBlocks.
std::string CollectionBytes(const std::vector<std::string>& iBlocks) {
    const CollectionHeader header = CollectionMessage::MakeHeader(static_cast<int>(iBlocks.size()));
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    for (const std::string& block : iBlocks)
        bytes +=
            LittleEndian32(static_cast<uint32_t>(block.size() + CollectionMessage::kBlockLengthSize)) + block;
    return bytes;
}

// Frames (a collection's header and blocks are frames too) read until
// iSize bytes came back, as they lay on the wire; shorter when a read fails.
std::string ReadBack(ZELNetClient& ioClient, size_t iSize) {
    std::string bytes;
    while (bytes.size() < iSize) {
        char* reply = nullptr;
        unsigned int size = 0;
        if (ioClient.Read(&reply, 0, &size) != 0) break;
        bytes.append(reply, size);
        ::operator delete(reply);
    }
    return bytes;
}

// Messages cut across TLS records, or packed into one, are answered whole,
// and a peer that sends them a record at a time holds no thread: the one
// thread answers a neighbour between the records. A server that waited in
// the host's read for the rest of a message would leave the neighbour
// unanswered.
TEST_F(ServerTlsTest, MessagesSplitAcrossOrPackedIntoRecordsHoldNoThread) {
    struct Case {
        const char* name;
        std::string bytes;
        size_t record;  // bytes a record
    };
    const std::string frame = Frame(std::string(600, 'f'));
    const std::string packed = Frame("one") + Frame("") + Frame(std::string(5000, 'p'));
    const Case cases[] = {
        {"a byte a record", frame, 1},
        {"length field cut", frame, 3},
        {"at the length field's end", frame, 4},
        {"a collection in pieces", CollectionBytes({"head", "", std::string(2000, 'b')}), 50},
        {"three frames in one record", packed, packed.size()},
        {"a long frame in two records", Frame(std::string(40000, 'l')), 20002},
    };
    EchoDispatcher dispatcher;
    int port = 0;
    const ZELNetTlsSettings tls = ServerSettings();
    ServerHandle server = StartServer(dispatcher, ZEL_PROTOCOL_TCP, 1, port, nullptr, &tls);
    ASSERT_TRUE(server);
    ClientHandle neighbour = TlsClient(port, ClientSettings());
    ASSERT_TRUE(neighbour);
    neighbour->SetTimeOut(20000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientHandle peer = TlsClient(port, ClientSettings());
        ASSERT_TRUE(peer);
        peer->SetTimeOut(20000);
        for (size_t at = 0; at < c.bytes.size(); at += c.record) {
            const std::string record = c.bytes.substr(at, c.record);
            unsigned int written = 0;
            ASSERT_EQ(0, peer->Write(record.data(), static_cast<unsigned int>(record.size()), &written));
            // Now and then, so that a byte a record stays short.
            if (at % 100 < c.record) {
                ASSERT_TRUE(Echoes(*neighbour, "between the records"));
            }
        }
        EXPECT_TRUE(ReadBack(*peer, c.bytes.size()) == c.bytes);
    }
    EXPECT_EQ(0, server->stop());
}

// A reply that a TLS peer does not read is queued (its ciphertext too, as
// far as the socket does not take it), the thread goes on serving another
// connection, and both replies arrive whole and in order once it reads.
TEST_F(ServerTlsTest, ReplyToASlowReaderLeavesTheThreadToOthers) {
    EchoDispatcher dispatcher;
    int port = 0;
    const ZELNetTlsSettings tls = ServerSettings();
    ServerHandle server = StartServer(dispatcher, ZEL_PROTOCOL_TCP, 1, port, nullptr, &tls);
    ASSERT_TRUE(server);
    ClientHandle neighbour = TlsClient(port, ClientSettings());
    ClientHandle slow = TlsClient(port, ClientSettings());
    ASSERT_TRUE(neighbour);
    ASSERT_TRUE(slow);
    neighbour->SetTimeOut(20000);
    slow->SetTimeOut(20000);
    const std::string big = Frame(std::string(16 << 20, 's'));
    const std::string after = Frame("after");
    for (const std::string* bytes : {&big, &after}) {
        unsigned int written = 0;
        ASSERT_EQ(0, slow->Write(bytes->data(), static_cast<unsigned int>(bytes->size()), &written));
    }
    ASSERT_TRUE(WaitFor([&] { return dispatcher.Dispatches() >= 1; }));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Echoes(*neighbour, "while the reply waits"));
    EXPECT_TRUE(ReadBack(*slow, big.size()) == big);
    EXPECT_EQ(ReadBack(*slow, after.size()), after);
    EXPECT_EQ(0, server->stop());
}

// One thread writing while another reads the same TLS connection must
// neither deadlock (a send that waits on a full socket must not keep the
// reader out of the session) nor mix up the session's state.
TEST_F(ServerTlsTest, ReadAndWriteAtOnceOnOneConnection) {
    EchoDispatcher dispatcher;
    int port = 0;
    const ZELNetTlsSettings tls = ServerSettings();
    ServerHandle server = StartServer(dispatcher, ZEL_PROTOCOL_TCP, 1, port, nullptr, &tls);
    ASSERT_TRUE(server);
    ClientHandle client = TlsClient(port, ClientSettings());
    ASSERT_TRUE(client);
    client->SetTimeOut(30000);
    constexpr int kFrames = 40;
    // Together far more than the sockets' buffers hold.
    const std::string payload(200000, 'w');
    std::atomic<int> write_failures{0};
    std::thread writer([&] {
        const std::string frame = Frame(payload);
        for (int i = 0; i < kFrames; ++i) {
            unsigned int written = 0;
            if (client->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written) != 0)
                ++write_failures;
        }
    });
    int good = 0;
    for (int i = 0; i < kFrames; ++i) {
        char* reply = nullptr;
        unsigned int size = 0;
        if (client->Read(&reply, 0, &size) != 0) break;
        good += std::string(reply, size) == Frame(payload) ? 1 : 0;
        ::operator delete(reply);
    }
    writer.join();
    EXPECT_EQ(0, write_failures.load());
    EXPECT_EQ(kFrames, good);
    EXPECT_EQ(0, server->stop());
}

// A host thread's Read of a TLS connection outside Dispatch waits on its
// peer without holding the network thread (a neighbour is echoed
// meanwhile), and gets a frame of many records whole as they come; the
// connection is then dispatched again.
TEST_F(ServerTlsTest, HostThreadReadOfManyRecordsHoldsNoNetworkThread) {
    HoldingEcho host;
    int port = 0;
    const ZELNetTlsSettings tls = ServerSettings();
    ServerHandle server = StartServer(host, ZEL_PROTOCOL_TCP, 1, port, nullptr, &tls);
    ASSERT_TRUE(server);
    ClientHandle reader = TlsClient(port, ClientSettings());
    ClientHandle neighbour = TlsClient(port, ClientSettings());
    ASSERT_TRUE(reader && neighbour);
    ASSERT_TRUE(Echoes(*neighbour, "first"));
    ASSERT_TRUE(AsksToBeHeld(*reader));
    KorBase::StrongPtr<ZELChannel> channel = host.Held();
    ASSERT_TRUE(channel);
    std::atomic<pid_t> read_thread{0};
    std::atomic<int> status{-1};
    std::string got;
    std::thread read([&] {
        read_thread = CurrentThreadId();
        char* buffer = nullptr;
        unsigned int size = 0;
        const int result = channel->Read(&buffer, 0, &size);
        if (result == 0) got.assign(buffer, size);
        ::operator delete(buffer);
        status = result;
    });
    // No assertion may leave the test while the read runs: the frame
    // below is what lets it finish.
    EXPECT_TRUE(WaitFor([&] { return read_thread != 0 && SleepsInTheKernel(read_thread); }));
    EXPECT_TRUE(Echoes(*neighbour, "while the host thread reads"));
    EXPECT_EQ(status.load(), -1);
    const std::string frame = Frame(std::string(200000, 'r'));
    unsigned int written = 0;
    EXPECT_EQ(reader->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written), 0);
    read.join();
    EXPECT_EQ(status.load(), 0);
    EXPECT_TRUE(got == frame);
    EXPECT_TRUE(Echoes(*reader, "dispatched again"));
    host.Forget();
    EXPECT_EQ(0, server->stop());
}

// A plain client on a TLS port must be refused with one record naming
// OpenSSL's reason, and the server must go on serving TLS clients.
TEST_F(ServerTlsTest, PlainClientOnTlsPortIsRefusedAlone) {
    EchoDispatcher dispatcher;
    int port = 0;
    const ZELNetTlsSettings tls = ServerSettings();
    ServerHandle server = StartServer(dispatcher, ZEL_PROTOCOL_TCP, 1, port, nullptr, &tls);
    ASSERT_TRUE(server);
    LogCapture log(false);
    ClientHandle plain = ConnectClient(ZEL_PROTOCOL_TCP, port);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(SendFrame(*plain, "plain text"));
    EXPECT_TRUE(SeesClosed(*plain));
    EXPECT_TRUE(WaitFor([&] { return log.Count("wrong version number", "Error") == 1; }));
    EXPECT_EQ(1u, log.Find("TLS handshake with 127.0.0.1:", "Error").size());
    ClientHandle secure = TlsClient(port, ClientSettings());
    ASSERT_TRUE(secure);
    EXPECT_TRUE(Echoes(*secure, "still served"));
    EXPECT_EQ(0, dispatcher.Dispatches() - 1);
    EXPECT_EQ(0, server->stop());
}

// A peer that connects and stalls in its handshake must neither keep the
// one network thread from accepting and serving others, nor stay beyond
// the handshake time-out, counted as such.
TEST_F(ServerTlsTest, StalledHandshakeNeitherBlocksNorStays) {
    EchoDispatcher dispatcher;
    int port = 0;
    const ZELNetTlsSettings tls = ServerSettings(300);
    ServerHandle server = StartServer(dispatcher, ZEL_PROTOCOL_TCP, 1, port, nullptr, &tls);
    ASSERT_TRUE(server);
    LogCapture log(false);
    // Silent, and half a record header: both wait for more.
    SOCKET silent = RawConnect(port);
    SOCKET partial = RawConnect(port);
    ASSERT_NE(INVALID_SOCKET, silent);
    ASSERT_NE(INVALID_SOCKET, partial);
    ASSERT_TRUE(SendAll(partial, std::string("\x16\x03", 2)));
    ClientHandle client = TlsClient(port, ClientSettings());
    ASSERT_TRUE(client);
    EXPECT_TRUE(Echoes(*client, "not held up"));
    EXPECT_TRUE(WaitFor([&] { return log.Count("no handshake within 300 ms", "Error") == 2; }));
    ZELNetServerFigures figures;
    ZELNetGetServerFigures(server.get(), figures);
    EXPECT_EQ(figures.tls_handshakes_failed[ZEL_HANDSHAKE_TIMEOUT], 2u)
        << "the cut peers are counted as late";
    SetReceiveTimeout(silent, 20000);
    char byte = 0;
    EXPECT_EQ(0, WinSock::recv(silent, &byte, 1, 0)) << "the stalled peer is cut";
    EXPECT_TRUE(Echoes(*client, "after the cut"));
    WinSock::closesocket(silent);
    WinSock::closesocket(partial);
    EXPECT_EQ(0, server->stop());
}

// Under mutual TLS a client with a certificate from the authority must be
// served, and one without a certificate or with one from another authority
// be refused, each with the server's reason in one record.
TEST_F(ServerTlsTest, MutualTlsServesOnlyCertifiedClients) {
    const TlsTestFiles& files = TlsTestFiles::Get();
    EchoDispatcher dispatcher;
    int port = 0;
    const ZELNetTlsSettings tls = MutualServerSettings();
    ServerHandle server = StartServer(dispatcher, ZEL_PROTOCOL_TCP, 1, port, nullptr, &tls);
    ASSERT_TRUE(server);
    ClientHandle client = TlsClient(port, CertifiedClientSettings());
    ASSERT_TRUE(client);
    EXPECT_TRUE(Echoes(*client, "certified"));

    LogCapture log(false);
    int status = 0;
    ClientHandle uncertified = TlsClient(port, ClientSettings(), &status);
    if (uncertified) {
        EXPECT_FALSE(Echoes(*uncertified, "refused"));
    }
    EXPECT_TRUE(WaitFor([&] { return log.Count("peer did not return a certificate", "Error") == 1; }));

    ZELNetTlsSettings stranger = ClientSettings();
    stranger.certificate_file = files.Path("stranger.pem");
    stranger.key_file = files.Path("stranger.key");
    ClientHandle wrong = TlsClient(port, stranger, &status);
    if (wrong) {
        EXPECT_FALSE(Echoes(*wrong, "refused"));
    }
    EXPECT_TRUE(WaitFor([&] {
        return log.Count("with 127.0.0.1:", "Error") >= 2 &&
               log.Count("certificate verify failed", "Error") >= 1;
    }));
    EXPECT_TRUE(Echoes(*client, "still certified"));
    EXPECT_EQ(0, server->stop());
}

// An operator must be able to turn TLS on for a server through the server
// settings key; a file there that cannot be used must stop the start, not
// let the server serve in the clear.
TEST_F(ServerTlsTest, ServerSettingsKeyTurnsTlsOn) {
    const TlsTestFiles& files = TlsTestFiles::Get();
    EchoDispatcher dispatcher;
    {
        RegistryFile registry(std::string(kServerKeyLine) + "\"TlsCertificateFile\"=\"" +
                              files.Path("server.pem") + "\"\n\"TlsKeyFile\"=\"" + files.Path("server.key") +
                              "\"\n");
        int port = 0;
        ServerHandle server = StartServer(dispatcher, ZEL_PROTOCOL_TCP, 1, port);
        ASSERT_TRUE(server);
        ClientHandle client = TlsClient(port, ClientSettings());
        ASSERT_TRUE(client);
        EXPECT_TRUE(Echoes(*client, "from the registry"));
        EXPECT_EQ(0, server->stop());
    }
    RegistryFile registry(std::string(kServerKeyLine) + "\"TlsCertificateFile\"=\"" + files.Path("none.pem") +
                          "\"\n\"TlsKeyFile\"=\"" + files.Path("server.key") + "\"\n");
    LogCapture log(false);
    int port = 0;
    int status = 0;
    EXPECT_FALSE(StartServer(dispatcher, ZEL_PROTOCOL_TCP, 1, port, &status));
    EXPECT_EQ(E_ZEL_TLS_BAD_SETTINGS, status);
    EXPECT_EQ(1u, log.Count("none.pem", "Error"));
}

// TLS settings are refused on a running server and on a datagram one.
TEST_F(ServerTlsTest, SettingsRefusedWhereTheyCannotApply) {
    EchoDispatcher dispatcher;
    int port = 0;
    ServerHandle server = StartServer(dispatcher, ZEL_PROTOCOL_TCP, 1, port);
    ASSERT_TRUE(server);
    EXPECT_EQ(E_FAIL, ZELNetServerUseTls(server.get(), ServerSettings()));
    EXPECT_EQ(0, server->stop());
    ServerHandle udp(
        ZELNetCreateServer(&dispatcher, ZEL_PROTOCOL_UDP, PickPort(ZEL_PROTOCOL_UDP), 1, nullptr));
    LogCapture log(false);
    EXPECT_EQ(E_ZEL_TLS_BAD_SETTINGS, ZELNetServerUseTls(udp.get(), ServerSettings()));
    EXPECT_EQ(E_POINTER, ZELNetServerUseTls(nullptr, ServerSettings()));
}

// Each handshake must be counted once, by outcome, and a failure by its
// kind: a certified client completes; an uncertified one fails on its
// certificate; a plain client speaks no TLS (protocol); a peer that leaves
// before it says anything fails on the network.
TEST_F(ServerTlsTest, HandshakesAreCountedByOutcomeAndKindOfFailure) {
    EchoDispatcher dispatcher;
    int port = 0;
    const ZELNetTlsSettings tls = MutualServerSettings();
    ServerHandle server = StartServer(dispatcher, ZEL_PROTOCOL_TCP, 1, port, nullptr, &tls);
    ASSERT_TRUE(server);
    ZELNetServerFigures figures;
    const auto failed = [&](ZELNetHandshakeFailure kind) {
        ZELNetGetServerFigures(server.get(), figures);
        return figures.tls_handshakes_failed[kind];
    };
    LogCapture log(false);
    ClientHandle client = TlsClient(port, CertifiedClientSettings());
    ASSERT_TRUE(client);
    EXPECT_TRUE(Echoes(*client, "counted"));
    ZELNetGetServerFigures(server.get(), figures);
    EXPECT_EQ(figures.tls_handshakes_completed, 1u);

    ClientHandle uncertified = TlsClient(port, ClientSettings());
    if (uncertified) {
        EXPECT_FALSE(Echoes(*uncertified, "refused"));
    }
    EXPECT_TRUE(WaitFor([&] { return failed(ZEL_HANDSHAKE_CERTIFICATE) == 1; }));

    const SOCKET plain = RawConnect(port);
    ASSERT_NE(plain, INVALID_SOCKET);
    const std::string hello("\x0a\x00\x00\x00plain!", 10);
    WinSock::send(plain, hello.data(), static_cast<int>(hello.size()), 0);
    EXPECT_TRUE(WaitFor([&] { return failed(ZEL_HANDSHAKE_PROTOCOL) == 1; }));
    WinSock::closesocket(plain);

    const SOCKET silent = RawConnect(port);
    ASSERT_NE(silent, INVALID_SOCKET);
    WinSock::closesocket(silent);
    EXPECT_TRUE(WaitFor([&] { return failed(ZEL_HANDSHAKE_NETWORK) == 1; }));
    ZELNetGetServerFigures(server.get(), figures);
    EXPECT_EQ(figures.tls_handshakes_completed, 1u);
    EXPECT_EQ(figures.tls_handshakes_failed[ZEL_HANDSHAKE_OTHER], 0u);
    EXPECT_EQ(figures.tls_handshakes_failed[ZEL_HANDSHAKE_TIMEOUT], 0u);
    client.reset();
    uncertified.reset();
    EXPECT_EQ(0, server->stop());
}

}  // namespace
}  // namespace r7test
