// Internal: a TCP peer over loopback that feeds one connection a byte stream.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "WinSock.h"

namespace r7fuzz {

// Connects two sockets through the sockets layer: the library side goes
// into a connection, the peer side is driven by a thread of this object.
// With chunk sizes, each send waits until the library side has taken the
// bytes before the next goes out, so every receive ends where a chunk ends
// and the reads split at the points the fuzzer chose. The peer closes its
// side after the last byte, so a reader waiting for more sees the end.
class StreamPeer {
public:
    StreamPeer();
    ~StreamPeer();
    StreamPeer(const StreamPeer&) = delete;
    StreamPeer& operator=(const StreamPeer&) = delete;

    // False when the machine refused a socket: the input is skipped.
    bool connected() const { return library_ != INVALID_SOCKET; }
    // The library side, for a connection to own from now on.
    SOCKET TakeLibrarySide();
    const sockaddr* libraryPeerAddress() const { return reinterpret_cast<const sockaddr*>(&library_peer_); }

    // Starts the thread that sends `stream`, chunks.size() > 0 meaning
    // chunked as described above.
    void Send(const std::string& stream, const std::vector<size_t>& chunks);
    // The reader has stopped: the sender stops waiting and is joined.
    void Finish();

private:
    void sendAll(const std::string& stream, const std::vector<size_t>& chunks);
    bool sendRun(const char* data, size_t length);
    // False once waiting is pointless: the reader stopped, the library side
    // closed, or the input's time is up.
    bool waitUntilTaken(std::chrono::steady_clock::time_point deadline);

    SOCKET library_ = INVALID_SOCKET;
    SOCKET peer_ = INVALID_SOCKET;
    sockaddr_in library_peer_{};
    int library_fd_ = -1;
    std::atomic<bool> reader_done_{false};
    std::thread sender_;
};

}  // namespace r7fuzz
