/*
 * Builds the 16-byte name, which has no terminating null; ports 5000 and 5256 give the same one.
 */
#include "NetBiosServerName.h"

#include <cstring>

void BuildNetBiosServerName(int iPort, char oName[16]) {
    static const char kFixedName[] = "ZEL JOV SERVER";
    std::memset(oName, ' ', 15);
    for (int i = 0; i < 15 && kFixedName[i] != '\0'; ++i) oName[i] = kFixedName[i];
    oName[15] = static_cast<char>(static_cast<unsigned char>(iPort & 0xFF));
}
