// Internal: the three "Network Classes" routers and the platform start-ups they need.
#pragma once

#include "KorLog.h"
#include "KorRegistry.h"
#include "StrongPtr.h"

// Members are built in declaration order and destroyed in reverse, so a
// failure part-way through tears down exactly what was built.
struct NetLogChannels {
    NetLogChannels();

    KorLog::Initializer log_init;
    KorBase::StrongPtr<KorLog::Router> error_log;
    KorBase::StrongPtr<KorLog::Router> warning_log;
    KorBase::StrongPtr<KorLog::Router> trace_log;
    KorRegistry::Initializer registry_init;
};
