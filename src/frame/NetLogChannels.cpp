#include "NetLogChannels.h"

namespace {

KorBase::ReturnPtrI<KorLog::Router> CreateNetworkRouter(const char* level) {
    return KorLog::CreateRouter("Network Classes", level, KorSynch::LOCK_CATEGORY_LEAF);
}

}  // namespace

NetLogChannels::NetLogChannels()
    : log_init(),
      error_log(CreateNetworkRouter("Error")),
      warning_log(CreateNetworkRouter("Warning")),
      trace_log(CreateNetworkRouter("Trace")),
      registry_init() {}
