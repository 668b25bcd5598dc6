// Public: why the last connect or start of a client or server failed, in words.
#pragma once

#include <string>

#include "R7NetExport.h"
#include "ZELNetClient.h"
#include "ZELNetServer.h"

// The status of a failed call says what failed; this text says why, as the
// library knew it then: the texts of the Error records the call wrote (kept
// even while the Error level is off), and the system's error where no
// record names it ("connect() failed with WSAECONNREFUSED (10061); Every
// connect attempt failed", OpenSSL's reason for a failed handshake, the
// settings file and line of a bad value), joined by "; " in the order
// written. The calls that set it: connectServer and ZELNetClientUseTls of a
// client, start and ZELNetServerUseTls of a server; each replaces the text
// of the one before, and one that succeeds leaves it empty. Safe from any
// thread while the object lives. 0; E_POINTER for a null object, E_FAIL for
// one the library did not make (oText is then emptied).
R7NET_API int ZELNetGetClientLastFailure(ZELNetClient* iClient, std::string& oText);
R7NET_API int ZELNetGetServerLastFailure(ZELNetServer* iServer, std::string& oText);
