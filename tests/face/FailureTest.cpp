// Failures as a host compares and reads them: std::errc conditions, the reason beside the code, the log sink.
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "FaceFixture.h"
#include "KorLog.h"
#include "R7NetClient.h"
#include "R7NetErrorCode.h"
#include "R7NetLogSink.h"
#include "R7NetServer.h"
#include "RegistryFile.h"
#include "TestSupport.h"
#include "TlsTestFiles.h"

using namespace r7test;

namespace {

void Ignore(r7net::Connection&) {}

// A port just released: nothing listens there.
std::uint16_t ClosedPort() {
    r7net::Server server = r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, Ignore);
    return server.Port();
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Restores the sink the fixture's capture (or the configured one) had.
class SinkRestore {
public:
    SinkRestore() : previous_(KorLog::InstallSink(nullptr)) { KorLog::InstallSink(previous_); }
    ~SinkRestore() { KorLog::InstallSink(previous_); }
    SinkRestore(const SinkRestore&) = delete;
    SinkRestore& operator=(const SinkRestore&) = delete;

private:
    KorLog::LogSink* previous_;
};

}  // namespace

// A category without default_error_condition leaves `ec == std::errc::...`
// false for every status, so a host cannot tell a refused connect from a
// time-out without the library's own names.
TEST_F(FaceTest, StatusesCompareWithTheNearestStandardCondition) {
    const struct {
        int status;
        std::errc condition;
    } cases[] = {
        {E_ZEL_CONNECT_FAILED, std::errc::connection_refused},
        {E_ZEL_SERVER_UNREACHABLE, std::errc::host_unreachable},
        {E_ZEL_TIMEOUT, std::errc::timed_out},
        {E_ZEL_STOP_TIMEOUT, std::errc::timed_out},
        {E_ZEL_PORT_IN_USE, std::errc::address_in_use},
        {E_ZEL_BIND_FAILED, std::errc::address_not_available},
        {E_ZEL_CONNECTION_CLOSED, std::errc::connection_reset},
        {E_ZEL_READ_FAILED, std::errc::io_error},
        {E_ZEL_BAD_ADDRESS, std::errc::invalid_argument},
        {E_ZEL_TLS_BAD_SETTINGS, std::errc::invalid_argument},
        {E_ZEL_BAD_SETTINGS, std::errc::invalid_argument},
        {E_ZEL_TLS_HANDSHAKE_FAILED, std::errc::protocol_error},
        {E_ZEL_TLS_UNAVAILABLE, std::errc::operation_not_supported},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(ZELNetStatusText(each.status));
        const std::error_code code = r7net::ErrorCode(each.status);
        EXPECT_TRUE(code == each.condition);
        EXPECT_FALSE(code == std::errc::not_enough_memory);
        // The library's own enum names the same code.
        EXPECT_EQ(code, std::error_code(static_cast<r7net::errc>(each.status)));
    }
    // A status with no portable meaning equals only itself.
    const std::error_code unknown = r7net::ErrorCode(ZEL_UNKNOWN_EXCEPTION_CAUGHT);
    EXPECT_FALSE(unknown == std::errc::io_error);
    EXPECT_EQ(unknown, r7net::errc::ZEL_UNKNOWN_EXCEPTION_CAUGHT);
    EXPECT_EQ(r7net::ErrorCode(E_FAIL), r7net::errc::GenericFailure);
}

// The code alone said "E_ZEL_CONNECT_FAILED"; the system's reason reached
// standard error only. It must come with the failure in both forms, and
// be there even while the host keeps the Error level off.
TEST_F(FaceTest, ARefusedConnectIsConnectionRefusedAndNamesTheSystemsReason) {
    const std::uint16_t port = ClosedPort();
    for (const bool error_level : {true, false}) {
        SCOPED_TRACE(error_level ? "Error level on" : "Error level off");
        LogCapture log(false);
        KorLog::SetLevelEnabled("error", error_level);
        r7net::Failure failure;
        r7net::Client client =
            r7net::Client::Connect("127.0.0.1", port, {r7net::Protocol::Tcp, true}, failure);
        EXPECT_FALSE(client);
        EXPECT_TRUE(failure.code == std::errc::connection_refused) << failure.Message();
        EXPECT_TRUE(Contains(failure.detail, "WSAECONNREFUSED")) << failure.detail;
        EXPECT_TRUE(Contains(failure.Message(), "E_ZEL_CONNECT_FAILED")) << failure.Message();
        EXPECT_EQ(error_level ? 1u : 0u, log.Count("Every connect attempt failed", "Error"));
        try {
            r7net::Client::Connect("127.0.0.1", port, {r7net::Protocol::Tcp, true});
            ADD_FAILURE() << "nothing thrown";
        } catch (const r7net::Error& thrown) {
            EXPECT_TRUE(thrown.code() == std::errc::connection_refused);
            EXPECT_EQ(failure.detail, thrown.Detail());
            EXPECT_TRUE(Contains(thrown.what(), "WSAECONNREFUSED")) << thrown.what();
        }
    }
}

