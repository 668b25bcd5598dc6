// Internal: disposes of a pool and its tasks once threads that outlived their server have ended.
#pragma once

#include <memory>
#include <vector>

#include "NetworkTask.h"
#include "ZELBasicThreadPool.h"

// Takes ownership of iPool, whose threads were all released, and of iTasks
// (the tasks it runs, which no longer touch their server). A thread of its
// own waits for the pool's threads however long they take and then deletes
// the pool and the tasks, so the caller never blocks on a thread that the
// host's code holds. Should no thread be had, both are left allocated: a
// leak is better than a wait without limit or memory freed under a thread.
void ReapWhenThreadsEnd(ZELBasicThreadPool* iPool, std::vector<std::unique_ptr<NetworkTask>> iTasks);
