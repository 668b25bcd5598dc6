// Internal: the receive and send time-outs the registry gives server connections.
#pragma once

#include "ZELNetConnection.h"

// Read anew for each accepted connection, so that a change applies to the
// connections accepted afterwards, and applied as SetTimeOut does (each
// receive and each send may wait that long on the peer). A missing key or
// value, a value of 0 or one that cannot be read leaves that direction
// without a time-out, as a connection has by default.
void ApplyRegistryTimeOuts(ZELNetConnection& ioConnection);
