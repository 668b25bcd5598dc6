/*
 * Builds the three routers between the two start-ups, with the same name and lock category,
 * differing only in level.
 */
#include "NetLogChannels.h"

namespace {

KorBase::ReturnPtrI<KorLog::Router> createNetworkRouter(const char* level) {
    return KorLog::CreateRouter("Network Classes", level, KorSynch::LOCK_CATEGORY_LEAF);
}

}  // namespace

NetLogChannels::NetLogChannels()
    : log_init(),
      error_log(createNetworkRouter("Error")),
      warning_log(createNetworkRouter("Warning")),
      trace_log(createNetworkRouter("Trace")),
      registry_init() {}
