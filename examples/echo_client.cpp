// The shortest correct client: connects, sends one frame, prints the echo.
#include <r7net/R7Net.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
    // strtoul gives 0 for text that does not start with a number, so a missing, non-numeric or
    // zero port all reach the usage message.
    const unsigned long port = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
    if (port == 0 || port > 65535) {
        std::cerr << "usage: echo_client PORT [TEXT]\n";
        return 2;
    }
    try {
        r7net::Client client = r7net::Client::Connect("127.0.0.1", static_cast<std::uint16_t>(port));
        // The returned error code becomes an exception, so the handler below prints it and the
        // exit code is 1, apart from the 2 for bad usage.
        if (const std::error_code ec = client.SendFrame(argc > 2 ? argv[2] : "hello"))
            throw std::system_error(ec);
        std::cout << client.ReceiveFrame<std::string>() << "\n";
    } catch (const std::exception& failure) {
        std::cerr << "echo_client: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
