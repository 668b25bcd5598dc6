// New connections per second to a server, plain and in TLS: connect (and
// handshake), then disconnect, one after another from one client thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "FreePort.h"
#include "NetInitializer.h"
#include "StrongPtr.h"
#include "WinSock.h"
#include "ZELNetClient.h"
#include "ZELNetServer.h"

namespace {

using ClientPtr = KorBase::StrongPtr<ZELNetClient>;

// Clients in this benchmark connect and leave without sending a frame, so there is nothing to read
// or answer. Dispatch leaves the channel untouched and returns a nonzero status on every call.
class QuietDispatcher : public ZELNetDispatcher {
public:
    int Dispatch(ZELChannel*) override { return 1; }
};

// A self-signed certificate for 127.0.0.1, made for this run with the
// openssl tool; empty when that failed.
std::string MakeCertificate() {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/r7net-bench-tls-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return std::string();
    const std::string directory = pattern;
    const std::string command =
        "cd '" + directory +
        "' && umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "
        "server.key -out server.pem -days 1 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 "
        ">/dev/null 2>&1";
    // The steps are chained with &&, so the status is zero only if cd, umask and openssl all
    // succeeded.
    return std::system(command.c_str()) == 0 ? directory : std::string();
}

void BM_NewConnection(benchmark::State& state) {
    NetInitializer net;
    WSADATA data{};
    WSAStartup(0x0101, &data);
    const bool tls = state.range(0) != 0;
    const std::string directory = tls ? MakeCertificate() : std::string();
    ZELNetTlsSettings server_tls;
    server_tls.certificate_file = directory + "/server.pem";
    server_tls.key_file = directory + "/server.key";
    ZELNetTlsSettings client_tls;
    // A self-signed certificate is its own issuer, so the client can verify the server with the
    // same file.
    client_tls.ca_file = server_tls.certificate_file;
    QuietDispatcher dispatcher;
    std::unique_ptr<ZELNetServer> server;
    int port = 0;
    // A port found free can be taken before the server binds it, hence up to 20 tries with a new
    // port each. In a TLS run without a certificate the loop body never runs, and the missing
    // server is reported below.
    for (int attempt = 0; attempt < 20 && !server && (!tls || !directory.empty()); ++attempt) {
        port = r7common::FindFreePort(false);
        server.reset(ZELNetCreateServer(&dispatcher, 1, port, 4, nullptr));
        // TLS has to be configured before start. If either step fails, the reset empties the
        // pointer, which lets the loop try again.
        if ((tls && ZELNetServerUseTls(server.get(), server_tls) != 0) || server->start() != 0)
            server.reset();
    }
    if (!server) {
        state.SkipWithError("no server (or no certificate)");
    } else {
        for (auto _ : state) {
            // Creating, configuring and destroying the client all fall inside the timed loop, so
            // they count towards the cost of a connection.
            ClientPtr client(ZELNetCreateClient(u"127.0.0.1", 1, port));
            if ((tls && ZELNetClientUseTls(client.get(), client_tls) != 0) ||
                client->connectServer(true) != 0) {
                state.SkipWithError("connect failed");
                break;
            }
            client->disconnect();
        }
        state.SetItemsProcessed(state.iterations());
        server->stop();
    }
    // The server goes before WSACleanup, and also before the dispatcher it was given, which is
    // destroyed at the end of the function.
    server.reset();
    if (!directory.empty()) std::system(("rm -rf '" + directory + "'").c_str());
    WSACleanup();
}

// One iteration is one connection, so each run makes exactly 1000. Wall-clock time is used because
// part of the work is done on server threads, which this thread's CPU time would miss.
BENCHMARK(BM_NewConnection)
    ->ArgName("tls")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
