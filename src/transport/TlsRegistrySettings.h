// Internal: the TLS settings an operator gives in the registry store, for servers and for clients.
#pragma once

#include "ZELNetTls.h"

// 0 with *oWanted telling whether the key asks for TLS (a missing store or
// key is the usual case and asks for nothing), and *oSettings filled when it
// does; E_ZEL_TLS_BAD_SETTINGS, with one Error record, for a TLS value of
// the wrong type, since serving or connecting in the clear instead of what
// the operator asked for is never the safe guess.
int ReadServerTlsSettings(bool* oWanted, ZELNetTlsSettings* oSettings);
int ReadClientTlsSettings(bool* oWanted, ZELNetTlsSettings* oSettings);
