// Test support: whether a thread of the test's own waits in the kernel.
#pragma once

#include <sys/types.h>

namespace r7test {

// The calling thread's id, as the kernel names it.
pid_t CurrentThreadId();

// The thread of this process waits in the kernel (state S of its stat):
// once it has begun a blocking call, the call waits on its peer.
bool SleepsInTheKernel(pid_t iThread);

}  // namespace r7test
