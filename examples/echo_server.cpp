// The shortest correct host of a server: echoes every frame until Enter is pressed.
#include <r7net/R7Net.h>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    // No port given: any free one, printed for the client.
    const unsigned long port = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : r7net::kAnyFreePort;
    if (port > 65535) {
        std::cerr << "usage: echo_server [PORT]\n";
        return 2;
    }
    r7net::Failure failure;
    // Runs on the server's network threads, several at once.
    r7net::Server server = r7net::Server::Start(
        r7net::Protocol::Tcp, static_cast<std::uint16_t>(port), 2,
        [](r7net::Connection& peer) {
            std::error_code error;
            const std::vector<std::byte> payload = peer.ReceiveFrame(error);
            // A failure here or in the reply has the server close the connection.
            if (!error) (void)peer.SendFrame(payload);
        },
        failure);
    if (failure) {
        // The code and the reason: "E_ZEL_PORT_IN_USE: bind() failed with WSAEADDRINUSE ...".
        std::cerr << "start failed: " << failure.Message() << "\n";
        return 1;
    }
    std::cout << "echoing TCP on port " << server.Port() << "; press Enter to stop" << std::endl;
    std::cin.get();
    const std::error_code ec = server.Stop();
    if (ec) std::cerr << "stop: " << ec.message() << "\n";
    return ec ? 1 : 0;
}
