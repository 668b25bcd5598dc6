/*
 * Returns the version text fixed at compile time by R7NET_VERSION_STRING.
 */
#include "ZELNetVersion.h"

const char* ZELNetVersion() { return R7NET_VERSION_STRING; }
