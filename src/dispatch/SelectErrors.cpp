/*
 * Sorts a failed select's error code: the five listed mean select again, and any other counts as
 * lasting.
 */
#include "SelectErrors.h"

#include "WinSock.h"

bool IsTransientSelectError(int iError) {
    switch (iError) {
        case WinSock::WSAEWOULDBLOCK:
        case WinSock::WSAENOBUFS:
        case WinSock::WSAETIMEDOUT:
        case WinSock::WSAEDISCON:
        case WinSock::WSATRY_AGAIN:
            return true;
        default:
            return false;
    }
}
