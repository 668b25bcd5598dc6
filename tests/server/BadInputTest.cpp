// A running server under malformed, truncated, stalled and flooding peers:
// each bad connection gets a status and is closed, and the others go on.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "AccessTestSupport.h"
#include "BinaryCollection.h"
#include "RawTcpPeer.h"
#include "ServerTestSupport.h"
#include "ZELNetStatus.h"

namespace r7test {
namespace {

const std::string kMarker("\x37\x00\xE2\x49\x9E\xA1\xEA\x45\xAA\xE6\x4B\xE5\x80\x94\xC2\x4E", 16);
constexpr uint32_t kHundredMegabytes = 104857600;

// A collection header frame announcing `blocks` blocks.
std::string Header(int32_t blocks) {
    return LittleEndian32(152) + LittleEndian32(static_cast<uint32_t>(blocks)) + kMarker +
           std::string(128, '\0');
}

std::string Block(const std::string& payload) { return Frame(payload); }

// What one Dispatch saw.
struct ReadRecord {
    int status;
    unsigned int kind;
    std::vector<std::string> blocks;
};

// A host that reads every message with the collection Read and echoes it,
// recording each read. With a time-out it sets it on the channel first, for
// receiving and sending, as a host that must not wait on one peer forever would.
class RecordingEcho : public ZELNetDispatcher {
public:
    explicit RecordingEcho(int timeout_ms = 0, bool answer = true,
                           std::chrono::milliseconds pause = std::chrono::milliseconds(0))
        : timeout_ms_(timeout_ms), answer_(answer), pause_(pause) {}

    int Dispatch(ZELChannel* iChannel) override {
        ++started_;
        if (timeout_ms_ > 0) {
            iChannel->SetTimeOut(timeout_ms_);
            iChannel->SetTimeOut(-timeout_ms_);
        }
        // A slow host, so that input piles up behind it.
        if (pause_.count() > 0) std::this_thread::sleep_for(pause_);
        KorDataType::BinaryPtr first;
        KorDataType::BinaryCollectionPtr rest;
        unsigned int kind = 0;
        const int status = iChannel->Read(first, rest, kind);
        ReadRecord record{status, kind, {}};
        if (first) record.blocks.emplace_back(first->GetData(), first->GetSize());
        for (int i = 0; rest && i < rest->GetCount(); ++i)
            record.blocks.emplace_back(rest->GetAt(i)->GetData(), rest->GetAt(i)->GetSize());
        note(record);
        if (status != 0 || !answer_) return status;
        unsigned int written = 0;
        if (kind == 1) return iChannel->Write(first->GetData(), first->GetSize(), &written);
        if (!rest) rest = KorDataType::CreateBinaryCollection();
        return first ? iChannel->Write(first.get(), rest.get()) : iChannel->Write(rest.get());
    }

    // Dispatch calls begun so far: a test that waits for one more knows the
    // next connection's Read is under way (a thread record of state 5 may
    // still be the one of the previous dispatch).
    int Started() const { return started_.load(); }

    std::vector<ReadRecord> Records() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    size_t Count() const { return Records().size(); }
    // Whether some read ended with that status.
    bool Saw(int status) const {
        for (const ReadRecord& r : Records())
            if (r.status == status) return true;
        return false;
    }

private:
    void note(const ReadRecord& record) {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(record);
    }

