// The shortest correct client: connects, sends one frame, prints the echo.
#include <r7net/NetInitializer.h>
#include <r7net/StrongPtr.h>
#include <r7net/ZELNetClient.h>
#include <r7net/ZELNetStatus.h>

#include <cstring>
#include <iostream>
#include <new>
#include <string>

int main(int argc, char** argv) {
    NetInitializer net;
    KorBase::StrongPtr<ZELNetClient> client(
        ZELNetCreateClient(u"127.0.0.1", ZEL_PROTOCOL_TCP, ZEL_DEFAULT_PORT));
    if (const int status = client->connectServer(false)) {
        std::cerr << "connect failed: " << ZELNetStatusText(status) << "\n";
        return 1;
    }
    // A frame begins with its own total length, 32-bit little-endian.
    const std::string text = argc > 1 ? argv[1] : "hello";
    std::string frame(4, '\0');
    const uint32_t length = static_cast<uint32_t>(text.size() + 4);
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>(length >> (8 * i));
    frame += text;

    unsigned int written = 0;
    char* reply = nullptr;
    unsigned int size = 0;
    if (client->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written) != 0 ||
        client->Read(&reply, 0, &size) != 0) {
        std::cerr << "no echo\n";
        return 1;
    }
    std::cout << std::string(reply + 4, size - 4) << "\n";
    ::operator delete(reply);
    client->disconnect();
    return 0;
}
