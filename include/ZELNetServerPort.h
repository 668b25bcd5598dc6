// Public: a server on any free port, and the port its endpoint got.
#pragma once

#include "R7NetExport.h"
#include "ZELNetServer.h"

// Makes every later start of the server bind a port nobody uses instead of
// the port it was made with (a port of 0 given to ZELNetCreateServer still
// means 34952): for TCP and UDP the one the system chooses, for IPX the
// first free socket number from 0x4000, for NetBIOS the first free last
// name byte from 1. A start that finds none fails with E_ZEL_PORT_IN_USE.
// getPort and ZELNetGetServerBoundPort then report the port bound. Call it
// between ZELNetCreateServer and start. 0; E_POINTER for a null server;
// E_FAIL for a server the library did not make, or one running.
R7NET_API int ZELNetSetServerAnyFreePort(ZELNetServer* iServer);

// The port (host byte order) the endpoint of the server's last successful
// start was bound to; 0 before one. 0; E_POINTER; E_FAIL as above.
R7NET_API int ZELNetGetServerBoundPort(ZELNetServer* iServer, int& oPort);
