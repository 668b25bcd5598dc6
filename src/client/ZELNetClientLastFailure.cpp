#include "ZELNetClientI.h"
#include "ZELNetLastFailure.h"

int ZELNetGetClientLastFailure(ZELNetClient* iClient, std::string& oText) {
    oText.clear();
    if (iClient == nullptr) return E_POINTER;
    auto* client = dynamic_cast<ZELNetClientI*>(iClient);
    if (client == nullptr) return E_FAIL;
    oText = client->lastFailure();
    return 0;
}
