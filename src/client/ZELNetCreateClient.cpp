/*
 * Builds a client and returns it through its interface, or an empty pointer for a null name or a
 * failed allocation; connecting is left to the caller.
 */
#include <new>

#include "NetLog.h"
#include "ZELNetClientI.h"

KorBase::ReturnPtrI<ZELNetClient> ZELNetCreateClient(const char16_t* iServerName, int iProtocol, int iPort) {
    NET_LOG_MESSAGE(Trace, "ZELNetCreateClient(iServerName=%1, iProtocol=%2, iPort=%3)", iServerName,
                    iProtocol, iPort);
    if (iServerName == nullptr) {
        NET_LOG_STRING(Error, "ZELNetCreateClient: iServername cannot be null");
        return KorBase::ReturnPtrI<ZELNetClient>();
    }
    ZELNetClientI* client = new (std::nothrow) ZELNetClientI(std::u16string(iServerName), iProtocol, iPort);
    if (client == nullptr) return KorBase::ReturnPtrI<ZELNetClient>();
    // The cast selects the interface base before the pointer is wrapped.
    return KorBase::ReturnPtrI<ZELNetClient>(static_cast<ZELNetClient*>(client));
}
