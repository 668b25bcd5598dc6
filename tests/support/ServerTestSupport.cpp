/*
 * Echoes each message a server dispatches, and sets up the servers, clients and registry settings
 * the tests run it with. EchoDispatcher reads a message, notes its payload, and writes the same
 * bytes back unless the payload is a command. Its counters are atomics, while the payload list and
 * the release flag share mutex_. StartServer takes ports from PickPort until one binds, and
 * ConnectClient reaches such a server under the name ServerName gives for the protocol.
 */
#include "ServerTestSupport.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "BinaryCollection.h"
#include "DateTime.h"
#include "FreePort.h"
#include "ZELNetStatus.h"

namespace r7test {

namespace {

// Bounds the loop in StartServer; a round in which PickPort returns 0 uses up an attempt too.
constexpr int kPortAttempts = 40;

// Drops the frame's four leading bytes. A frame of 8 bytes ending in "fail" yields "fail"; one
// under 4 bytes yields an empty string, as the unsigned size - 4 would wrap around.
std::string PayloadOfFrame(const char* data, unsigned int size) {
    return size >= 4 ? std::string(data + 4, size - 4) : std::string();
}

// The process id is mixed into the seed so that test programs started at the same moment do not
// draw the same ports.
std::mt19937& Random() {
    static std::mt19937 generator(static_cast<unsigned int>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ (static_cast<long>(getpid()) << 16)));
    return generator;
}

}  // namespace

std::u16string ServerName(int protocol) {
    if (ZELCanonicalProtocol(protocol) != ZEL_PROTOCOL_IPX_SPX) return u"127.0.0.1";
    char netnum[4];
    char nodenum[6];
    WinSock::GetLocalIpxAddress(netnum, nodenum);
    static const char digits[] = "0123456789ABCDEF";
    std::u16string text;
    auto append = [&](const char* bytes, int n) {
        for (int i = 0; i < n; ++i) {
            // Without the unsigned cast a byte of 0x80 or more could turn negative and index
            // before the table. 0xA7 becomes 'A' then '7', so 4 + 6 bytes give 20 digits.
            const unsigned char b = static_cast<unsigned char>(bytes[i]);
            text.push_back(static_cast<char16_t>(digits[b >> 4]));
            text.push_back(static_cast<char16_t>(digits[b & 15]));
        }
    };
    append(netnum, 4);
    append(nodenum, 6);
    return text;
}

// ---- EchoDispatcher --------------------------------------------------------

int EchoDispatcher::Dispatch(ZELChannel* iChannel) {
    // Counted before the read, so Dispatches() includes dispatches whose read then fails, while
    // Payloads() does not.
    dispatches_.fetch_add(1);
    last_protocol_ = iChannel->GetProtocol();
    return answer(*iChannel, ZELIsDatagramProtocol(last_protocol_));
}

int EchoDispatcher::answer(ZELChannel& channel, bool datagram) {
    std::string payload;
    KorDataType::BinaryPtr first;
    KorDataType::BinaryCollectionPtr rest;
    unsigned int kind = 1;
    if (datagram) {
        char* buffer = nullptr;
        unsigned int size = 0;
        const int status = channel.ReadNoHeader(&buffer, &size);
        if (status != 0) return status;
        // The bytes are copied out first because the buffer is released on the next line.
        payload.assign(buffer, size);
        ::operator delete(buffer);
    } else {
        const int status = channel.Read(first, rest, kind);
        if (status != 0) return status;
        // A collection (kind 2) leaves the payload empty: it is noted as an empty string and can
        // match no command.
        if (kind == 1 && first) payload = PayloadOfFrame(first->GetData(), first->GetSize());
    }
    // Noted before any answer leaves, so a client that holds its echo will find the payload in
    // Payloads().
    note(payload);
    if (payload == kCloseQuietly) {
        channel.Close();
        return 0;
    }
    if (payload == kHold) holdUntilReleased();

    unsigned int written = 0;
    int status;
    // A frame goes back with its four leading bytes still in place, since first holds it as read;
    // only the noted payload was stripped.
    if (datagram)
        status = channel.WriteNoHeader(payload.data(), static_cast<unsigned int>(payload.size()), &written);
    else if (kind == 2)
        status = channel.Write(first.get(), rest.get());
    else
        status = channel.Write(first->GetData(), first->GetSize(), &written);
    if (status != 0) return status;
    // The failure is reported after the echo was written, so the client gets its answer even
    // though the dispatch returns 1.
    return payload == kAnswerThenFail ? 1 : 0;
}

void EchoDispatcher::note(const std::string& payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    payloads_.push_back(payload);
}

