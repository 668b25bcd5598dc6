// The library's statuses as std::error_code, and the face's own refusals.
#include <string>
#include <system_error>
#include <vector>

#include "FaceFixture.h"
#include "R7NetClient.h"
#include "R7NetErrorCode.h"
#include "R7NetServer.h"

using namespace r7test;

namespace {

// Every status the library returns, read from its own list, with the
// generic two and one value the library never returns.
std::vector<int> AllStatuses() {
    std::vector<int> statuses = {
#define R7NET_FACE_STATUS_VALUE(name, value) name,
        R7NET_STATUS_LIST(R7NET_FACE_STATUS_VALUE)
#undef R7NET_FACE_STATUS_VALUE
    };
    statuses.push_back(E_FAIL);
    statuses.push_back(E_POINTER);
    statuses.push_back(static_cast<int>(0x80043799u));
    return statuses;
}

}  // namespace

// A category that lost a status, renumbered it or gave it a text of its own
// would leave hosts with codes that do not compare or print as the status.
TEST_F(FaceTest, EveryStatusBecomesItsCodeWithTheStatusText) {
    for (const int status : AllStatuses()) {
        SCOPED_TRACE(ZELNetStatusText(status));
        const std::error_code code = r7net::ErrorCode(status);
        EXPECT_TRUE(code);
        EXPECT_EQ(status, code.value());
        EXPECT_EQ(&r7net::StatusCategory(), &code.category());
        EXPECT_EQ(ZELNetStatusText(status), code.message());
        try {
            r7net::ThrowIfFailed(code, "step");
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::system_error& thrown) {
            EXPECT_EQ(code, thrown.code());
            EXPECT_NE(std::string::npos, std::string(thrown.what()).find(ZELNetStatusText(status)));
        }
    }
    EXPECT_STREQ("r7net", r7net::StatusCategory().name());
    EXPECT_FALSE(r7net::ErrorCode(0));
    EXPECT_NO_THROW(r7net::ThrowIfFailed(r7net::ErrorCode(0), "step"));
}

