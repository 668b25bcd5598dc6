// Built instead of the OpenSSL sources when TLS is turned off.
#include "NetLog.h"
#include "TlsContext.h"
#include "ZELNetStatus.h"

int CreateTlsContext(TlsContext::Role, const ZELNetTlsSettings&, const char16_t* iAskedBy,
                     std::shared_ptr<TlsContext>* oContext) {
    oContext->reset();
    NET_LOG_ID_MESSAGE(Error, E_ZEL_TLS_UNAVAILABLE, iAskedBy);
    return E_ZEL_TLS_UNAVAILABLE;
}
