/*
 * Builds a loopback pair, then writes one end from a background thread while the caller reads the
 * other. The thread paces itself by asking the system how many bytes are still unread on the
 * library side. reader_done_ is how the reading thread ends that pacing early. Send may be called
 * once, on a connected peer, and Finish or the destructor must follow to join the thread.
 */
#include "StreamPeer.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>

#include "WinSockTesting.h"

namespace r7fuzz {

namespace {

// Chunked sends after which the rest goes out at once, and the time one
// input may spend waiting for the reader: together they bound an input's
// work whatever its chunk sizes.
constexpr size_t kMaxChunkedSends = 512;
constexpr auto kMaxWaiting = std::chrono::seconds(2);

sockaddr_in Loopback() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

StreamPeer::StreamPeer() {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return;
    sockaddr_in address = Loopback();
    int length = sizeof address;
    bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (ok) {
        peer_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ok = peer_ != INVALID_SOCKET &&
             connect(peer_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    if (ok) {
        length = sizeof library_peer_;
        library_ = accept(listener, reinterpret_cast<sockaddr*>(&library_peer_), &length);
    }
    closesocket(listener);
    // library_ stays invalid after any failed step, which connected() reports; the destructor
    // closes a peer_ opened by then.
    if (library_ == INVALID_SOCKET) return;
    // Without it a small chunk waits for the peer's delayed acknowledgement.
    const int on = 1;
    setsockopt(peer_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // Kept separately because TakeLibrarySide clears library_ while the sender still has to poll
    // this end.
    library_fd_ = WinSock::Testing::DescriptorOf(library_);
}

StreamPeer::~StreamPeer() {
    // Joining comes first: the sender closes peer_ and resets it, so the test below is free of a
    // race or a second close.
    Finish();
    if (peer_ != INVALID_SOCKET) closesocket(peer_);
    if (library_ != INVALID_SOCKET) closesocket(library_);
}

SOCKET StreamPeer::TakeLibrarySide() {
    const SOCKET s = library_;
    library_ = INVALID_SOCKET;
    return s;
}

void StreamPeer::Send(const std::string& stream, const std::vector<size_t>& chunks) {
    // Both arguments are captured by reference and must outlive the thread, that is, until Finish
    // returns.
    sender_ = std::thread([this, &stream, &chunks] { sendAll(stream, chunks); });
}

void StreamPeer::Finish() {
    // Set before the join, or a sender waiting for bytes nobody reads would hold it up until the
    // deadline.
    reader_done_ = true;
    if (sender_.joinable()) sender_.join();
}

void StreamPeer::sendAll(const std::string& stream, const std::vector<size_t>& chunks) {
    const auto deadline = std::chrono::steady_clock::now() + kMaxWaiting;
    bool chunked = !chunks.empty();
    size_t sent = 0;
    for (size_t sends = 0; sent < stream.size(); ++sends) {
        if (sends == kMaxChunkedSends) chunked = false;
        const size_t rest = stream.size() - sent;
        // Sizes 3 and 5 over a 10-byte stream give sends of 3, 5 and 2.
        const size_t run = chunked ? std::min(chunks[sends % chunks.size()], rest) : rest;
        if (!sendRun(stream.data() + sent, run)) break;
        sent += run;
        // Giving up on pacing does not end the input: the next round sends the whole rest at once,
        // or fails if the connection is gone.
        if (chunked && !waitUntilTaken(deadline)) chunked = false;
    }
    closesocket(peer_);
    peer_ = INVALID_SOCKET;
}

bool StreamPeer::sendRun(const char* data, size_t length) {
    while (length > 0) {
        // send may accept only part of the data, so the loop continues from where it stopped.
        const int n = send(peer_, data, static_cast<int>(length), 0);
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool StreamPeer::waitUntilTaken(std::chrono::steady_clock::time_point deadline) {
    for (int polls = 0; !reader_done_; ++polls) {
        int queued = 0;
        // Fails once the connection has closed its socket.
        if (::ioctl(library_fd_, FIONREAD, &queued) != 0) return false;
        // An empty queue means the reader has received the whole chunk, so the next one cannot
        // merge with it.
        if (queued == 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Yields at first to react quickly, then sleeps so that a slow reader does not cost a busy
        // core.
        if (polls < 100) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    return false;
}

}  // namespace r7fuzz
