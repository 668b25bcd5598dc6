// Internal: the NetBIOS name under which a server of a given port is found.
#pragma once

// "ZEL JOV SERVER", one space, and the port's low byte as the 16th byte. The
// server registers it and the client connects to it, so only 256 ports are
// distinct.
void BuildNetBiosServerName(int iPort, char oName[16]);
