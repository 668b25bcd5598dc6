/*
 * Picks the server or client registry reader by iServer and passes its result through.
 */
#include "TlsRegistrySettings.h"
#include "ZELNetTls.h"

int ZELNetReadTlsSettings(bool iServer, bool& oWanted, ZELNetTlsSettings& oSettings) {
    return iServer ? ReadServerTlsSettings(&oWanted, &oSettings)
                   : ReadClientTlsSettings(&oWanted, &oSettings);
}
