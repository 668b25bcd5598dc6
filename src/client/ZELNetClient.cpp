/*
 * Defines the client interface's special members; copying takes over nothing from the source
 * object.
 */
#include "ZELNetClient.h"

ZELNetClient::ZELNetClient() = default;
ZELNetClient::ZELNetClient(const ZELNetClient&) : KorBase::ReferenceCounted(), ZELChannel() {}
ZELNetClient& ZELNetClient::operator=(const ZELNetClient&) { return *this; }
ZELNetClient::~ZELNetClient() = default;
