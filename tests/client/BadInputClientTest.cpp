// A client facing a server that answers with garbage, a huge length, or
// leaves in the middle of its reply: every Read ends with a status.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "BinaryCollection.h"
#include "ClientFixture.h"
#include "ZELNetStatus.h"

using namespace r7test;

namespace {

const std::string kMarker("\x37\x00\xE2\x49\x9E\xA1\xEA\x45\xAA\xE6\x4B\xE5\x80\x94\xC2\x4E", 16);
constexpr uint32_t kHundredMegabytes = 104857600;
constexpr int kClientTimeoutMs = 400;

std::string Header(int32_t blocks) {
    return LittleEndian32(152) + LittleEndian32(static_cast<uint32_t>(blocks)) + kMarker +
           std::string(128, '\0');
}

// How the scripted server leaves after its reply.
enum class Ending { Close, Reset, Hold };

// A TCP server of one connection that answers the first request with
// scripted bytes and then ends the way it was told. Hold keeps the
// connection open until the object goes (bounded, so a faulty test ends).
class ScriptedServer {
public:
    ScriptedServer(std::string reply, Ending ending) : reply_(std::move(reply)), ending_(ending) {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (listener_ == INVALID_SOCKET ||
            bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (listener_ != INVALID_SOCKET) closesocket(listener_);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int Port() const { return port_; }

private:
    void serve() {
        SetReceiveTimeout(listener_, 20000);
        SOCKET s = accept(listener_, nullptr, nullptr);
        if (s == INVALID_SOCKET) return;
        SetReceiveTimeout(s, 20000);
        char request[64];
        recv(s, request, sizeof request, 0);
        SendAll(s, reply_);
        if (ending_ == Ending::Hold) {
            std::unique_lock<std::mutex> lock(mutex_);
            done_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; });
        } else if (ending_ == Ending::Reset) {
            const u_short hard[2] = {1, 0};  // on, zero seconds
            setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
        }
        closesocket(s);
    }

    WinSockSession session_;
    const std::string reply_;
    const Ending ending_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

struct BadReply {
    const char* name;
    std::string reply;
    Ending ending;
    bool collection_read;  // Read(oBinary, oCollection, oKind) instead of the raw Read
    int status;
};

void PrintTo(const BadReply& c, std::ostream* os) { *os << c.name; }

class BadInputClientTest : public ClientTest, public ::testing::WithParamInterface<BadReply> {};

// The client's read of the reply, by either Read.
int ReadReply(ZELNetClient& client, bool collection) {
    if (collection) {
        KorDataType::BinaryPtr first;
        KorDataType::BinaryCollectionPtr rest;
        unsigned int kind = 0;
        return client.Read(first, rest, kind);
    }
    char* buffer = nullptr;
    unsigned int read = 0;
    const int status = client.Read(&buffer, 0, &read);
    if (status == 0) ::operator delete(buffer);
    return status;
}

const BadReply kReplies[] = {
    {"FrameLength0", LittleEndian32(0) + "junk", Ending::Hold, false, E_ZEL_READ_FAILED},
    {"FrameLength3", LittleEndian32(3) + "junk", Ending::Hold, false, E_ZEL_READ_FAILED},
    {"FrameLengthAboveLimit", LittleEndian32(kHundredMegabytes + 1), Ending::Hold, false, E_ZEL_READ_FAILED},
    {"FrameLength0xFFFFFFFF", LittleEndian32(0xFFFFFFFFu), Ending::Hold, false, E_ZEL_READ_FAILED},
    {"LargestLengthThenSilence", LittleEndian32(kHundredMegabytes), Ending::Hold, false, E_ZEL_TIMEOUT},
    {"LargestLengthThenClose", LittleEndian32(kHundredMegabytes) + "abc", Ending::Close, false,
     E_ZEL_READ_FAILED},
    {"HalfAFrameThenReset", LittleEndian32(100) + "abc", Ending::Reset, false, E_ZEL_READ_FAILED},
    {"HalfALengthThenClose", "\x10\x00", Ending::Close, false, E_ZEL_READ_FAILED},
    {"NoAnswer", "", Ending::Hold, false, E_ZEL_TIMEOUT},
    {"ClosedWithoutAnswer", "", Ending::Close, false, E_ZEL_READ_FAILED},
    {"MillionBlocksThenClose", Header(1000000) + Frame("one"), Ending::Close, true, E_ZEL_READ_FAILED},
    {"BlockLength2", Header(1) + LittleEndian32(2) + "ab", Ending::Hold, true, E_ZEL_READ_FAILED},
    {"BlockLength0xFFFFFFFF", Header(1) + LittleEndian32(0xFFFFFFFFu), Ending::Hold, true, E_ZEL_READ_FAILED},
    {"MissingBlockThenSilence", Header(3) + Frame("a"), Ending::Hold, true, E_ZEL_TIMEOUT},
    {"HeaderCutThenReset", Header(1).substr(0, 70), Ending::Reset, true, E_ZEL_READ_FAILED},
    {"GarbageFrameLength0", LittleEndian32(0), Ending::Hold, true, E_ZEL_READ_FAILED},
};

TEST_P(BadInputClientTest, ReadEndsWithAStatusAndClosesTheConnection) {
    // Catches a client Read that hangs past its time-out, crashes or allocates
    // on a bad length, takes a cut reply as data, or keeps a TCP connection
    // whose stream is out of step.
    const BadReply& c = GetParam();
    HandleBaseline handles;
    {
        ScriptedServer server(c.reply, c.ending);
        ASSERT_NE(server.Port(), 0);
        ClientPtr client = MakeClient(u"127.0.0.1", 1, server.Port());
        ASSERT_TRUE(client);
        ASSERT_EQ(client->connectServer(false), 0);
        ASSERT_EQ(client->SetTimeOut(kClientTimeoutMs), 0);
        const std::string request = Frame("ask");
        unsigned int written = 0;
        ASSERT_EQ(client->Write(request.data(), static_cast<unsigned int>(request.size()), &written), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ZELNetStatusText(ReadReply(*client, c.collection_read)), ZELNetStatusText(c.status));
        // The time-out bounds each receive; a generous margin for loaded machines.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        EXPECT_FALSE(client->isServerConnected());
        EXPECT_EQ(ReadReply(*client, c.collection_read), E_ZEL_CONNECTION_CLOSED);
    }
    EXPECT_TRUE(handles.Unchanged());
}

INSTANTIATE_TEST_SUITE_P(Replies, BadInputClientTest, ::testing::ValuesIn(kReplies),
                         [](const ::testing::TestParamInfo<BadReply>& param_info) {
                             return std::string(param_info.param.name);
                         });

// A UDP server that answers the first datagram with scripted datagrams,
// each sent back to where the request came from.
class ScriptedDatagramServer {
public:
    explicit ScriptedDatagramServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
        sockaddr_in address{};
        socket_ = MakeBoundUdpSocket(&address);
        if (socket_ == INVALID_SOCKET) return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedDatagramServer() {
        if (thread_.joinable()) thread_.join();
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
    }
    ScriptedDatagramServer(const ScriptedDatagramServer&) = delete;
    ScriptedDatagramServer& operator=(const ScriptedDatagramServer&) = delete;

