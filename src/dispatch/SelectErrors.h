// Internal: how a network loop sorts the errors of a failed select.
#pragma once

// The errors after which a loop simply selects again; any other one makes
// it drop or close the connections in the failed set.
bool IsTransientSelectError(int iError);
