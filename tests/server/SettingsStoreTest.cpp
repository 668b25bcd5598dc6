// A settings store that cannot be used, and names in it that nothing reads.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "AccessTestSupport.h"
#include "KorRegistry.h"
#include "RegistryFile.h"
#include "ZELNetClient.h"

namespace r7test {
namespace {

class SettingsStoreTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        char pattern[] = "/tmp/r7net-settings-XXXXXX";
        directory_ = mkdtemp(pattern);
    }
    void TearDown() override {
        KorRegistry::SetStorePath("");
        for (const std::string& file : files_) std::remove(file.c_str());
        std::remove(directory_.c_str());
        ServerTest::TearDown();
    }
    // A store file of the test's own, with exactly this text.
    std::string Store(const std::string& iName, const std::string& iText) {
        const std::string path = directory_ + "/" + iName;
        std::ofstream(path) << iText;
        files_.push_back(path);
        return path;
    }

    std::string directory_;
    std::vector<std::string> files_;
};

const char* const kHeader = "Windows Registry Editor Version 5.00\n\n";

// A store that asks for TLS and a bind address but cannot be used must not
// leave a server listening in the clear on every address, nor a client
// connecting without what it was told: the start and the connect fail, with
// one record naming the file, the line and the fault.
TEST_F(SettingsStoreTest, UnusableStoreFailsStartAndConnect) {
    const std::string malformed =
        Store("malformed.reg", std::string(kHeader) + kServerKeyLine +
                                   "\"TlsCertificateFile\"=\"/etc/r7net/server.pem\"\n"
                                   "\"BindAddress\"=\"127.0.0.1\"\n\"IdleTimeout\"=10\n");
    const struct {
        std::string path;
        std::string fault;
    } cases[] = {
        {malformed, malformed + ":6: value \"IdleTimeout\" has an unknown type: \"10\""},
        {directory_ + "/missing.reg",
         directory_ + "/missing.reg: cannot read the registry store: No such file"},
        {directory_, directory_ + ": cannot read the registry store: not a regular file"},
    };
    EchoDispatcher dispatcher;
    for (const auto& c : cases) {
        KorRegistry::SetStorePath(c.path);
        HandleBaseline handles;
        LogCapture log(false);
        int port = 0, status = 0;
        EXPECT_FALSE(StartServerWith(dispatcher, ZEL_PROTOCOL_TCP, ZELNetAccessSettings(), port, status))
            << c.path;
        EXPECT_EQ(status, E_ZEL_BAD_SETTINGS) << c.path;
        EXPECT_EQ(log.Count("so ZELNetServer start() fails: " + c.fault, "Error"), 1u) << c.path;
        EXPECT_EQ(log.Records().size(), 1u) << c.path;

        KorBase::StrongPtr<ZELNetClient> client(ZELNetCreateClient(u"127.0.0.1", ZEL_PROTOCOL_TCP, 1));
        EXPECT_EQ(client->connectServer(true), E_ZEL_BAD_SETTINGS) << c.path;
        EXPECT_EQ(log.Count("so ZELNetClient connectServer() fails: " + c.fault, "Error"), 1u) << c.path;
        client.reset();
        EXPECT_TRUE(handles.Unchanged()) << c.path;
    }
}

// A value that the connections would silently take as 0 (no idle limit, no
// time-out) is refused at the start instead.
TEST_F(SettingsStoreTest, WrongTypeOrRangeOfAConnectionSettingFailsTheStart) {
    const struct {
        const char* line;
        const char* fault;
    } cases[] = {
        {"\"IdleTimeout\"=\"10\"\n", ":4: \"IdleTimeout\" is not a dword"},
        {"\"ReceiveTimeout\"=dword:80000000\n", ":4: \"ReceiveTimeout\" must be at most 2147483647 ms"},
        {"\"EmulationAllUsers\"=dword:00000002\n", ":4: \"EmulationAllUsers\" must be 0 or 1"},
    };
    EchoDispatcher dispatcher;
    for (const auto& c : cases) {
        const std::string path = Store("wrong.reg", std::string(kHeader) + kServerKeyLine + c.line);
        KorRegistry::SetStorePath(path);
        LogCapture log;
        int port = 0, status = 0;
        EXPECT_FALSE(StartServerWith(dispatcher, ZEL_PROTOCOL_TCP, ZELNetAccessSettings(), port, status))
            << c.line;
        EXPECT_EQ(status, E_ZEL_BAD_SETTINGS) << c.line;
        EXPECT_EQ(log.Count(path + c.fault, "Error"), 1u) << c.line;
    }
}

