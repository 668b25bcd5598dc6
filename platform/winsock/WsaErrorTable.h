// Internal: the one translation of Linux errno values into Windows Sockets error numbers.
#pragma once

namespace WinSock {
namespace Detail {

// The Windows error for errno; values without a counterpart become WSAEINVAL.
int WsaErrorFromErrno(int linux_errno);

// Sets the thread's last error and returns SOCKET_ERROR, for one-line failure paths.
int Fail(int wsa_error);
// Fail with the translation of the current errno.
int FailFromErrno();

}  // namespace Detail
}  // namespace WinSock
