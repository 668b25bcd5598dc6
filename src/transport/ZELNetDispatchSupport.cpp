#include "ZELNetDispatchSupport.h"

#include "NetLog.h"
#include "PeerText.h"
#include "ZELNetConnection.h"

int ZELNetGetDispatchInput(ZELChannel* iChannel, int& oInput) {
    oInput = ZEL_INPUT_UNKNOWN;
    if (iChannel == nullptr) return E_POINTER;
    auto* connection = dynamic_cast<ZELNetConnection*>(iChannel);
    if (connection == nullptr) return E_FAIL;
    // A raw protocol's connection (its first bytes began no frame) is read as it comes.
    if (!connection->isBuffered() || connection->raw_input) return 0;
    switch (connection->bufferedMessage()) {
        case ConnectionInput::Message::Whole:
            oInput = ZEL_INPUT_MESSAGE;
            break;
        // The loop dispatches a buffered connection without a whole
        // message only when its peer has gone.
        case ConnectionInput::Message::Partial:
            oInput = ZEL_INPUT_PEER_GONE;
            break;
        default:
            oInput = ZEL_INPUT_UNREADABLE;
            break;
    }
    return 0;
}

void ZELNetRecordHandlerFailure(ZELChannel* iChannel, const char* iWhat) {
    auto* connection = dynamic_cast<ZELNetConnection*>(iChannel);
    const std::string peer = connection != nullptr ? PeerText(connection->peerAddress()) : std::string("?");
    NET_LOG_MESSAGE(Error, "Dispatch: the host's handler failed (%1), closing connection. peer = %2",
                    std::string(iWhat != nullptr ? iWhat : "unknown"), peer);
}
