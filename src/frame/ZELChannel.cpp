#include "ZELChannel.h"

// Defined here, not inline, so the interface's table lives in the library.
ZELChannel::ZELChannel() = default;
ZELChannel::ZELChannel(const ZELChannel&) : KorBase::ReferenceCounted() {}
ZELChannel& ZELChannel::operator=(const ZELChannel&) { return *this; }
ZELChannel::~ZELChannel() = default;

int ZELChannel::Write(KorDataType::Binary*, KorDataType::BinaryCollection*) { return 0; }
int ZELChannel::Write(KorDataType::BinaryCollection*) { return 0; }
int ZELChannel::Read(KorDataType::BinaryPtr&, KorDataType::BinaryCollectionPtr&, unsigned int&) { return 0; }
int ZELChannel::SetTimeOut(int) { return 0; }