    int Port() const { return port_; }

private:
    void serve() {
        char request[64];
        sockaddr_in from{};
        int length = sizeof from;
        if (recvfrom(socket_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length) < 0)
            return;
        for (const std::string& reply : replies_)
            sendto(socket_, reply.data(), static_cast<int>(reply.size()), 0,
                   reinterpret_cast<sockaddr*>(&from), sizeof from);
    }

    WinSockSession session_;
    const std::vector<std::string> replies_;
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
    std::thread thread_;
};

enum class DatagramRead { Collection, Raw, NoHeader };

struct BadDatagramReply {
    const char* name;
    std::string reply;
    DatagramRead read;
    int status;
};

// A collection datagram of one block, `total` bytes in all.
std::string CollectionOfSize(size_t total) { return Header(1) + Frame(std::string(total - 152 - 4, 'c')); }

int ReadDatagram(ZELNetClient& client, DatagramRead how) {
    if (how == DatagramRead::Collection) return ReadReply(client, true);
    char* buffer = nullptr;
    unsigned int read = 0;
    const int status =
        how == DatagramRead::Raw ? client.Read(&buffer, 0, &read) : client.ReadNoHeader(&buffer, &read);
    if (status == 0) ::operator delete(buffer);
    return status;
}

class BadInputDatagramTest : public ClientTest {};

TEST_F(BadInputDatagramTest, DatagramRepliesOutOfShapeEndWithAStatusAndKeepTheClient) {
    // Catches a UDP client read that takes a cut or malformed datagram,
    // waits past its time-out, or drops the connection after a bad datagram.
    const BadDatagramReply cases[] = {
        {"empty, collection read", "", DatagramRead::Collection, E_ZEL_READ_FAILED},
        {"empty, raw read", "", DatagramRead::Raw, E_ZEL_READ_FAILED},
        {"empty, read without header", "", DatagramRead::NoHeader, E_ZEL_CONNECTION_CLOSED},
        {"garbage, collection read", std::string(300, '\x11'), DatagramRead::Collection, E_ZEL_READ_FAILED},
        {"16,384 bytes, collection read", CollectionOfSize(16384), DatagramRead::Collection,
         E_ZEL_READ_FAILED},
        {"16,384 bytes, raw read", std::string(16384, 'r'), DatagramRead::Raw, E_ZEL_READ_FAILED},
        {"8,193 bytes, read without header", std::string(8193, 'n'), DatagramRead::NoHeader,
         E_ZEL_READ_FAILED},
        {"block past the end, collection read", Header(1) + LittleEndian32(500) + "ab",
         DatagramRead::Collection, E_ZEL_READ_FAILED},
        {"16,383 bytes, collection read", CollectionOfSize(16383), DatagramRead::Collection, 0},
        {"8,192 bytes, read without header", std::string(8192, 'n'), DatagramRead::NoHeader, 0},
    };
    HandleBaseline handles;
    for (const BadDatagramReply& c : cases) {
        SCOPED_TRACE(c.name);
        // A valid datagram after the bad one shows the client is still in service.
        ScriptedDatagramServer server({c.reply, Header(1) + Frame("next")});
        ASSERT_NE(server.Port(), 0);
        ClientPtr client = MakeClient(u"127.0.0.1", 4, server.Port());
        ASSERT_TRUE(client);
        ASSERT_EQ(client->connectServer(false), 0);
        ASSERT_EQ(client->SetTimeOut(5000), 0);
        const std::string request = "ask";
        unsigned int written = 0;
        ASSERT_EQ(client->WriteNoHeader(request.data(), static_cast<unsigned int>(request.size()), &written),
                  0);
        EXPECT_EQ(ZELNetStatusText(ReadDatagram(*client, c.read)), ZELNetStatusText(c.status));
        EXPECT_EQ(ReadDatagram(*client, DatagramRead::Collection), 0);
    }
    EXPECT_TRUE(handles.Unchanged());
}

TEST_F(BadInputDatagramTest, SilentDatagramServerEndsEachReadAtTheTimeOut) {
    // Catches a UDP client read that waits for ever on a server that never
    // answers, or reports the time-out under another status than its own.
    const std::pair<DatagramRead, int> reads[] = {{DatagramRead::Raw, E_ZEL_TIMEOUT},
                                                  {DatagramRead::Collection, E_ZEL_READ_FAILED},
                                                  {DatagramRead::NoHeader, E_ZEL_READ_FAILED}};
    ScriptedDatagramServer server({});
    ASSERT_NE(server.Port(), 0);
    ClientPtr client = MakeClient(u"127.0.0.1", 4, server.Port());
    ASSERT_EQ(client->connectServer(false), 0);
    ASSERT_EQ(client->SetTimeOut(kClientTimeoutMs), 0);
    unsigned int written = 0;
    ASSERT_EQ(client->WriteNoHeader("ask", 3, &written), 0);
    for (const auto& r : reads) {
        EXPECT_EQ(ZELNetStatusText(ReadDatagram(*client, r.first)), ZELNetStatusText(r.second));
        EXPECT_TRUE(client->isServerConnected());
    }
}

struct ReflectedCase {
    const char* name;
    PeerKind kind;
};

void PrintTo(const ReflectedCase& c, std::ostream* os) { *os << c.name; }

class BadInputReflectedTest : public ClientTest, public ::testing::WithParamInterface<ReflectedCase> {};

TEST_P(BadInputReflectedTest, ReflectedGarbageIsRefusedOnEveryStreamProtocol) {
    // Catches a bad length that one of the emulated stream protocols lets
    // through (or hangs on), since the echo peer hands back what was sent.
    ClientEchoPeer peer(GetParam().kind);
    ASSERT_TRUE(peer.Ok()) << "the echo peer could not bind";
    const std::string garbage[] = {LittleEndian32(0), LittleEndian32(3) + "x", LittleEndian32(0xFFFFFFFFu),
                                   LittleEndian32(kHundredMegabytes + 1)};
    for (const std::string& bytes : garbage) {
        ClientPtr client = MakeClient(peer);
        ASSERT_EQ(client->connectServer(false), 0);
        ASSERT_EQ(client->SetTimeOut(5000), 0);
        unsigned int written = 0;
        ASSERT_EQ(client->Write(bytes.data(), static_cast<unsigned int>(bytes.size()), &written), 0);
        EXPECT_EQ(ZELNetStatusText(ReadReply(*client, false)), ZELNetStatusText(E_ZEL_READ_FAILED));
        client->disconnect();
    }
    EXPECT_TRUE(WaitFor([&] { return peer.OpenConnections() == 0; }));
}

const ReflectedCase kReflected[] = {
    {"Tcp", PeerKind::Tcp}, {"Ipx", PeerKind::Ipx}, {"NetBios", PeerKind::NetBios}};

INSTANTIATE_TEST_SUITE_P(StreamProtocols, BadInputReflectedTest, ::testing::ValuesIn(kReflected),
                         [](const ::testing::TestParamInfo<ReflectedCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
