// Internal: the lock that guards every thread-record registration.
#pragma once

#include <mutex>

// One lock for all pools: a record being destroyed must find out which
// thread it is registered with before it knows that thread's pool, so the
// lock cannot belong to a pool. Taken after a pool's own lock, never before.
std::mutex& ThreadInfoRegistrationLock();
