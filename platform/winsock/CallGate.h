// Internal: the entry check of every call (start-up state, call counts, injected failures).
#pragma once

#include "WinSockTesting.h"

namespace WinSock {
namespace Detail {

// Counts the call, then fails it (last error set, false returned) when
// Windows Sockets is not started or a failure is injected for it.
bool EnterCall(Testing::Call call);
// For the calls without a counter: fails with WSANOTINITIALISED while not started.
bool CheckStarted();
// Counts the call and consumes an injected failure; 0 or the injected error.
int CountAndInject(Testing::Call call);

// The start-up count, for WSAStartup and WSACleanup.
bool IsStarted();
int AddStartup();
int RemoveStartup();

}  // namespace Detail
}  // namespace WinSock