    const int timeout_ms_;
    const bool answer_;
    const std::chrono::milliseconds pause_;
    mutable std::mutex mutex_;
    std::vector<ReadRecord> records_;
    std::atomic<int> started_{0};
};

// Sends raw bytes through a library client: its Write adds nothing, so it
// can carry any garbage over every stream protocol.
bool SendRaw(ZELChannel& channel, const std::string& bytes) {
    unsigned int written = 0;
    return channel.Write(bytes.data(), static_cast<unsigned int>(bytes.size()), &written) == 0;
}

class BadInputTest : public ServerTest, public ::testing::WithParamInterface<int> {};

struct BadStream {
    const char* name;
    std::string bytes;
    bool peer_leaves;  // the peer disconnects right after sending
    int status;        // what the host's Read returns
};

TEST_P(BadInputTest, MalformedMessagesCloseOnlyTheirConnection) {
    // Catches a bad length or block count that crashes the server, hangs its
    // thread, allocates for a length it refuses, leaves the bad connection
    // open, or disturbs the well-behaved connection on the same thread.
    const int protocol = GetParam();
    const BadStream cases[] = {
        {"frame length 0", LittleEndian32(0) + "junk", false, E_ZEL_READ_FAILED},
        {"frame length 3", LittleEndian32(3) + "junk", false, E_ZEL_READ_FAILED},
        {"frame length one above the limit", LittleEndian32(kHundredMegabytes + 1) + "junk", false,
         E_ZEL_READ_FAILED},
        {"frame length 0xFFFFFFFF", LittleEndian32(0xFFFFFFFFu) + "junk", false, E_ZEL_READ_FAILED},
        {"frame cut short, then gone", LittleEndian32(1000) + "only a part", true, E_ZEL_READ_FAILED},
        {"million blocks announced, then gone", Header(1000000) + Block("one"), true, E_ZEL_READ_FAILED},
        {"block length 0", Header(1) + LittleEndian32(0) + "junk", false, E_ZEL_READ_FAILED},
        {"block length 3", Header(1) + LittleEndian32(3) + "junk", false, E_ZEL_READ_FAILED},
        {"block length above the frame limit", Header(1) + LittleEndian32(kHundredMegabytes + 1), false,
         E_ZEL_READ_FAILED},
        {"block length 0xFFFFFFFF", Header(2) + Block("a") + LittleEndian32(0xFFFFFFFFu), false,
         E_ZEL_READ_FAILED},
        {"header cut short, then gone", Header(1).substr(0, 100), true, E_ZEL_READ_FAILED},
        {"second block cut short, then gone", Header(2) + Block("a") + LittleEndian32(10) + "abc", true,
         E_ZEL_READ_FAILED},
    };
    HandleBaseline handles;
    RecordingEcho dispatcher;
    int port = 0;
    int status = 0;
    ServerHandle server = StartServer(dispatcher, protocol, 1, port, &status);
    ASSERT_TRUE(server) << ZELNetStatusText(status);
    ClientHandle neighbour = ConnectClient(protocol, port);
    ASSERT_TRUE(neighbour);
    ASSERT_EQ(neighbour->SetTimeOut(20000), 0);
    for (const BadStream& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = dispatcher.Count();
        ClientHandle attacker = ConnectClient(protocol, port);
        ASSERT_TRUE(attacker);
        ASSERT_EQ(attacker->SetTimeOut(20000), 0);
        ASSERT_TRUE(SendRaw(*attacker, c.bytes));
        if (c.peer_leaves) attacker->disconnect();
        ASSERT_TRUE(WaitFor([&] { return dispatcher.Count() > before; }));
        EXPECT_EQ(ZELNetStatusText(dispatcher.Records()[before].status), ZELNetStatusText(c.status));
        if (!c.peer_leaves) {
            EXPECT_TRUE(SeesClosed(*attacker)) << "the server kept a connection it failed to read";
        }
        EXPECT_TRUE(Echoes(*neighbour, std::string("after ") + c.name));
        EXPECT_TRUE(EchoesBlocks(*neighbour, {"x", "", "yz"}));
    }
    EXPECT_EQ(server->stop(), 0);
    neighbour.reset();
    server.reset();
    EXPECT_TRUE(handles.Unchanged());
}

TEST_P(BadInputTest, EmptyOrNegativeBlockCountIsAnEmptyMessageAndKeepsTheConnection) {
    // Catches a count of zero or below that is taken as a huge unsigned
    // count, refused as an error, or leaves the stream out of step.
    const int protocol = GetParam();
    RecordingEcho dispatcher;
    int port = 0;
    ServerHandle server = StartServer(dispatcher, protocol, 1, port);
    ASSERT_TRUE(server);
    ClientHandle client = ConnectClient(protocol, port);
    ASSERT_TRUE(client);
    ASSERT_EQ(client->SetTimeOut(20000), 0);
    for (const int32_t count : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(count);
        const size_t before = dispatcher.Count();
        ASSERT_TRUE(SendRaw(*client, Header(count)));
        ASSERT_TRUE(WaitFor([&] { return dispatcher.Count() > before; }));
        const ReadRecord record = dispatcher.Records()[before];
        EXPECT_EQ(record.status, 0);
        EXPECT_EQ(record.kind, 2u);
        EXPECT_TRUE(record.blocks.empty());
        // The echo of an empty collection is a header announcing no block.
        char* reply = nullptr;
        unsigned int read = 0;
        ASSERT_EQ(client->Read(&reply, 0, &read), 0);
        EXPECT_EQ(std::string(reply, read), Header(0));
        ::operator delete(reply);
        EXPECT_TRUE(Echoes(*client, "still in step"));
    }
}

// Every stream protocol: 1 TCP, 2 emulated IPX/SPX, 3 emulated NetBIOS.
INSTANTIATE_TEST_SUITE_P(StreamProtocols, BadInputTest, ::testing::Values(1, 2, 3));

class BadInputTcpTest : public ServerTest {};

TEST_F(BadInputTcpTest, ResetInTheMiddleOfAMessageClosesThatConnection) {
    // Catches a reset during a frame or a block that is not reported as a
    // failed read, or that leaves the server's side of the socket open.
    const std::string cases[] = {
        LittleEndian32(100) + "part of a frame",
        LittleEndian32(kHundredMegabytes) + "part of the largest frame",
        Header(3) + Block("first") + LittleEndian32(50) + "part of a block",
        Header(1).substr(0, 60),
    };
    HandleBaseline handles;
    RecordingEcho dispatcher;
    int port = 0;
    ServerHandle server = StartServer(dispatcher, 1, 1, port);
    ASSERT_TRUE(server);
    for (const std::string& bytes : cases) {
        const size_t before = dispatcher.Count();
        RawTcpPeer peer(port);
        ASSERT_TRUE(peer.Ok());
        ASSERT_TRUE(peer.Send(bytes));
        peer.Reset();
        ASSERT_TRUE(WaitFor([&] { return dispatcher.Count() > before; }));
        EXPECT_EQ(dispatcher.Records()[before].status, E_ZEL_READ_FAILED);
        EXPECT_TRUE(WaitFor([&] { return ServedConnections(*server) == 0; }));
    }
    ClientHandle client = ConnectClient(1, port);
    ASSERT_TRUE(client);
    EXPECT_TRUE(Echoes(*client, "after the resets"));
    EXPECT_EQ(server->stop(), 0);
    client.reset();
    server.reset();
    EXPECT_TRUE(handles.Unchanged());
}

TEST_F(BadInputTcpTest, FrameSentBesideAStalledPeerIsAnsweredOnceThatPeerLeaves) {
    // On a server that dispatches on readable (the raw protocol setting,
    // where a stalled peer still holds its thread in a read): catches a frame that a neighbour sent while its
    // thread waited in a stalled Read (a length and nothing more, no time-out set) being lost, or a stalled
    // read that does not fail when its peer leaves.
    RecordingEcho dispatcher;
    int port = 0;
    const ZELNetServerLimits raw = DispatchOnReadable();
    ServerHandle server = StartServer(dispatcher, 1, 1, port, nullptr, nullptr, &raw);
    ASSERT_TRUE(server);
    ClientHandle neighbour = ConnectClient(1, port);
    ClientHandle stalling = ConnectClient(1, port);
    ASSERT_TRUE(neighbour && stalling);
    ASSERT_EQ(neighbour->SetTimeOut(20000), 0);
    ASSERT_TRUE(Echoes(*neighbour, "served before"));
    ASSERT_TRUE(Echoes(*stalling, "served before"));
    const int before = dispatcher.Started();
    ASSERT_TRUE(SendRaw(*stalling, LittleEndian32(kHundredMegabytes)));
    ASSERT_TRUE(WaitFor([&] { return dispatcher.Started() > before; })) << "the stalled Read never began";
    ASSERT_TRUE(SendFrame(*neighbour, "waiting"));
    stalling->disconnect();
    char* reply = nullptr;
    unsigned int read = 0;
    ASSERT_EQ(neighbour->Read(&reply, 0, &read), 0);
    EXPECT_EQ(std::string(reply, read), Frame("waiting"));
    ::operator delete(reply);
    EXPECT_TRUE(WaitFor([&] { return dispatcher.Saw(E_ZEL_READ_FAILED); }));
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(BadInputTcpTest, StopEndsReadsStalledByTheirPeers) {
    // On a server that dispatches on readable (the raw protocol setting,
    // where a stalled peer still holds its thread in a read): catches a stop that waits the whole three
    // minutes on a thread whose Dispatch is held in a Read by a peer that sent a length and nothing more (no
    // time-out set), and a destruction that then joins it forever; two such peers on one thread show that
    // every held read is freed.
    HandleBaseline handles;
    RecordingEcho dispatcher;
    int port = 0;
    const ZELNetServerLimits raw = DispatchOnReadable();
    ServerHandle server = StartServer(dispatcher, 1, 1, port, nullptr, nullptr, &raw);
    ASSERT_TRUE(server);
    ClientHandle first = ConnectClient(1, port);
    ClientHandle second = ConnectClient(1, port);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(Echoes(*first, "served before"));
    ASSERT_TRUE(Echoes(*second, "served before"));
    const int before = dispatcher.Started();
    ASSERT_TRUE(SendRaw(*first, LittleEndian32(kHundredMegabytes)));
    ASSERT_TRUE(SendRaw(*second, LittleEndian32(kHundredMegabytes)));
    ASSERT_TRUE(WaitFor([&] { return dispatcher.Started() > before; })) << "no stalled Read began";
    std::atomic<bool> stopped{false};
    int result = -1;
    std::thread stopper([&] {
        result = server->stop();
        stopped = true;
    });
    const bool in_time = WaitFor([&] { return stopped.load(); }, std::chrono::seconds(60));
    EXPECT_TRUE(in_time) << "stop is still waiting for the thread held in a Read";
    if (!in_time) {
        first->disconnect();  // lets the thread go, so that the test ends
        second->disconnect();
    }
    stopper.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(dispatcher.Saw(E_ZEL_READ_FAILED));
    first.reset();
    second.reset();
    server.reset();
    EXPECT_TRUE(handles.Unchanged());
}

// Who gives the server's connections their time-outs of 300 ms.
struct TimeOutSource {
    const char* name;
    bool from_registry;
};
const TimeOutSource kTimeOutSources[] = {{"the host in Dispatch", false}, {"the registry", true}};

// The registry's time-outs when the source is the registry, for the scope.
std::unique_ptr<ServerSettingsFile> RegistryTimeOuts(const TimeOutSource& source) {
    if (!source.from_registry) return nullptr;
    return std::make_unique<ServerSettingsFile>(
        std::vector<std::pair<std::string, unsigned int>>{{"ReceiveTimeout", 300}, {"SendTimeout", 300}});
}

TEST_F(BadInputTcpTest, TimeOutsEndStalledPeersAndKeepTheOthersServed) {
    // On a server that dispatches on readable (the raw protocol setting,
    // where a stalled peer still holds its thread in a read): catches a receive time-out, set in Dispatch or
    // given by the registry to every server connection, that does not end a stalled frame, block or header
    // read, or does not close that connection.
    const std::string stalls[] = {
        LittleEndian32(kHundredMegabytes), LittleEndian32(64) + "a part",  Header(2) + Block("one"),
        Header(1).substr(0, 30),           LittleEndian32(1).substr(0, 2),
    };
    for (const TimeOutSource& source : kTimeOutSources) {
        SCOPED_TRACE(source.name);
        const std::unique_ptr<ServerSettingsFile> settings = RegistryTimeOuts(source);
        HandleBaseline handles;
        RecordingEcho dispatcher(source.from_registry ? 0 : 300);
        int port = 0;
        const ZELNetServerLimits raw = DispatchOnReadable();
        ServerHandle server = StartServer(dispatcher, 1, 1, port, nullptr, nullptr, &raw);
        ASSERT_TRUE(server);
        ClientHandle neighbour = ConnectClient(1, port);
        ASSERT_TRUE(neighbour);
        ASSERT_EQ(neighbour->SetTimeOut(20000), 0);
        for (const std::string& bytes : stalls) {
            ClientHandle stalling = ConnectClient(1, port);
            ASSERT_TRUE(stalling);
            ASSERT_EQ(stalling->SetTimeOut(20000), 0);
            ASSERT_TRUE(Echoes(*stalling, "before the stall"));
            ASSERT_TRUE(SendRaw(*stalling, bytes));
            ASSERT_TRUE(Echoes(*neighbour, "beside the stall"));
            EXPECT_TRUE(SeesClosed(*stalling)) << "the stalled connection stayed open";
        }
        EXPECT_TRUE(dispatcher.Saw(E_ZEL_TIMEOUT));
        for (const ReadRecord& r : dispatcher.Records())
            EXPECT_TRUE(r.status == 0 || r.status == E_ZEL_TIMEOUT) << ZELNetStatusText(r.status);
        EXPECT_EQ(server->stop(), 0);
        neighbour.reset();
        server.reset();
        EXPECT_TRUE(handles.Unchanged());
    }
}

TEST_F(BadInputTcpTest, AcceptStormAndHalfOpenPeersLeaveTheServerServing) {
    // Catches connections that are closed before their first dispatch being
    // leaked, counted against the 64-connection limit forever, or blocking
    // the accept token; and silent peers that hold up the others.
    constexpr int kStorm = 100;
    HandleBaseline handles;
    RecordingEcho dispatcher;
    int port = 0;
    ServerHandle server = StartServer(dispatcher, 1, 1, port);
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<RawTcpPeer>> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(std::make_unique<RawTcpPeer>(port));
        ASSERT_TRUE(silent.back()->Ok());
    }
    for (int i = 0; i < kStorm; ++i) {
        RawTcpPeer peer(port);
        ASSERT_TRUE(peer.Ok()) << "connect " << i;
        if (i % 2 == 0)
            peer.Reset();
        else
            peer.Close();
    }
    EXPECT_TRUE(WaitFor([&] { return ServedConnections(*server) == 3; }, std::chrono::seconds(60)))
        << ServedConnections(*server) << " connections held";
    ClientHandle client = ConnectClient(1, port);
    ASSERT_TRUE(client);
    EXPECT_TRUE(Echoes(*client, "after the storm"));
    for (const ReadRecord& r : dispatcher.Records())
        EXPECT_TRUE(r.status == 0 || r.status == E_ZEL_READ_FAILED) << ZELNetStatusText(r.status);
    EXPECT_EQ(server->stop(), 0);
    for (const auto& peer : silent) EXPECT_TRUE(peer->SeesServerClose());
    silent.clear();
    client.reset();
    server.reset();
    EXPECT_TRUE(handles.Unchanged());
}

TEST_F(BadInputTcpTest, FullThreadWhosePeersAllResetAtOnceServesAgain) {
    // Catches a thread at its 64-connection limit that loses track of its
    // set when every peer resets in the same pass, or never takes the
    // backlog's waiting connections once it has room again.
    constexpr int kLimit = 64;
    constexpr int kWaiting = 3;  // fits the listen backlog
    HandleBaseline handles;
    RecordingEcho dispatcher;
    int port = 0;
    ServerHandle server = StartServer(dispatcher, 1, 1, port);
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<RawTcpPeer>> peers;
    for (int i = 0; i < kLimit + kWaiting; ++i) {
        peers.push_back(std::make_unique<RawTcpPeer>(port));
        ASSERT_TRUE(peers.back()->Ok()) << "connect " << i;
    }
    ASSERT_TRUE(WaitFor([&] { return ServedConnections(*server) == kLimit; }));
    for (auto& peer : peers) peer->Reset();
    EXPECT_TRUE(WaitFor([&] { return ServedConnections(*server) == 0; }, std::chrono::seconds(60)))
        << ServedConnections(*server) << " connections held";
    ClientHandle client = ConnectClient(1, port);
    ASSERT_TRUE(client);
    EXPECT_TRUE(Echoes(*client, "after the mass reset"));
    EXPECT_EQ(server->stop(), 0);
    peers.clear();
    client.reset();
    server.reset();
    EXPECT_TRUE(handles.Unchanged());
}

TEST_F(BadInputTcpTest, SendTimeOutEndsAPeerThatNeverReads) {
    // On a server that dispatches on readable (the raw protocol setting,
    // where a stalled peer still holds its thread in a read): catches a send time-out, set in Dispatch or
    // given by the registry, that does not end an echo blocked on a peer that sends without ever reading, or
    // that leaves that connection open, so its thread's other connections wait behind it.
    constexpr int kFrames = 400;  // far more than the socket buffers hold
    for (const TimeOutSource& source : kTimeOutSources) {
        SCOPED_TRACE(source.name);
        const std::unique_ptr<ServerSettingsFile> settings = RegistryTimeOuts(source);
        HandleBaseline handles;
        RecordingEcho dispatcher(source.from_registry ? 0 : 300);
        int port = 0;
        const ZELNetServerLimits raw = DispatchOnReadable();
        ServerHandle server = StartServer(dispatcher, 1, 1, port, nullptr, nullptr, &raw);
        ASSERT_TRUE(server);
        ClientHandle neighbour = ConnectClient(1, port);
        ASSERT_TRUE(neighbour);
        ASSERT_EQ(neighbour->SetTimeOut(20000), 0);
        ASSERT_TRUE(Echoes(*neighbour, "before the hog"));
        RawTcpPeer hog(port);
        ASSERT_TRUE(hog.Ok());
        hog.SetSendTimeout(2000);
        const std::string frame = Frame(std::string(65536, 'h'));
        for (int i = 0; i < kFrames && hog.Send(frame); ++i) {
        }
        EXPECT_TRUE(Echoes(*neighbour, "beside the hog"));
        EXPECT_TRUE(WaitFor([&] { return ServedConnections(*server) == 1; }))
            << "the hog's connection stayed";
        EXPECT_TRUE(hog.SeesServerClose());
        EXPECT_EQ(server->stop(), 0);
        hog.Close();
        neighbour.reset();
        server.reset();
        EXPECT_TRUE(handles.Unchanged());
    }
}

class BadInputUdpTest : public ServerTest {
protected:
    // A datagram from a plain socket to the server's port.
    static bool SendDatagram(int port, const std::string& bytes) {
        sockaddr_in own{};
        SOCKET s = MakeBoundUdpSocket(&own);
        if (s == INVALID_SOCKET) return false;
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<u_short>(port));
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int sent = sendto(s, bytes.data(), static_cast<int>(bytes.size()), 0,
                                reinterpret_cast<sockaddr*>(&server), sizeof server);
        closesocket(s);
        return sent == static_cast<int>(bytes.size());
    }
    // A collection datagram of one block, `total` bytes in all.
    static std::string CollectionOfSize(size_t total) {
        return Header(1) + Block(std::string(total - 152 - 4, 'c'));
    }
};

struct BadDatagram {
    const char* name;
    std::string bytes;
    int status;
};

TEST_F(BadInputUdpTest, EveryDatagramGetsAStatusAndTheEndpointStays) {
    // Catches a datagram that crashes the collection decoder, is taken
    // although cut or malformed, or makes the server drop its endpoint.
    const BadDatagram cases[] = {
        {"empty", "", E_ZEL_READ_FAILED},
        {"garbage", std::string(100, '\x5A'), E_ZEL_READ_FAILED},
        {"16,383 bytes of garbage", std::string(16383, '\x01'), E_ZEL_READ_FAILED},
        {"16,384 bytes", CollectionOfSize(16384), E_ZEL_READ_FAILED},
        {"20,000 bytes", CollectionOfSize(20000), E_ZEL_READ_FAILED},
        {"header cut short", Header(1).substr(0, 151), E_ZEL_READ_FAILED},
        {"more blocks than bytes", Header(100000) + Block("a"), E_ZEL_READ_FAILED},
        {"block running past the end", Header(1) + LittleEndian32(100) + "ab", E_ZEL_READ_FAILED},
        {"block length 2", Header(1) + LittleEndian32(2) + "ab", E_ZEL_READ_FAILED},
        {"block length 0xFFFFFFFF", Header(1) + LittleEndian32(0xFFFFFFFFu) + "ab", E_ZEL_READ_FAILED},
        {"length field missing", Header(2) + Block("a") + "ab", E_ZEL_READ_FAILED},
        {"negative block count", Header(-5), 0},
        {"16,383 bytes, the largest taken", CollectionOfSize(16383), 0},
    };
    HandleBaseline handles;
    RecordingEcho dispatcher(0, false);
    int port = 0;
    ServerHandle server = StartServer(dispatcher, 4, 1, port);
    ASSERT_TRUE(server);
    for (const BadDatagram& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = dispatcher.Count();
        ASSERT_TRUE(SendDatagram(port, c.bytes));
        ASSERT_TRUE(WaitFor([&] { return dispatcher.Count() > before; }));
        EXPECT_EQ(ZELNetStatusText(dispatcher.Records()[before].status), ZELNetStatusText(c.status));
    }
    const std::vector<ReadRecord> records = dispatcher.Records();
    ASSERT_FALSE(records.empty());
    ASSERT_EQ(records.back().blocks.size(), 1u);
    EXPECT_EQ(records.back().blocks[0], std::string(16383 - 156, 'c'));
    EXPECT_EQ(server->stop(), 0);
    server.reset();
    EXPECT_TRUE(handles.Unchanged());
}

// A host that reads each datagram the way it is told to and keeps the status.
class DatagramReader : public ZELNetDispatcher {
public:
    enum class Kind { NoHeader, Raw, Collection };

