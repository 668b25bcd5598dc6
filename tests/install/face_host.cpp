// A host of the r7net face built against the installed library only, with
// strict warnings: every template of the face is instantiated here, so a
// form that warns or fails in the host's language level shows, and one
// round trip of each kind runs over loopback.
#include <r7net/R7Net.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Prints the reason and gives 1, so a check can leave its function with "return fail(...)" and
// main sees a nonzero result.
int fail(const char* what) {
    std::fprintf(stderr, "face host: %s\n", what);
    return 1;
}

// Handler of the stream servers; it answers in the form it was sent. The bytes 1, 2, 3 sent as a
// plain frame go back as one frame, while "a", "", "b" sent as a collection go back as three
// blocks.
void echo(r7net::Connection& peer) {
    std::error_code ec;
    std::vector<std::vector<std::byte>> blocks = peer.ReceiveCollection(ec);
    // A frame that is no collection ends in bad_message with its bytes in the first block, so this
    // case must be tested before the general error check. After other errors nothing is sent.
    if (ec == std::errc::bad_message)
        (void)peer.SendFrame(blocks.at(0));
    else if (!ec)
        (void)peer.SendCollection(blocks);
}

void echoDatagram(r7net::Connection& peer) {
    std::error_code ec;
    const std::vector<unsigned char> datagram = peer.ReceiveDatagram<std::vector<unsigned char>>(ec);
    if (!ec) (void)peer.SendDatagram(datagram);
}

int streams() {
    r7net::Server server = r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 2, echo);
    r7net::Client client = r7net::Client::Connect("127.0.0.1", server.Port(), {r7net::Protocol::Tcp, true});
    // The calls that return an error code give a true value on failure. The time limit turns a
    // lost answer into a failed check instead of a host that hangs.
    if (client.SetReceiveTimeout(std::chrono::seconds(20))) return fail("no receive time-out");
    const std::array<unsigned char, 3> bytes = {1, 2, 3};
    if (client.SendFrame(bytes) || client.ReceiveFrame<std::vector<char>>().size() != 3)
        return fail("no frame echo");
    // The empty middle block must survive the trip: a count of 2 would mean it was dropped.
    if (client.SendCollection({"a", "", "b"}) || client.ReceiveCollection<std::string>().size() != 3)
        return fail("no collection echo");
    const std::vector<std::string> texts = {"x", "y"};
    if (client.SendCollection(texts) || client.ReceiveCollection().size() != 2) return fail("no second echo");
    // Two records are expected because Start was given 2 above.
    if (server.Statistics().size() != 2) return fail("not two thread records");
    return server.Stop() ? fail("stop failed") : 0;
}

int datagrams() {
    std::error_code ec;
    r7net::Server server =
        r7net::Server::Start(r7net::Protocol::Udp, r7net::kAnyFreePort, 1, echoDatagram, ec);
    // The temporary string from message() lives until the whole return expression is done, so its
    // pointer is still valid while fail prints it.
    if (ec) return fail(ec.message().c_str());
    r7net::Client client =
        r7net::Client::Connect("127.0.0.1", server.Port(), {r7net::Protocol::Udp, true}, ec);
    if (ec || client.SetReceiveTimeout(std::chrono::seconds(20))) return fail("no UDP client");
    // The operands run from left to right: the receive happens only after a good send, and ec is
    // read last, once the receive has set it.
    if (client.SendDatagram(std::string("ping")) || client.ReceiveDatagram<std::string>(ec) != "ping" || ec)
        return fail("no datagram echo");
    return 0;
}

// Either code counts as a refusal, so the check holds both when the settings are rejected and when
// TLS is reported as unavailable.
bool tlsRefused(const std::error_code& ec) {
    return ec == r7net::ErrorCode(E_ZEL_TLS_BAD_SETTINGS) || ec == r7net::ErrorCode(E_ZEL_TLS_UNAVAILABLE);
}