// A TLS flag of 2 read as "on", or a handshake time-out past what the
// connections can wait, would be a guess at what the operator meant: the
// start or the connect that reads it is refused instead.
TEST_F(SettingsStoreTest, TlsValuesOutOfRangeRefuseTheStartAndTheConnect) {
    const std::string client_key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Data Sources\\OstrelClient]\n";
    const std::string server_tls = std::string(kServerKeyLine) + "\"TlsCertificateFile\"=\"/nowhere.pem\"\n";
    const struct {
        std::string text;
        bool client;
        const char* fault;
    } cases[] = {
        {server_tls + "\"TlsAllowVersion12\"=dword:00000002\n", false,
         "\"TlsAllowVersion12\" must be 0 or 1"},
        {server_tls + "\"TlsHandshakeTimeout\"=dword:80000000\n", false,
         "\"TlsHandshakeTimeout\" must be at most 2147483647 ms"},
        {client_key + "\"Tls\"=dword:00000002\n", true, "\"Tls\" must be 0 or 1"},
        {client_key + "\"Tls\"=dword:00000001\n\"TlsAllowVersion12\"=dword:00000003\n", true,
         "\"TlsAllowVersion12\" must be 0 or 1"},
    };
    EchoDispatcher dispatcher;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        KorRegistry::SetStorePath(Store("tls.reg", std::string(kHeader) + c.text));
        LogCapture log(false);
        int port = 0, status = 0;
        if (c.client) {
            // The client reads its TLS settings once connected: a plain server takes the connect.
            ServerHandle server =
                StartServerWith(dispatcher, ZEL_PROTOCOL_TCP, ZELNetAccessSettings(), port, status);
            ASSERT_TRUE(server) << ZELNetStatusName(status);
            KorBase::StrongPtr<ZELNetClient> client(ZELNetCreateClient(u"127.0.0.1", ZEL_PROTOCOL_TCP, port));
            status = client->connectServer(true);
            client.reset();
            server->stop();
        } else {
            EXPECT_FALSE(StartServerWith(dispatcher, ZEL_PROTOCOL_TCP, ZELNetAccessSettings(), port, status));
        }
        EXPECT_EQ(status, E_ZEL_TLS_BAD_SETTINGS);
        EXPECT_EQ(log.Count(c.fault, "Error"), 1u);
    }
}

// A misspelt name is a setting the operator believes in force: each one
// gets one Warning naming it and the name that is read, however often
// servers start, and the start goes on with the rest.
TEST_F(SettingsStoreTest, NamesNothingReadsAreNamedOnceWithTheNearestKnownName) {
    const std::string path =
        Store("misspelt.reg", std::string(kHeader) + kServerKeyLine +
                                  "\"IdleTimout\"=dword:0000000a\n"
                                  "\"MaxConnections\"=dword:00000010\n\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Data Sources\\OstrelServr]\n"
                                  "\"BindAddress\"=\"127.0.0.1\"\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Data Sources\\OstrelClient]\n"
                                  "\"TlsCAFile\"=\"/etc/ssl/ca.pem\"\n\"TlsCaFil\"=\"x\"\n");
    KorRegistry::SetStorePath(path);
    EchoDispatcher dispatcher;
    LogCapture log;
    for (int round = 0; round < 2; ++round) {
        int port = 0, status = 0;
        ServerHandle server =
            StartServerWith(dispatcher, ZEL_PROTOCOL_TCP, ZELNetAccessSettings(), port, status);
        ASSERT_TRUE(server) << ZELNetStatusName(status);
        server->stop();
    }
    EXPECT_EQ(
        log.Count(path + ":4: \"IdleTimout\": no such setting; did you mean \"IdleTimeout\"?", "Warning"),
        1u);
    EXPECT_EQ(
        log.Count(path + ":7: key \"OstrelServr\": no such settings key; did you mean \"OstrelServer\"?",
                  "Warning"),
        1u);
    EXPECT_EQ(log.Count(path + ":11: \"TlsCaFil\": no such setting; did you mean \"TlsCaFile\"?", "Warning"),
              1u);
    EXPECT_EQ(log.Count("MaxConnections"), 0u);
    EXPECT_EQ(log.Count("TlsCAFile"), 0u);
}

}  // namespace
}  // namespace r7test
