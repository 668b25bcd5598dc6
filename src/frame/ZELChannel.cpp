#include "ZELChannel.h"

#include <new>

#include "NetLog.h"
#include "ZELNetConnection.h"

namespace {

constexpr int kNetworkChannel = 2;

}  // namespace

// Defined here, not inline, so the interface's table lives in the library.
ZELChannel::ZELChannel() = default;
ZELChannel::ZELChannel(const ZELChannel&) : KorBase::ReferenceCounted() {}
ZELChannel& ZELChannel::operator=(const ZELChannel&) { return *this; }
ZELChannel::~ZELChannel() = default;

int ZELChannel::Write(KorDataType::Binary*, KorDataType::BinaryCollection*) { return 0; }
int ZELChannel::Write(KorDataType::BinaryCollection*) { return 0; }
int ZELChannel::Read(KorDataType::BinaryPtr&, KorDataType::BinaryCollectionPtr&, unsigned int&) { return 0; }
int ZELChannel::SetTimeOut(int) { return 0; }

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
