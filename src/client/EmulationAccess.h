// Internal: whether a client's emulated IPX/SPX or NetBIOS socket may meet a server of another local user.
#pragma once

// EmulationAllUsers under the server's settings key, read now: a client
// then talks to a server whatever user it runs as. Missing, unreadable or
// 0: only to a server of the client's own user.
bool EmulationOpenToAllUsers();
