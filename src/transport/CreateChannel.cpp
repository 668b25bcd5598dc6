// The channel factory: the connection is the one kind of channel there is.
#include <new>

#include "NetLog.h"
#include "ZELChannel.h"
#include "ZELNetConnection.h"

namespace {

constexpr int kNetworkChannel = 2;

}  // namespace

KorBase::ReturnPtrI<ZELChannel> CreateChannel(int iType) {
    NET_LOG_MESSAGE(Trace, "ZELChannel::CreateChannel(iType=%1)", iType);
    if (iType != kNetworkChannel) {
        NET_LOG_MESSAGE(Error, "ZELChannel::CreateChannel iType(%1) not supported", iType);
        return KorBase::ReturnPtrI<ZELChannel>();
    }
    ZELNetConnection* connection = new (std::nothrow) ZELNetConnection();
    if (connection == nullptr) return KorBase::ReturnPtrI<ZELChannel>();
    return KorBase::ReturnPtrI<ZELChannel>(connection);
}
