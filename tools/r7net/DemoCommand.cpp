// r7net demo: a server and a client for each protocol, in this process.
#include <r7net/KorLog.h>
#include <r7net/ZELNetProtocol.h>

#include <chrono>
#include <iostream>

#include "Commands.h"
#include "EchoClient.h"
#include "EchoServer.h"
#include "LatencyStats.h"
#include "LibraryLog.h"
#include "Options.h"
#include "OutputFormat.h"
#include "Protocol.h"

namespace r7tool {

namespace {

using Clock = std::chrono::steady_clock;

// Each round makes two exchanges, one frame and one collection, so a protocol that passes reports
// 40 messages.
constexpr int kRounds = 20;
constexpr int kReplyTimeoutMs = 5000;

// One protocol's line of the table. exchangeAll adds to it only after a reply has been verified,
// so messages, bytes and latency cover the same exchanges.
struct DemoRow {
    std::string protocol;
    uint64_t messages = 0;
    uint64_t bytes = 0;
    LatencyStats latency;
};

// Frames and collection messages of a few shapes, each verified; the
// failure text names what went wrong.
bool exchangeAll(EchoClient& client, DemoRow& row, std::string& failure) {
    for (int round = 0; round < kRounds; ++round) {
        // The payload changes each round and grows by 50 dots, so a stale or shortened reply does
        // not compare equal: round 0 sends "demo 0", 6 bytes, and round 19 sends 7 + 950 = 957.
        const std::string payload =
            "demo " + std::to_string(round) + std::string(static_cast<size_t>(round) * 50, '.');
        auto start = Clock::now();
        std::string reply;
        int status = client.ExchangeFrame(payload, reply);
        // A failed exchange is reported by its status; "came back changed" is left for status 0
        // with other contents.
        if (status != 0 || reply != payload) {
            failure = "frame " + std::to_string(round) +
                      (status ? " gave " + StatusText(status) : " came back changed");
            return false;
        }
        row.latency.Add(static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
        row.messages += 1;
        row.bytes += FrameBytes(payload);

        // The empty last block checks that a block without bytes survives the trip. In round 0
        // this message counts as 152 + 10 + 10 + 4 = 176 bytes.
        const std::vector<std::string> blocks = {"header", payload, ""};
        std::vector<std::string> echoed;
        start = Clock::now();
        status = client.ExchangeCollection(blocks, echoed);
        if (status != 0 || echoed != blocks) {
            failure = "collection " + std::to_string(round) +
                      (status ? " gave " + StatusText(status) : " came back changed");
            return false;
        }
        row.latency.Add(static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()));
        row.messages += 1;
        row.bytes += CollectionBytes(blocks);
    }
    return true;
}

bool runProtocol(int protocol, DemoRow& row, std::string& failure) {
    row.protocol = ProtocolName(protocol);
    std::string error;
    // Port 0 lets Start pick the port, so the client below has to ask the server which one it got.
    std::unique_ptr<EchoServer> server = EchoServer::Start(protocol, 0, 1, error);
    if (!server) {
        failure = "server did not start: " + error;
        return false;
    }
    int status = 0;
    std::unique_ptr<EchoClient> client =
        EchoClient::Connect(protocol, LocalServerName(protocol), server->Port(), kReplyTimeoutMs, status);
    if (!client) {
        failure = "connect gave " + StatusText(status);
        return false;
    }
    const bool ok = exchangeAll(*client, row, failure);
    // The client disconnects before the server stops. Stop also runs after a failed exchange, but
    // its status is then dropped so that failure keeps the first cause.
    client.reset();
    status = server->Stop();
    if (ok && status != 0) {
        failure = "stop gave " + StatusText(status);
        return false;
    }
    return ok;
}

}  // namespace

int RunDemo(const Arguments& args) {
    const Options options(args, {}, false);
    SilenceLibraryLogUnlessVerbose();
    std::vector<std::vector<std::string>> rows;
    // The first protocol to fail ends the command with 1: later ones are not tried, and the table,
    // printed after the loop, does not appear.
    for (int protocol : {ZEL_PROTOCOL_TCP, ZEL_PROTOCOL_UDP, ZEL_PROTOCOL_IPX_SPX, ZEL_PROTOCOL_NETBIOS}) {
        DemoRow row;
        std::string failure;
        if (!runProtocol(protocol, row, failure)) {
            std::cerr << "r7net: demo failed: " << ProtocolName(protocol) << ": " << failure << "\n";
            return 1;
        }
        rows.push_back({row.protocol, std::to_string(row.messages), std::to_string(row.bytes),
                        Milliseconds(row.latency.Quantile(0.5))});
    }
    std::cout << FormatTable({"protocol", "messages", "bytes", "round-trip p50"}, rows);
    std::cout << "r7net: demo passed for tcp, udp, ipx and netbios" << std::endl;
    return 0;
}

}  // namespace r7tool
