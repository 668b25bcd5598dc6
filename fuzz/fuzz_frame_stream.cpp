// Fuzz target: an arbitrary byte stream from a TCP peer, read frame by frame
// and message by message until the stream ends; nothing may crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "NetInitializer.h"
#include "StrongPtr.h"
#include "WinSock.h"
#include "ZELNetConnection.h"

namespace {

struct Pair {
    SOCKET library = INVALID_SOCKET;
    SOCKET peer = INVALID_SOCKET;
    sockaddr_in address{};
};

bool MakePair(Pair& pair) {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (ok) {
        pair.peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ok = pair.peer != INVALID_SOCKET && connect(pair.peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    if (ok) {
        length = sizeof pair.address;
        pair.library = accept(listener, reinterpret_cast<sockaddr*>(&pair.address), &length);
        ok = pair.library != INVALID_SOCKET;
    }
    closesocket(listener);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    static NetInitializer net;
    static WSADATA wsa;
    static const bool started = WSAStartup(0x0101, &wsa) == 0;
    if (!started) return 0;
    Pair pair;
    if (!MakePair(pair)) {
        if (pair.peer != INVALID_SOCKET) closesocket(pair.peer);
        return 0;
    }
    // The first byte picks the protocol (TCP closes on failure, IPX does not)
    // and the kind of read; the rest is the stream.
    const short protocol = (data[0] & 1) ? 1 : 2;
    const bool collections = (data[0] & 2) != 0;
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    KorBase::StrongPtr<ZELNetConnection> connection(
        new ZELNetConnection(pair.library, reinterpret_cast<const sockaddr*>(&pair.address), protocol));
    std::thread sender([&] {
        size_t sent = 0;
        while (sent < stream.size()) {
            int n = send(pair.peer, stream.data() + sent, static_cast<int>(stream.size() - sent), 0);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        closesocket(pair.peer);
    });
    for (int result = 0; result == 0;) {
        if (collections) {
            KorDataType::BinaryPtr binary;
            KorDataType::BinaryCollectionPtr collection;
            unsigned int kind = 0;
            result = connection->Read(binary, collection, kind);
        } else {
            char* buffer = nullptr;
            unsigned int read = 0;
            result = connection->Read(&buffer, 0, &read);
            if (result == 0) {
                const uint32_t declared = static_cast<uint8_t>(buffer[0]) | static_cast<uint8_t>(buffer[1]) << 8 |
                                          static_cast<uint8_t>(buffer[2]) << 16 |
                                          static_cast<uint32_t>(static_cast<uint8_t>(buffer[3])) << 24;
                if (declared != read) __builtin_trap();
                ::operator delete(buffer);
            }
        }
        // A connection left open after a failure would read on forever from
        // an out-of-step stream; IPX keeps it open, so stop on any failure.
    }
    connection->Close();
    sender.join();
    return 0;
}
