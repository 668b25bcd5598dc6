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

// Two servers on one port: the second must report E_ZEL_PORT_IN_USE, not
// start elsewhere or report success.
TEST_F(FaceTest, APortInUseIsReportedInBothForms) {
    const auto ignore = [](r7net::Connection&) {};
    r7net::Server first = r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, ignore);
    std::error_code ec;
    r7net::Server second = r7net::Server::Start(r7net::Protocol::Tcp, first.Port(), 1, ignore, ec);
    EXPECT_EQ(r7net::ErrorCode(E_ZEL_PORT_IN_USE), ec);
    EXPECT_FALSE(second);
    try {
        r7net::Server::Start(r7net::Protocol::Tcp, first.Port(), 1, ignore);
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::system_error& thrown) {
        EXPECT_EQ(r7net::ErrorCode(E_ZEL_PORT_IN_USE), thrown.code());
    }
}