// A server on a port in use must say so as a standard condition, with the
// system's reason, and a later good start must not carry the old reason.
TEST_F(FaceTest, APortInUseIsAddressInUseAndTheReasonGoesWithTheNextSuccess) {
    r7net::Server first = r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, Ignore);
    r7net::Failure failure;
    r7net::Server second = r7net::Server::Start(r7net::Protocol::Tcp, first.Port(), 1, Ignore, failure);
    EXPECT_TRUE(failure.code == std::errc::address_in_use);
    EXPECT_TRUE(Contains(failure.detail, "WSAEADDRINUSE")) << failure.detail;
    EXPECT_TRUE(Contains(failure.detail, "is already in use")) << failure.detail;

    // The raw calls: the text of the last start, emptied by one that works.
    ZELNetServer* raw = first.Raw();
    std::string text = "stale";
    EXPECT_EQ(0, ZELNetGetServerLastFailure(raw, text));
    EXPECT_EQ("", text);
    EXPECT_EQ(E_POINTER, ZELNetGetServerLastFailure(nullptr, text));
    EXPECT_EQ(E_POINTER, ZELNetGetClientLastFailure(nullptr, text));
}

// OpenSSL's reason ("unable to get local issuer certificate") reached only
// standard error; the failed handshake's detail must carry it.
TEST_F(FaceTest, AFailedHandshakeNamesOpenSslsReason) {
    if (!TlsTestFiles::Get().Ready()) GTEST_SKIP() << TlsTestFiles::Get().Error();
    const TlsTestFiles& files = TlsTestFiles::Get();
    r7net::ServerOptions options;
    options.tls = r7net::TlsSettings();
    options.tls->certificate_file = files.Path("server.pem");
    options.tls->key_file = files.Path("server.key");
    r7net::Server server =
        r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, Ignore, options);
    r7net::TlsSettings other;
    other.ca_file = files.Path("other-ca.pem");
    r7net::Failure failure;
    r7net::Client client =
        r7net::Client::Connect("127.0.0.1", server.Port(), {r7net::Protocol::Tcp, true, other}, failure);
    EXPECT_EQ(r7net::errc::E_ZEL_TLS_HANDSHAKE_FAILED, failure.code);
    // OpenSSL's own words for the refused chain.
    EXPECT_TRUE(Contains(failure.detail, "certificate verify failed")) << failure.detail;

    // A TLS file that cannot be used: the settings name which.
    r7net::TlsSettings missing;
    missing.ca_file = "no-such-authority.pem";
    r7net::Client refused =
        r7net::Client::Connect("127.0.0.1", server.Port(), {r7net::Protocol::Tcp, true, missing}, failure);
    EXPECT_EQ(r7net::errc::E_ZEL_TLS_BAD_SETTINGS, failure.code);
    EXPECT_TRUE(Contains(failure.detail, "no-such-authority.pem")) << failure.detail;
}

// A store that cannot be used stops the start; its record names the file,
// the line and the fault, and the failure must carry that, not the code
// alone.
TEST_F(FaceTest, AnUnusableStoreNamesItsFileAndLine) {
    const RegistryFile store(std::string("\n") + kServerKeyLine + "\"IdleTimeout\"=10\n");
    r7net::Failure failure;
    r7net::Server server =
        r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, Ignore, failure);
    EXPECT_FALSE(server);
    EXPECT_EQ(r7net::errc::E_ZEL_BAD_SETTINGS, failure.code);
    EXPECT_TRUE(failure.code == std::errc::invalid_argument);
    EXPECT_TRUE(Contains(failure.detail, ".reg:")) << failure.detail;
    EXPECT_TRUE(Contains(failure.detail, "\"IdleTimeout\" has an unknown type")) << failure.detail;
}

// A host that owns its records must get each one, with its level and
// channel, and nothing more on standard error; resetting gives the
// configured destination back.
TEST_F(FaceTest, TheHostsLogSinkReceivesTheRecords) {
    const SinkRestore restore;
    struct Seen {
        r7net::LogLevel level;
        std::string channel;
        std::string text;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    r7net::SetLogSink([&](r7net::LogLevel level, std::string_view channel, std::string_view text) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({level, std::string(channel), std::string(text)});
    });
    r7net::Failure failure;
    (void)r7net::Client::Connect("127.0.0.1", ClosedPort(), {r7net::Protocol::Tcp, true}, failure);
    {
        std::lock_guard<std::mutex> lock(mutex);
        bool found = false;
        for (const Seen& each : seen)
            found = found || (each.level == r7net::LogLevel::Error && each.channel == "Network Classes" &&
                              Contains(each.text, "Every connect attempt failed"));
        EXPECT_TRUE(found);
    }
    r7net::ResetLogSink();
    const std::size_t before = seen.size();
    (void)r7net::Client::Connect("127.0.0.1", ClosedPort(), {r7net::Protocol::Tcp, true}, failure);
    EXPECT_EQ(before, seen.size()) << "the replaced sink still receives records";
}
