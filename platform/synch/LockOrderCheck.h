// Internal: the per-thread stack of held lock categories and the order check.
#pragma once

#include "LockStackCategory.h"
#include "R7PlatformExport.h"

namespace KorSynch {

// What happens on a violation. Report writes one Error record on the
// "Synch"/"Error" router; Abort does that and then aborts the process.
// Chosen by R7NET_LOCK_CHECK (off, report, abort; default report), read at
// the first lock of the process; SetLockCheckMode overrides it.
enum class LockCheckMode { Off, Report, Abort };

R7PLATFORM_API LockCheckMode GetLockCheckMode();
R7PLATFORM_API void SetLockCheckMode(LockCheckMode mode);

// Number of violations seen in this process (tests read it).
R7PLATFORM_API long LockOrderViolationCount();

// Called by the locks around a first (not re-entrant) acquisition and the
// matching final release. `lock` identifies the lock object. A lock looks up
// its thread's stack once when it is entered and keeps it for its release,
// so that a lock held briefly many times a request pays for one
// thread-local look-up. A stack is only ever used by its own thread.
struct LockStack;
LockStack& ThisThreadLockStack();
void NoteLockAcquiring(LockStack& stack, const void* lock, EnumJOVLockStackCategory category);
void NoteLockReleased(LockStack& stack, const void* lock);
// A lock taken without waiting (TryEnter): it cannot deadlock, so it is not
// checked, but locks taken under it are checked against it.
void NoteLockTaken(LockStack& stack, const void* lock, EnumJOVLockStackCategory category);

}  // namespace KorSynch