// Waiting gives up the mutex, so Release, Payloads and other dispatches can go on meanwhile. A
// Release that comes before the hold is remembered in released_ and lets it pass at once.
void EchoDispatcher::holdUntilReleased() {
    std::unique_lock<std::mutex> lock(mutex_);
    holding_ = true;
    // Generous, and never forever: a test that forgets Release still ends.
    released_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
    // Consumes the release, so that the next hold waits for one of its own.
    released_ = false;
    holding_ = false;
}

void EchoDispatcher::Release() {
    // Setting the flag under the mutex keeps the wake-up from falling between the waiter's check
    // and its sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
}

std::vector<std::string> EchoDispatcher::Payloads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return payloads_;
}

// ---- servers and clients ----------------------------------------------------

int PickPort(int protocol) {
    // No branch reserves the port it returns; another socket may take it before the server binds,
    // which is why StartServer retries.
    switch (ZELCanonicalProtocol(protocol)) {
        case ZEL_PROTOCOL_IPX_SPX:
            return std::uniform_int_distribution<int>(0x4000, 0xFFFF)(Random());
        case ZEL_PROTOCOL_NETBIOS:
            // Only the low byte reaches the NetBIOS name; 0 would mean the default port.
            return std::uniform_int_distribution<int>(1, 0xFF)(Random());
        default:
            return r7common::FindFreePort(ZELIsDatagramProtocol(protocol));
    }
}

ZELNetServerLimits DispatchOnReadable() {
    ZELNetServerLimits limits;
    limits.dispatch_on_readable = true;
    return limits;
}

ServerHandle StartServer(ZELNetDispatcher& dispatcher, int protocol, int threads, int& oPort, int* oStatus,
                         const ZELNetTlsSettings* iTls, const ZELNetServerLimits* limits,
                         uint32_t message_min_rate) {
    // This is also what the caller gets when no port was found, or when a limits or rate call
    // refuses on the first attempt: the status of those calls is not passed on.
    int status = E_FAIL;
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        oPort = PickPort(protocol);
        if (oPort == 0) continue;
        // Each attempt builds a new server, so limits, rate and TLS are applied again every time,
        // before start(). A server that failed is destroyed at the end of its round.
        ServerHandle server(ZELNetCreateServer(&dispatcher, protocol, oPort, threads, nullptr));
        if (limits != nullptr && ZELNetSetServerLimits(server.get(), *limits) != 0) break;
        if (message_min_rate != 0 && ZELNetSetServerMessageMinRate(server.get(), message_min_rate) != 0)
            break;
        status = iTls != nullptr ? ZELNetServerUseTls(server.get(), *iTls) : 0;
        if (status == 0) status = server->start();
        if (status == 0) {
            if (oStatus != nullptr) *oStatus = 0;
            return server;
        }
        // Only a port clash is worth another port; other errors end the loop and go to the caller.
        if (status != E_ZEL_PORT_IN_USE && status != E_ZEL_BIND_FAILED) break;
    }
    if (oStatus != nullptr) *oStatus = status;
    return nullptr;
}

ClientHandle ConnectClient(int protocol, int port) {
    ClientHandle client(ZELNetCreateClient(ServerName(protocol).c_str(), protocol, port));
    if (!client || client->connectServer(false) != 0) return ClientHandle();
    return client;
}

std::vector<ThreadRecord> ThreadRecords(ZELNetServer& server) {
    int count = 0;
    ZELNetThreadInfo* infos = nullptr;
    server.GetThreadInfos(count, infos);
    std::vector<ThreadRecord> records;
    for (int i = 0; i < count; ++i) {
        ThreadRecord r{};
        infos[i].GetNetThreadInfo(r.state, r.connections, r.index, r.socket, r.total);
        records.push_back(r);
    }
    // The block goes back to the library only after every record has been copied, so the result
    // does not depend on it.
    ZELNetFreeThreadInfos(infos);
    return records;
}

int ServedConnections(ZELNetServer& server) {
    int total = 0;
    for (const ThreadRecord& r : ThreadRecords(server)) total += r.connections;
    return total;
}

// ---- settings ---------------------------------------------------------------

namespace {

std::string ServerSettingsBody(const std::vector<std::pair<std::string, unsigned int>>& values) {
    std::string body = kServerKeyLine;
    for (const auto& value : values) {
        char text[16];
        // Eight hexadecimal digits, zero padded: 15 is written as dword:0000000f.
        std::snprintf(text, sizeof text, "%08x", value.second);
        body += "\"" + value.first + "\"=dword:" + text + "\n";
    }
    return body;
}

}  // namespace

ServerSettingsFile::ServerSettingsFile(const std::vector<std::pair<std::string, unsigned int>>& values)
    : file_(ServerSettingsBody(values)) {}

// The body runs before file_ is destroyed, so the clock is cleared while the setting is still in
// force.
IdleTimeoutSetting::~IdleTimeoutSetting() { KorDataType::TestClock::Clear(); }

}  // namespace r7test
