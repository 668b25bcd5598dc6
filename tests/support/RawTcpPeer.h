// Internal: a plain TCP peer of a server on loopback, on the sockets layer,
// for what the library's client cannot do (send any bytes, stall, reset).
#pragma once

#include <string>

#include "WinSock.h"

namespace r7test {

class RawTcpPeer {
public:
    // Connects to 127.0.0.1:port; receives wait at most 20 s.
    explicit RawTcpPeer(int port);
    ~RawTcpPeer();
    RawTcpPeer(const RawTcpPeer&) = delete;
    RawTcpPeer& operator=(const RawTcpPeer&) = delete;

    bool Ok() const { return socket_ != INVALID_SOCKET; }
    bool Send(const std::string& bytes);
    std::string Receive(size_t n);
    // So that a send into a full window fails instead of waiting for ever.
    void SetSendTimeout(int ms);
    // Ends the connection with a reset instead of an orderly close.
    void Reset();
    void Close();
    // The very next receive sees the server's end: no byte came before it.
    bool NextReceiveSeesEnd();
    // True once the server has closed its side (end of stream or reset);
    // answers still on the way are read and dropped first.
    bool SeesServerClose();

private:
    SOCKET socket_;
};

}  // namespace r7test
