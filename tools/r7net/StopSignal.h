// The r7net tool: SIGINT and SIGTERM as a condition to wait for.
#pragma once

namespace r7tool {

// Blocks both signals in the calling thread, and so in every thread it
// starts afterwards; call before the server starts its threads.
void BlockStopSignals();
// Waits up to timeout_ms for a blocked stop signal; true when one came.
bool WaitForStopSignal(int timeout_ms);

}  // namespace r7tool
