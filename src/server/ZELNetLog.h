// Internal: the trace of a Windows Sockets start-up record.
#pragma once

#include "WinSock.h"

namespace ZELNetLog {

// One Trace record with the label and the record's version, texts and limits.
void TraceWSA(const char16_t* iLabel, const WSADATA& iData);

}  // namespace ZELNetLog