    int Dispatch(ZELChannel* iChannel) override {
        int status = 0;
        unsigned int length = 0;
        if (kind_.load() == Kind::Collection) {
            KorDataType::BinaryPtr first;
            KorDataType::BinaryCollectionPtr rest;
            unsigned int kind = 0;
            status = iChannel->Read(first, rest, kind);
        } else {
            char* buffer = nullptr;
            status = kind_.load() == Kind::Raw ? iChannel->Read(&buffer, 0, &length)
                                               : iChannel->ReadNoHeader(&buffer, &length);
            ::operator delete(buffer);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        reads_.emplace_back(status, length);
        return status;
    }
    void ReadWith(Kind iKind) { kind_ = iKind; }
    // Status and length of each read, in order.
    std::vector<std::pair<int, unsigned int>> Reads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }

private:
    std::atomic<Kind> kind_{Kind::NoHeader};
    mutable std::mutex mutex_;
    std::vector<std::pair<int, unsigned int>> reads_;
};

TEST_F(BadInputUdpTest, EmptyDatagramReadsAsClosedWithOrWithoutBatches) {
    // Catches an empty datagram taken from a batch as a read of 0 bytes
    // that succeeds, where a read from the socket gives the closed status
    // (and a framed read fails).
    struct Reading {
        const char* name;
        DatagramReader::Kind kind;
        int status;
    };
    const Reading readings[] = {
        {"read without header", DatagramReader::Kind::NoHeader, E_ZEL_CONNECTION_CLOSED},
        {"raw read", DatagramReader::Kind::Raw, E_ZEL_READ_FAILED},
        {"collection read", DatagramReader::Kind::Collection, E_ZEL_READ_FAILED},
    };
    struct Serving {
        const char* name;
        const char* allowed_peers;  // a list makes the thread read each datagram from the socket
    };
    const Serving servings[] = {{"in batches", ""}, {"one by one", "127.0.0.0/8"}};
    HandleBaseline handles;
    for (const Serving& serving : servings) {
        SCOPED_TRACE(serving.name);
        DatagramReader dispatcher;
        ZELNetAccessSettings settings;
        settings.allowed_peers = serving.allowed_peers;
        int port = 0;
        int status = 0;
        ServerHandle server = StartServerWith(dispatcher, ZEL_PROTOCOL_UDP, settings, port, status, 1);
        ASSERT_TRUE(server) << ZELNetStatusName(status);
        for (const Reading& reading : readings) {
            SCOPED_TRACE(reading.name);
            dispatcher.ReadWith(reading.kind);
            const size_t before = dispatcher.Reads().size();
            ASSERT_TRUE(SendDatagram(port, ""));
            ASSERT_TRUE(WaitFor([&] { return dispatcher.Reads().size() > before; }));
            EXPECT_EQ(ZELNetStatusText(dispatcher.Reads()[before].first), ZELNetStatusText(reading.status));
        }
        // The endpoint still serves the next datagram.
        dispatcher.ReadWith(DatagramReader::Kind::NoHeader);
        const size_t before = dispatcher.Reads().size();
        ASSERT_TRUE(SendDatagram(port, "after"));
        ASSERT_TRUE(WaitFor([&] { return dispatcher.Reads().size() > before; }));
        EXPECT_EQ(dispatcher.Reads()[before], std::make_pair(0, 5u));
        EXPECT_EQ(server->stop(), 0);
    }
    EXPECT_TRUE(handles.Unchanged());
}

TEST_F(BadInputUdpTest, FloodBehindASlowHostDrainsAndStops) {
    // Catches a datagram flood that wedges the UDP thread, grows without
    // bound, or keeps the server from stopping in time.
    constexpr int kFlood = 3000;
    constexpr int kProbes = 200;
    HandleBaseline handles;
    RecordingEcho dispatcher(0, false, std::chrono::milliseconds(2));
    int port = 0;
    ServerHandle server = StartServer(dispatcher, 4, 1, port);
    ASSERT_TRUE(server);
    sockaddr_in own{};
    SOCKET flooder = MakeBoundUdpSocket(&own);
    ASSERT_NE(flooder, INVALID_SOCKET);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<u_short>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string garbage(200, '\x77');
    for (int i = 0; i < kFlood; ++i)
        sendto(flooder, garbage.data(), static_cast<int>(garbage.size()), 0,
               reinterpret_cast<sockaddr*>(&target), sizeof target);
    closesocket(flooder);
    bool served = false;
    for (int i = 0; i < kProbes && !served; ++i) {
        ASSERT_TRUE(SendDatagram(port, Header(1) + Block("probe")));
        served = WaitFor([&] { return dispatcher.Saw(0); }, std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(served) << "no well-formed datagram was read after the flood";
    EXPECT_EQ(server->stop(), 0);
    server.reset();
    EXPECT_TRUE(handles.Unchanged());
}

}  // namespace
}  // namespace r7test
