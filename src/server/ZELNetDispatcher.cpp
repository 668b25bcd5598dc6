#include "ZELNetDispatcher.h"

// The interface has no data: copies carry nothing.
ZELNetDispatcher::ZELNetDispatcher() = default;
ZELNetDispatcher::ZELNetDispatcher(const ZELNetDispatcher&) {}
ZELNetDispatcher& ZELNetDispatcher::operator=(const ZELNetDispatcher&) { return *this; }
ZELNetDispatcher::~ZELNetDispatcher() = default;
