// Public: a TCP server that serves a listening socket the host was given, as a service manager passes one.
#pragma once

#include "R7NetExport.h"
#include "ZELNetServer.h"

// From the next start on, the TCP server serves iDescriptor, a system
// descriptor of an IPv4 or IPv6 TCP socket that is bound and listening
// already (a socket a service manager opened and passed on, say), instead
// of opening an endpoint of its own; the port it was made with and a
// BindAddress are then not used. Each start serves a duplicate of the
// descriptor, which stop closes: iDescriptor stays open and the host's, so
// that clients keep connecting while the server is stopped and are served
// at the next start. -1 goes back to the server's own endpoint. Call it
// between ZELNetCreateServer and start.
// 0; E_POINTER for a null server or one the library did not make; E_FAIL
// for a server of another protocol than TCP, one already started, or a
// descriptor that is no listening TCP socket (with an Error record saying
// which).
R7NET_API int ZELNetSetServerListeningSocket(ZELNetServer* iServer, int iDescriptor);
