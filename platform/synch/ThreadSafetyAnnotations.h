// Public: Clang's thread-safety annotations for the locks and the fields they guard (nothing elsewhere).
#pragma once

// Clang checks them with -Wthread-safety: a field marked
// R7NET_GUARDED_BY(lock) read or written without the lock, a lock taken
// twice or not released, fail that build. Other compilers ignore them.
#if defined(__clang__)
#define R7NET_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define R7NET_THREAD_ANNOTATION(x)
#endif

#define R7NET_CAPABILITY(name) R7NET_THREAD_ANNOTATION(capability(name))
#define R7NET_SCOPED_CAPABILITY R7NET_THREAD_ANNOTATION(scoped_lockable)
#define R7NET_GUARDED_BY(lock) R7NET_THREAD_ANNOTATION(guarded_by(lock))
#define R7NET_PT_GUARDED_BY(lock) R7NET_THREAD_ANNOTATION(pt_guarded_by(lock))
#define R7NET_ACQUIRE(...) R7NET_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define R7NET_RELEASE(...) R7NET_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define R7NET_TRY_ACQUIRE(...) R7NET_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define R7NET_REQUIRES(...) R7NET_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define R7NET_EXCLUDES(...) R7NET_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define R7NET_ACQUIRED_AFTER(...) R7NET_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// For the few functions the analysis cannot follow (the locks' own insides);
// each use says why.
#define R7NET_NO_THREAD_SAFETY_ANALYSIS R7NET_THREAD_ANNOTATION(no_thread_safety_analysis)
