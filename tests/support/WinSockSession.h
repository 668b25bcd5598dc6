// Internal: Windows Sockets started for a test's lifetime (the layer refuses calls without it).
#pragma once

namespace r7test {

class WinSockSession {
public:
    WinSockSession();
    ~WinSockSession();
    WinSockSession(const WinSockSession&) = delete;
    WinSockSession& operator=(const WinSockSession&) = delete;
    bool Ok() const { return result_ == 0; }
    // What WSAStartup returned.
    int result() const { return result_; }

private:
    int result_;
};

namespace ws {
using r7test::WinSockSession;
}  // namespace ws

}  // namespace r7test
