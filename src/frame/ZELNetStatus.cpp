/*
 * Turns a status code into its name through one case per list entry and three fixed ones; an
 * unlisted code gives null.
 */
#include "ZELNetStatus.h"

const char* ZELNetStatusName(int status) {
    switch (status) {
#define R7NET_STATUS_NAME_CASE(name, value) \
    case name:                              \
        return #name;
        R7NET_STATUS_LIST(R7NET_STATUS_NAME_CASE)
#undef R7NET_STATUS_NAME_CASE
        case 0:
            return "S_OK";
        case E_FAIL:
            return "E_FAIL";
        case E_POINTER:
            return "E_POINTER";
        default:
            return nullptr;
    }
}
