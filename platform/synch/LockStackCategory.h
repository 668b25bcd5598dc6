// Public: lock-stack categories, which fix the order in which locks may nest.
#pragma once

namespace KorSynch {

// A lock of a category may be taken only while every other lock the thread
// holds comes earlier in this order:
//   334 a host thread's turn at reading a connection, then 333 server
//   reactor list, then 332 reactor connection list, then one of 330
//   connection write / 331 connection read (never both, never two).
// Two distinct locks of one of these categories are never held at once
// either: two threads taking them in opposite order would deadlock.
// -3 is a leaf: it may be taken under any lock, and nothing but itself (or an
// unchecked category) may be taken while it is held. Any other value is not
// checked. Re-entering a lock the thread holds is never a violation.
enum EnumJOVLockStackCategory : int {
    LOCK_CATEGORY_LEAF = -3,
    LOCK_CATEGORY_CONNECTION_WRITE = 330,
    LOCK_CATEGORY_CONNECTION_READ = 331,
    LOCK_CATEGORY_REACTOR_CONNECTIONS = 332,
    LOCK_CATEGORY_SERVER_REACTORS = 333,
    LOCK_CATEGORY_CONNECTION_HOST_READ = 334,
};

}  // namespace KorSynch