// A face that passed a port of 0, a name cut at a zero byte, or a refused
// connect on without its code would connect somewhere unasked or fail
// without saying why; each must come out as the same code in both forms.
TEST_F(FaceTest, BadConnectsReportTheirCodeInBothForms) {
    const auto closed_port = [] {
        // A port just released: nothing listens there.
        r7net::Server server =
            r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, [](r7net::Connection&) {});
        return server.Port();
    }();
    struct Case {
        const char* name;
        std::string host;
        std::uint16_t port;
        std::error_code expected;
    };
    const Case cases[] = {
        {"port zero", "127.0.0.1", 0, std::make_error_code(std::errc::invalid_argument)},
        {"zero byte in the name", std::string("127.0.0.1\0evil", 14), closed_port,
         r7net::ErrorCode(E_ZEL_BAD_ADDRESS)},
        {"nobody listens", "127.0.0.1", closed_port, r7net::ErrorCode(E_ZEL_CONNECT_FAILED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        r7net::Client client = r7net::Client::Connect(c.host, c.port, {r7net::Protocol::Tcp, true}, ec);
        EXPECT_EQ(c.expected, ec) << ec.message();
        EXPECT_FALSE(client);
        try {
            r7net::Client::Connect(c.host, c.port, {r7net::Protocol::Tcp, true});
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::system_error& thrown) {
            EXPECT_EQ(c.expected, thrown.code());
        }
    }
}

// A second server on a port in use must report E_ZEL_PORT_IN_USE, not
// start elsewhere or report success; one of no threads would run serving
// nobody.
TEST_F(FaceTest, BadStartsReportTheirCodeInBothForms) {
    const auto ignore = [](r7net::Connection&) {};
    r7net::Server first = r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, ignore);
    struct Case {
        const char* name;
        std::uint16_t port;
        int threads;
        std::error_code expected;
    };
    const Case cases[] = {
        {"port in use", first.Port(), 1, r7net::ErrorCode(E_ZEL_PORT_IN_USE)},
        {"no threads", r7net::kAnyFreePort, 0, std::make_error_code(std::errc::invalid_argument)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        r7net::Server second = r7net::Server::Start(r7net::Protocol::Tcp, c.port, c.threads, ignore, ec);
        EXPECT_EQ(c.expected, ec);
        EXPECT_FALSE(second);
        try {
            r7net::Server::Start(r7net::Protocol::Tcp, c.port, c.threads, ignore);
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::system_error& thrown) {
            EXPECT_EQ(c.expected, thrown.code());
        }
    }
}

// What the face refuses itself must come back as its std::errc code before
// anything is sent: a frame or datagram over the limits passed on would
// throw inside the library, and a refusal that counted as a failed
// transfer would cost a good connection.
TEST_F(FaceTest, RefusalsAreStandardCodesAndLeaveTheConnectionUsable) {
    r7net::Server server =
        r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, [](r7net::Connection& peer) {
            std::error_code ec;
            const std::vector<std::byte> payload = peer.ReceiveFrame(ec);
            if (!ec) (void)peer.SendFrame(payload);
        });
    r7net::Client client = r7net::Client::Connect("127.0.0.1", server.Port(), {r7net::Protocol::Tcp, true});
    ASSERT_FALSE(client.SetReceiveTimeout(std::chrono::seconds(20)));
    // Refused on the size alone: the bytes behind the view are never read.
    const char one_byte = 'x';
    const r7net::ByteView too_long_frame(&one_byte, r7net::Connection::kMaxFramePayload + 1);
    const r7net::ByteView too_long_datagram(&one_byte, r7net::Connection::kMaxDatagram + 1);
    const std::error_code message_size = std::make_error_code(std::errc::message_size);
    const std::error_code invalid = std::make_error_code(std::errc::invalid_argument);
    EXPECT_EQ(message_size, client.SendFrame(too_long_frame));
    EXPECT_EQ(message_size, client.SendCollection({r7net::ByteView("fine"), too_long_frame}));
    EXPECT_EQ(message_size, client.SendDatagram(too_long_datagram));
    EXPECT_EQ(invalid, client.SetReceiveTimeout(std::chrono::milliseconds(0)));
    EXPECT_EQ(invalid, client.SetSendTimeout(std::chrono::milliseconds(-5)));
    EXPECT_EQ(invalid, client.SetSendTimeout(std::chrono::hours(24 * 30)));

    ASSERT_FALSE(client.SendFrame("still in step"));
    EXPECT_EQ("still in step", client.ReceiveFrame<std::string>());
}

// Over UDP a frame is one datagram that begins with its own length; a
// face that cut four bytes off any datagram would hand out a mangled one
// as a frame.
TEST_F(FaceTest, ADatagramThatIsNotAFrameIsABadMessage) {
    r7net::Server server =
        r7net::Server::Start(r7net::Protocol::Udp, r7net::kAnyFreePort, 1, [](r7net::Connection& peer) {
            std::error_code ec;
            const std::string datagram = peer.ReceiveDatagram<std::string>(ec);
            if (!ec) (void)peer.SendDatagram(datagram);
        });
    r7net::Client client = r7net::Client::Connect("127.0.0.1", server.Port(), {r7net::Protocol::Udp, true});
    ASSERT_FALSE(client.SetReceiveTimeout(std::chrono::seconds(20)));
    std::error_code ec;
    ASSERT_FALSE(client.SendDatagram("not a frame"));
    EXPECT_TRUE(client.ReceiveFrame(ec).empty());
    EXPECT_EQ(std::make_error_code(std::errc::bad_message), ec);
    ASSERT_FALSE(client.SendFrame("a frame"));
    EXPECT_EQ("a frame", client.ReceiveFrame<std::string>(ec));
    EXPECT_FALSE(ec);
}
