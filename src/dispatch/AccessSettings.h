// Internal: a server's access settings as they apply: the host's, and the registry store's for the rest.
#pragma once

#include <string>

#include "ZELNetAccess.h"

// Fields the host set stay; the others are read from the store now. A
// missing store, key or value leaves a field unset (the server then
// behaves as without it). A value of the wrong type is not passed over, as
// that would open what it was meant to close: false, with the store's
// description of it in oProblem.
bool ResolveAccessSettings(const ZELNetAccessSettings& iHostGiven, ZELNetAccessSettings& oSettings,
                           std::string& oProblem);
