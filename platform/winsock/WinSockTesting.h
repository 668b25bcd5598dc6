// Internal: seams of the sockets layer for tests (call counts, injected failures).
#pragma once

#include "R7PlatformExport.h"
#include "WinSockTypes.h"

namespace WinSock {
namespace Testing {

enum class Call {
    Startup,
    Socket,
    Bind,
    Listen,
    Accept,
    Connect,
    Send,
    Recv,
    SendTo,
    RecvFrom,
    SetSockOpt,
    Select,
    Count_
};

// Calls of each kind made in this process, failed ones included.
R7PLATFORM_API long CallCount(Call call);

// The calls of that kind after the next `skip` ones fail, `times` of them,
// with wsa_error (WSAGetLastError) before reaching the system. WSAStartup
// then returns the error. Costs one relaxed load per call while unarmed.
R7PLATFORM_API void InjectFailure(Call call, int wsa_error, int skip = 0, int times = 1);
// Disarms every injection; true when one of them had failures left that no
// call took (the test expected a failure that never happened).
R7PLATFORM_API bool ClearInjectedFailures();

// Open handles of the layer (tests check that nothing leaks).
R7PLATFORM_API long OpenSocketCount();

// The Linux descriptor behind an open handle, or -1 (benchmarks compare the
// layer with direct calls on the same descriptors).
R7PLATFORM_API int DescriptorOf(SOCKET s);

// The Windows error number that the layer reports for a Linux errno value.
R7PLATFORM_API int WsaErrorFromErrno(int linux_errno);

}  // namespace Testing

// The emulated IPX address of this host: 4 network and 6 node bytes.
// Default from R7NET_IPX_ADDRESS (20 hex digits), else 00000001 / 000000000001.
R7PLATFORM_API void SetLocalIpxAddress(const char netnum[4], const char nodenum[6]);
R7PLATFORM_API void GetLocalIpxAddress(char netnum[4], char nodenum[6]);

}  // namespace WinSock
