// A host of the r7net face built against the installed library only, with
// strict warnings: every template of the face is instantiated here, so a
// form that warns or fails in the host's language level shows, and one
// round trip of each kind runs over loopback.
#include <r7net/R7Net.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "face host: %s\n", what);
    return 1;
}

void echo(r7net::Connection& peer) {
    std::error_code ec;
    std::vector<std::vector<std::byte>> blocks = peer.ReceiveCollection(ec);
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
    if (client.SetReceiveTimeout(std::chrono::seconds(20))) return fail("no receive time-out");
    const std::array<unsigned char, 3> bytes = {1, 2, 3};
    if (client.SendFrame(bytes) || client.ReceiveFrame<std::vector<char>>().size() != 3)
        return fail("no frame echo");
    if (client.SendCollection({"a", "", "b"}) || client.ReceiveCollection<std::string>().size() != 3)
        return fail("no collection echo");
    const std::vector<std::string> texts = {"x", "y"};
    if (client.SendCollection(texts) || client.ReceiveCollection().size() != 2) return fail("no second echo");
    if (server.Statistics().size() != 2) return fail("not two thread records");
    return server.Stop() ? fail("stop failed") : 0;
}

int datagrams() {
    std::error_code ec;
    r7net::Server server =
        r7net::Server::Start(r7net::Protocol::Udp, r7net::kAnyFreePort, 1, echoDatagram, ec);
    if (ec) return fail(ec.message().c_str());
    r7net::Client client =
        r7net::Client::Connect("127.0.0.1", server.Port(), {r7net::Protocol::Udp, true}, ec);
    if (ec || client.SetReceiveTimeout(std::chrono::seconds(20))) return fail("no UDP client");
    if (client.SendDatagram(std::string("ping")) || client.ReceiveDatagram<std::string>(ec) != "ping" || ec)
        return fail("no datagram echo");
    return 0;
}

}  // namespace

int main() {
    try {
        if (streams() != 0 || datagrams() != 0) return 1;
    } catch (const std::system_error& failure) {
        return fail(failure.what());
    }
    std::puts("face host: ok");
    return 0;
}
