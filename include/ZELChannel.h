// Public: the abstract read/write channel and its factory.
#pragma once

#include "Binary.h"
#include "BinaryCollection.h"
#include "R7NetExport.h"
#include "ReferenceCounted.h"
#include "ReturnPtrI.h"
#include "Strings.h"
#include "StrongPtr.h"
#include "ZELNetStatus.h"

// Every data carrier of the library: a client, a connection handed to a
// dispatcher, a channel from CreateChannel. Reference counted (AddRef,
// Release on one count). Buffers returned by the Read operations belong to
// the caller, who frees them with operator delete (`delete[]` is wrong:
// use `::operator delete(buffer)`). Status results: 0 or an E_ZEL_ code.
// Reads may run on one thread while writes run on another; two reads, or
// two writes, are serialised by the channel.
class R7NET_API ZELChannel : public virtual KorBase::ReferenceCounted {
public:
    ZELChannel();
    ZELChannel(const ZELChannel&);
    ZELChannel& operator=(const ZELChannel&);
    ~ZELChannel() override;

    // One datagram to the peer address (at most 8192 bytes; more throws).
    virtual int WriteNoHeader(const char* iBuffer, unsigned int iSize, unsigned int* oWritten) = 0;
    // One datagram (at most 8192 bytes); its sender becomes the peer address.
    virtual int ReadNoHeader(char** oBuffer, unsigned int* oRead) = 0;
    // A collection message: iBinary as block 0, then iCollection's elements.
    // Neither may be null; both stay the caller's.
    virtual int Write(KorDataType::Binary* iBinary, KorDataType::BinaryCollection* iCollection);
    // A collection message of iCollection's elements.
    virtual int Write(KorDataType::BinaryCollection* iCollection);
    // One frame as given: iBuffer begins with the frame's own 32-bit
    // little-endian total length (4 to 104,857,600; more throws).
    virtual int Write(const char* iBuffer, unsigned int iSize, unsigned int* oWritten) = 0;
    // One message: oKind 2 for a collection (block 0 in oBinary, the rest
    // appended to oCollection), 1 for an ordinary frame (a copy of the
    // whole frame in oBinary).
    virtual int Read(KorDataType::BinaryPtr& oBinary, KorDataType::BinaryCollectionPtr& oCollection,
                     unsigned int& oKind);
    // One frame (length field included) or one datagram; iSize is unused.
    virtual int Read(char** oBuffer, unsigned int iSize, unsigned int* oRead) = 0;
    virtual bool IsConnected() = 0;
    virtual void Close() = 0;
    // "     a.b.c.d-SOCKET"; *oPort (when given) the peer port as stored
    // (network byte order).
    virtual KorBase::ReturnWString getRemoteAddr(int* oPort) = 0;
    virtual int GetProtocol() = 0;
    virtual int GetChannelType() = 0;
    // t > 0: receive time-out of t ms; t < 0: send time-out of -t ms; 0: none changed.
    virtual int SetTimeOut(int iTimeOut);
};

// Type 2 gives an unconnected network connection; any other type an empty
// result (and an Error record).
R7NET_API KorBase::ReturnPtrI<ZELChannel> CreateChannel(int iType);
