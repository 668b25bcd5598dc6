// WSAStartup and WSACleanup: the per-process start-up count.
#include <cstring>
#include <mutex>

#include "CallGate.h"
#include "SocketTable.h"
#include "WinSockApi.h"
#include "WsaErrorTable.h"

namespace WinSock {

namespace {

constexpr uint16_t kVersion11 = 0x0101;
constexpr char kDescription[] = "R7Platform Windows Sockets 1.1 on POSIX sockets";
constexpr char kSystemStatus[] = "Running";

// Start-ups and clean-ups run one at a time, so that the last clean-up's
// closing of the sockets never overlaps a new start-up.
std::mutex startup_lock;

// The version word keeps the major number in the low byte.
bool IsBelow11(uint16_t version) {
    const unsigned major = version & 0xFFu;
    const unsigned minor = version >> 8;
    return major < 1 || (major == 1 && minor < 1);
}

void Describe(WSADATA* data) {
    std::memset(data, 0, sizeof *data);
    data->wVersion = kVersion11;
    data->wHighVersion = kVersion11;
    std::strncpy(data->szDescription, kDescription, WSADESCRIPTION_LEN);
    std::strncpy(data->szSystemStatus, kSystemStatus, WSASYS_STATUS_LEN);
    data->iMaxSockets = 32767;
    data->iMaxUdpDg = 65467;
    data->lpVendorInfo = nullptr;
}

}  // namespace

int WSAStartup(uint16_t version, WSADATA* data) {
    const int injected = Detail::CountAndInject(Testing::Call::Startup);
    if (injected != 0) {
        WSASetLastError(injected);
        return injected;
    }
    if (data == nullptr) {
        WSASetLastError(WSAEFAULT);
        return WSAEFAULT;
    }
    Describe(data);
    // A caller asking for more than 1.1 gets 1.1, as Windows negotiates.
    if (IsBelow11(version)) {
        WSASetLastError(WSAVERNOTSUPPORTED);
        return WSAVERNOTSUPPORTED;
    }
    std::lock_guard<std::mutex> guard(startup_lock);
    Detail::AddStartup();
    return 0;
}

int WSACleanup() {
    std::lock_guard<std::mutex> guard(startup_lock);
    const int left = Detail::RemoveStartup();
    if (left < 0) return Detail::Fail(WSANOTINITIALISED);
    if (left > 0) return 0;
    // As on Windows, the last clean-up closes the sockets still open.
    Detail::SocketTable& table = Detail::SocketTable::Instance();
    table.ForEachOpen([&table](SOCKET handle) { table.Close(handle); });
    return 0;
}

}  // namespace WinSock
