// Public: the thread manager a server passes to its thread pool.
#pragma once

#include "R7PlatformExport.h"

// Holds nothing the library uses; it is created, passed on and destroyed.
class R7PLATFORM_API ZELThreadMgr {
public:
    explicit ZELThreadMgr(bool flag);
    virtual ~ZELThreadMgr();
    ZELThreadMgr(const ZELThreadMgr&) = delete;
    ZELThreadMgr& operator=(const ZELThreadMgr&) = delete;

private:
    bool flag_;
};
