// The r7net tool: the signals serve answers, as conditions to wait for.
#pragma once

namespace r7tool {

enum class ServeSignal {
    None,        // the wait timed out
    Stop,        // SIGINT or SIGTERM: stop with the summary
    Statistics,  // SIGUSR1: print each thread's statistics
    Hangup,      // SIGHUP: nothing to reload; say so and go on
};

// Blocks the four signals in the calling thread, and so in every thread it
// starts afterwards; call before the server starts its threads.
void BlockServeSignals();
// Waits up to timeout_ms for one of the blocked signals.
ServeSignal WaitForServeSignal(int timeout_ms);

}  // namespace r7tool
