// The shortest correct host of a server: echoes every frame until Enter is pressed.
#include <r7net/NetInitializer.h>
#include <r7net/ZELNetServer.h>
#include <r7net/ZELNetStatus.h>

#include <iostream>
#include <memory>
#include <new>

// Runs on the server's network threads: read one message, send it back.
class EchoDispatcher : public ZELNetDispatcher {
public:
    int Dispatch(ZELChannel* channel) override {
        char* frame = nullptr;
        unsigned int size = 0;
        if (channel->Read(&frame, 0, &size) != 0) return 1;  // peer gone: close it
        unsigned int written = 0;
        const int status = channel->Write(frame, size, &written);
        ::operator delete(frame);  // Read's buffers are the caller's
        return status == 0 ? 0 : 1;
    }
};

int main() {
    NetInitializer net;  // keeps the library's log channels up
    EchoDispatcher dispatcher;
    std::unique_ptr<ZELNetServer> server(
        ZELNetCreateServer(&dispatcher, ZEL_PROTOCOL_TCP, ZEL_DEFAULT_PORT, 2, nullptr));
    if (const int status = server->start()) {
        std::cerr << "start failed: " << ZELNetStatusText(status) << "\n";
        return 1;
    }
    std::cout << "echoing TCP on port " << ZEL_DEFAULT_PORT << "; press Enter to stop" << std::endl;
    std::cin.get();
    return server->stop() == 0 ? 0 : 1;
}
