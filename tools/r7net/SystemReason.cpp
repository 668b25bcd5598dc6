#include "SystemReason.h"

#include <cerrno>
#include <cstring>

namespace r7tool {

namespace {

// The errors a socket call reports about the network or the host's
// resources. Anything else errno holds after a library call may come from
// a step that did not fail, and would mislead.
bool isNetworkError(int error) {
    switch (error) {
        case ECONNREFUSED:
        case ECONNRESET:
        case ECONNABORTED:
        case ETIMEDOUT:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENETDOWN:
        case EADDRINUSE:
        case EADDRNOTAVAIL:
        case EAFNOSUPPORT:
        case EACCES:
        case EPERM:
        case EPIPE:
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return true;
        default:
            return false;
    }
}

}  // namespace

SystemReason::SystemReason() { errno = 0; }

std::string SystemReason::Suffix() const {
    const int error = errno;
    if (!isNetworkError(error)) return std::string();
    return std::string(": ") + std::strerror(error);
}

}  // namespace r7tool