int options() {
    ZELNetAccessSettings access;
    access.bind_address = "127.0.0.1";
    access.max_connections_per_peer = 4;
    ZELNetServerLimits limits;
    limits.message_deadline_ms = 20000;
    ZELNetServerThreadLimits threads;
    threads.max_threads = 2;
    // Trailing members left out of the braces, as a host writes them.
    r7net::Server server =
        r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, echo, {std::nullopt, access});
    std::error_code ec;
    r7net::Server limited = r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, echo,
                                                 {std::nullopt, std::nullopt, limits, threads}, ec);
    if (ec) return fail(ec.message().c_str());
    // Each server gets a client of its own, which is gone before the next turn. The loop goes over
    // pointers, so the servers themselves are not copied.
    for (const r7net::Server* each : {&server, &limited}) {
        r7net::Client client =
            r7net::Client::Connect("127.0.0.1", each->Port(), {r7net::Protocol::Tcp, true});
        if (client.SetReceiveTimeout(std::chrono::seconds(20)) || client.SendFrame("opt") ||
            client.ReceiveFrame<std::string>() != "opt")
            return fail("no echo from a server with options");
    }

    ZELNetTlsSettings missing;
    missing.certificate_file = "no-such-certificate.pem";
    missing.key_file = "no-such-key.pem";
    missing.ca_file = "no-such-authority.pem";
    r7net::ServerOptions tls;
    tls.tls = missing;
    r7net::Server refused = r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, echo, tls, ec);
    if (!tlsRefused(ec) || refused) return fail("a server's bad TLS file not refused");
    // The port belongs to a server that is still running, so a failure here can't be blamed on a
    // missing listener.
    r7net::Client unverified =
        r7net::Client::Connect("127.0.0.1", server.Port(), {r7net::Protocol::Tcp, true, missing}, ec);
    if (!tlsRefused(ec) || unverified) return fail("a client's bad TLS file not refused");
    try {
        (void)r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1, echo, tls);
        return fail("no exception for a bad TLS file");
    } catch (const std::system_error& failure) {
        // The form of Start without an error argument must throw the same refusal. Another code is
        // rethrown as it is and ends up in main's handler.
        if (!tlsRefused(failure.code())) throw;
    }
    return 0;
}

// The forms a host of a service uses: failures with their reason, the log
// sink, the peer, a close handler, handles and a client's explicit view.
int service() {
    r7net::SetLogSink([](r7net::LogLevel, std::string_view, std::string_view) {});
    // Both handlers capture these locals by reference. They are declared before the server, so
    // they are destroyed after it, on early returns too.
    std::vector<r7net::ConnectionHandle> handles;
    std::mutex mutex;
    int closes = 0;
    r7net::Failure failure;
    r7net::Server server =
        r7net::Server::Start(r7net::Protocol::Tcp, r7net::kAnyFreePort, 1,
                             r7net::WithCloseHandler(
                                 [&](r7net::Connection& peer) {
                                     std::error_code ec;
                                     const std::string text = peer.ReceiveFrame<std::string>(ec);
                                     if (ec || peer.Peer().endpoint.family != r7net::AddressFamily::Ipv4)
                                         return;
                                     std::lock_guard<std::mutex> lock(mutex);
                                     // The handle is stored before the answer goes out through it,
                                     // so once the client has its answer the list is not empty.
                                     // The "hi" that came as a frame returns as a collection of
                                     // one block.
                                     handles.emplace_back(peer);
                                     const std::vector<std::string> blocks = {text};
                                     (void)handles.back().SendCollection(blocks);
                                 },
                                 [&](r7net::Connection&, std::error_code) {
                                     std::lock_guard<std::mutex> lock(mutex);
                                     ++closes;
                                 }),
                             failure);
    if (failure) return fail(failure.Message().c_str());
    {
        // The client lives only in this block, so its connection has ended before the server is
        // stopped and the stored handle is tried again.
        r7net::Client client =
            r7net::Client::Connect("127.0.0.1", server.Port(), {r7net::Protocol::Tcp, true}, failure);
        if (failure || client.SetReceiveTimeout(std::chrono::seconds(20))) return fail("no client");
        // Seen from the client the peer is the server, so the view must show the server's port.
        const r7net::Connection view = client.View();
        if (client.SendFrame("hi") ||
            client.ReceiveCollection<std::string>() != std::vector<std::string>{"hi"} ||
            view.Peer().endpoint.port != server.Port())
            return fail("no answer through a handle");
    }
    // The port was picked at start, so it is noted before Stop; the connect that follows aims at a
    // port where this server no longer listens.
    const std::uint16_t closed = server.Port();
    if (server.Stop()) return fail("stop failed");
    (void)r7net::Client::Connect("127.0.0.1", closed, {r7net::Protocol::Tcp, true}, failure);
    // Restored before the last checks, so it is done whichever way they end.
    r7net::ResetLogSink();
    if (!(failure.code == std::errc::connection_refused) || failure.detail.empty())
        return fail("a refused connect is not connection_refused with a reason");
    std::lock_guard<std::mutex> lock(mutex);
    // The empty test comes first and guards the index. A send through the kept handle must report
    // the closed connection.
    if (handles.empty() || handles[0].SendFrame("late") != r7net::errc::E_ZEL_CONNECTION_CLOSED)
        return fail("a handle of an ended connection still sends");
    return 0;
}

}  // namespace

int main() {
    try {
        // The first part that fails ends the run, having printed its own reason. Errors thrown as
        // std::system_error by the forms without an error argument are reported below.
        if (streams() != 0 || datagrams() != 0 || options() != 0 || service() != 0) return 1;
    } catch (const std::system_error& failure) {
        return fail(failure.what());
    }
    std::puts("face host: ok");
    return 0;
}
