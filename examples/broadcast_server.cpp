// A chat room: every frame a member sends goes to every member, from any thread.
#include <r7net/R7Net.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

// Runs a chat server until Enter is pressed or input ends. A peer joins the member list with its
// first successfully read frame, not on connecting, and the close handler takes it out. Both
// handlers share that list under one mutex.
int main(int argc, char** argv) {
    const unsigned long port = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : r7net::kAnyFreePort;
    // Checked before the narrowing cast to 16 bits, which would turn 70000 into port 4464.
    if (port > 65535) {
        std::cerr << "usage: broadcast_server [PORT]\n";
        return 2;
    }
    std::mutex mutex;
    std::vector<r7net::ConnectionHandle> members;
    // Handles may be kept and written to from any thread; a member gone makes its sends fail.
    const auto on_message = [&](r7net::Connection& peer) {
        std::error_code ec;
        const std::string text = peer.ReceiveFrame<std::string>(ec);
        if (ec) return;
        const r7net::ConnectionHandle sender(peer);
        std::lock_guard<std::mutex> lock(mutex);
        // Added before the loop, so a sender gets its own first line back; the search keeps a peer
        // from being listed, and sent each line, once per frame it sent.
        if (std::find(members.begin(), members.end(), sender) == members.end()) members.push_back(sender);
        for (const r7net::ConnectionHandle& member : members)
            (void)member.SendFrame(peer.Peer().endpoint.ToString() + ": " + text);
    };
    const auto on_close = [&](r7net::Connection& peer, std::error_code) {
        const r7net::ConnectionHandle gone(peer);
        std::lock_guard<std::mutex> lock(mutex);
        members.erase(std::remove(members.begin(), members.end(), gone), members.end());
    };
    r7net::Failure failure;
    // The handlers refer to mutex and members, which are declared earlier and so are destroyed
    // after the server.
    r7net::Server server = r7net::Server::Start(r7net::Protocol::Tcp, static_cast<std::uint16_t>(port), 2,
                                                r7net::WithCloseHandler(on_message, on_close), failure);
    if (failure) {
        std::cerr << "start failed: " << failure.Message() << "\n";
        return 1;
    }
    std::cout << "broadcasting on TCP port " << server.Port() << "; press Enter to stop" << std::endl;
    std::cin.get();
    const std::error_code ec = server.Stop();
    std::lock_guard<std::mutex> lock(mutex);
    members.clear();
    return ec ? 1 : 0;
}
