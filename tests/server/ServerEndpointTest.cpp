// The server's endpoint per protocol: records, start failures and their messages.
#include <cstring>

#include "ServerTestSupport.h"
#include "ZELNetServerI.h"

namespace r7test {
namespace {

using WinSock::Testing::Call;

class ServerEndpointTest : public ServerTest {};

// A TCP or UDP socket bound to a port of its own without address reuse.
class OccupiedPort {
public:
    explicit OccupiedPort(int type) : socket_(socket(AF_INET, type, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        int length = sizeof address;
        if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
        if (type == SOCK_STREAM) listen(socket_, 1);
    }
    ~OccupiedPort() { closesocket(socket_); }
    int Port() const { return port_; }

private:
    SOCKET socket_;
    int port_ = 0;
};

TEST_F(ServerEndpointTest, PortInUseIsReportedAndLeavesNoSocket) {
    // Catches a port-in-use reported as another failure, a message without
    // the port, or the failed endpoint's socket left open.
    struct Case {
        int protocol, type;
        const char* message;
    };
    const Case cases[] = {
        {1, SOCK_STREAM, "ZELNetServer init_tcp(): bind() failed: port %d is already in use!"},
        {4, SOCK_DGRAM, "ZELNetServer init_udp(): bind() failed: port %d is already in use!"},
    };
    EchoDispatcher dispatcher;
    for (const Case& c : cases) {
        OccupiedPort occupied(c.type);
        ASSERT_NE(occupied.Port(), 0);
        HandleBaseline handles;
        LogCapture log;
        ServerHandle server(ZELNetCreateServer(&dispatcher, c.protocol, occupied.Port(), 1, nullptr));
        EXPECT_EQ(server->start(), E_ZEL_PORT_IN_USE);
        char message[128];
        std::snprintf(message, sizeof message, c.message, occupied.Port());
        EXPECT_EQ(log.Count(message, "Error"), 1u) << message;
        EXPECT_EQ(server->getReactorCount(), 0);
        EXPECT_EQ(static_cast<ZELNetServerI&>(*server).getSocket(), INVALID_SOCKET);
        EXPECT_TRUE(handles.Unchanged());
    }
}

TEST_F(ServerEndpointTest, SocketFailureNamesTheBuilder) {
    // Catches a builder that goes on with an invalid socket or reports the
    // failure under another builder's name.
    struct Case {
        int protocol;
        const char* message;
    };
    const Case cases[] = {{1, "ZELNetServer init_tcp(): socket() failed!"},
                          {2, "ZELNetServer init_ipx(): socket() failed!"},
                          {3, "ZELNetServer init_nb(): socket() failed!"},
                          {5, "ZELNetServer init_udp(): socket() failed!"},
                          {0, "ZELNetServer init_tcp(): socket() failed!"}};
    EchoDispatcher dispatcher;
    for (const Case& c : cases) {
        LogCapture log;
        ServerHandle server(ZELNetCreateServer(&dispatcher, c.protocol, PickPort(c.protocol), 1, nullptr));
        WinSock::Testing::InjectFailure(Call::Socket, WinSock::WSAEMFILE);
        EXPECT_EQ(server->start(), E_ZEL_SOCKET_FAILED) << c.protocol;
        EXPECT_EQ(log.Count(c.message, "Error"), 1u) << c.message;
        WinSock::Testing::ClearInjectedFailures();
    }
}

TEST_F(ServerEndpointTest, ListenFailureIsReportedAndAnotherStartWorks) {
    // Catches a listen failure that still starts threads, leaves the socket
    // open, or leaves the server marked as started so that it can never start.
    EchoDispatcher dispatcher;
    HandleBaseline handles;
    LogCapture log;
    const int port = PickPort(1);
    ServerHandle server(ZELNetCreateServer(&dispatcher, 1, port, 2, nullptr));
    WinSock::Testing::InjectFailure(Call::Listen, WinSock::WSAENOBUFS);
    EXPECT_EQ(server->start(), E_ZEL_LISTEN_FAILED);
    EXPECT_EQ(log.Count("ZELNetServer::start(): listen() failed with error = 10055", "Error"), 1u);
    EXPECT_EQ(server->getReactorCount(), 0);
    EXPECT_TRUE(handles.Unchanged());

    ASSERT_EQ(server->start(), 0);
    ClientHandle client = ConnectClient(1, port);
    ASSERT_TRUE(client);
    EXPECT_TRUE(Echoes(*client, "after a failed start"));
    client.reset();
    EXPECT_EQ(server->stop(), 0);
    server.reset();
    EXPECT_TRUE(handles.Unchanged());
}

TEST_F(ServerEndpointTest, IpxAndNetBiosRecordsCarryThePort) {
    // Catches a byte-swapped IPX socket number or a NetBIOS name that is not
    // the fixed text padded to 15 characters plus the port's low byte.
    EchoDispatcher dispatcher;
    bool ipx_checked = false;
    bool nb_checked = false;
    // The destructor closes each endpoint.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int port = PickPort(2);
        ZELNetServerI server(&dispatcher, 2, port, 1, nullptr);
        if (server.init_ipx() != 0) continue;
        SOCKADDR_IPX bound{};
        int length = sizeof bound;
        ASSERT_EQ(getsockname(server.getSocket(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
        unsigned char bytes[2];
        std::memcpy(bytes, &bound.sa_socket, 2);
        EXPECT_EQ(bytes[0], port & 0xFF);
        EXPECT_EQ(bytes[1], (port >> 8) & 0xFF);
        ipx_checked = true;
        break;
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int port = 0x0100 | PickPort(3);
        ZELNetServerI server(&dispatcher, 3, port, 1, nullptr);
        if (server.init_nb() != 0) continue;
        SOCKADDR_NB bound{};
        int length = sizeof bound;
        ASSERT_EQ(getsockname(server.getSocket(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
        EXPECT_EQ(std::string(bound.snb_name, 15), "ZEL JOV SERVER ");
        EXPECT_EQ(static_cast<unsigned char>(bound.snb_name[15]), port & 0xFF);
        nb_checked = true;
        break;
    }
    EXPECT_TRUE(ipx_checked && nb_checked) << "no free IPX socket number or NetBIOS name was found";
}

// What a host is told it serves must be what the socket is bound to, and
// only while it is: a host that printed the address it asked for would
// show 0.0.0.0 for a server the store bound to 127.0.0.1.
TEST_F(ServerEndpointTest, ServedEndpointIsReadFromTheSocket) {
    EchoDispatcher dispatcher;
    ZELNetServedEndpoint served;
    EXPECT_EQ(ZELNetGetServedEndpoint(nullptr, served), E_POINTER);
    for (int protocol : {ZEL_PROTOCOL_TCP, ZEL_PROTOCOL_UDP}) {
        ZELNetAccessSettings bound;
        bound.bind_address = "127.0.0.1";
        int port = PickPort(protocol);
        ServerHandle server(ZELNetCreateServer(&dispatcher, protocol, port, 1, nullptr));
        ASSERT_EQ(ZELNetSetAccessSettings(server.get(), bound), 0);
        EXPECT_EQ(ZELNetGetServedEndpoint(server.get(), served), E_ZEL_NOT_STARTED) << protocol;
        ASSERT_EQ(server->start(), 0) << protocol;
        ASSERT_EQ(ZELNetGetServedEndpoint(server.get(), served), 0) << protocol;
        EXPECT_EQ(served.address, "127.0.0.1") << protocol;
        EXPECT_EQ(served.port, port) << protocol;
        EXPECT_FALSE(served.tls) << protocol;
        EXPECT_EQ(served.access.bind_address, "127.0.0.1") << protocol;
        server->stop();
        EXPECT_EQ(ZELNetGetServedEndpoint(server.get(), served), E_ZEL_NOT_STARTED) << protocol;
    }
}

}  // namespace
}  // namespace r7test
