// Public: the base of the per-thread records a pool thread registers.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>

#include "R7PlatformExport.h"

class ZELThread;

// The thread library reads a registered record through these four slots, in
// this order. A record that is destroyed while registered unregisters itself
// first, under the registration lock the pools copy under, so the library
// never reads a dead record. Copies take fresh base fields (thread id,
// timing start) and are never registered.
class R7PLATFORM_API ZELThreadInfo {
public:
    ZELThreadInfo();
    ZELThreadInfo(const ZELThreadInfo&);
    // Leaves this record's own base fields and registration as they are.
    ZELThreadInfo& operator=(const ZELThreadInfo&);

    // Copies the base fields of source; 0x80004003 for a null source.
    virtual int32_t CopyThreadInfo(ZELThreadInfo* source);
    // *oInfo = the index-th record of the array this one begins (records of
    // this class); 0x80004003 for a null oInfo.
    virtual int32_t NextThreadInfo(ZELThreadInfo** oInfo, int index);
    // Writes nothing at this level.
    virtual void Print(std::basic_ostream<char16_t>& os);
    // Restarts the timing figure of the record; 0.
    virtual int32_t RestartTiming();
    // Virtual, so that a record deleted through this base is destroyed
    // whole; declared after the four slots so that they keep their places.
    virtual ~ZELThreadInfo();

    // Ends a registration now. The base destructor does it too, but only
    // after the derived part is gone: a derived record whose CopyThreadInfo
    // reads its own fields calls this first in its destructor, so that no
    // copy runs on a half-destroyed record.
    void UnregisterFromThread();

    // The kernel id of the thread that made the record (or of the record
    // copied into it).
    unsigned long GetThreadID() const { return thread_id_; }
    // Microseconds on the monotonic clock when timing (re)started.
    int64_t GetTimingStartUs() const { return timing_start_us_.load(std::memory_order_relaxed); }

private:
    friend class ZELThread;
    unsigned long thread_id_;
    // Atomic: RestartTiming on the owning thread may meet a pool's copy.
    std::atomic<int64_t> timing_start_us_;
    ZELThread* registered_with_;  // guarded by the registration lock
};
