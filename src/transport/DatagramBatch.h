// Internal: the datagrams one wake-up of the datagram thread received, handed to the host one by one.
#pragma once

#include <memory>

#include "WinSock.h"
#include "ZELNetWire.h"

// Filled by one system call, then taken in arrival order by the reads of
// the datagram connection, each datagram with its own sender. Not
// thread-safe: the connection's read lock serialises it.
class DatagramBatch {
public:
    // Datagrams one fill asks for.
    static constexpr int kCapacity = 32;
    // Room for each: the receive buffer of a read, more than the largest
    // datagram it accepts, so a datagram that fills it is known to be too long.
    static constexpr int kRoom = static_cast<int>(ZEL_DATAGRAM_BUFFER_SIZE);
    static_assert(ZEL_DATAGRAM_BUFFER_SIZE > ZEL_MAX_DATAGRAM_SIZE, "a full room must mean too long");

    DatagramBatch();

    // Receives what the socket holds now, up to kCapacity datagrams; 0, or
    // the socket error (WSAEWOULDBLOCK when nothing was there). Only when
    // the batch is empty.
    int fill(SOCKET iSocket);
    bool empty() const { return next_ == count_; }
    // The next datagram: its bytes (valid until the next fill), its length
    // and whether it was cut; the sender in oFrom. False when empty.
    bool take(const char** oData, unsigned int* oLength, bool* oCut, sockaddr_storage* oFrom);

private:
    std::unique_ptr<char[]> storage_;
    WinSock::DatagramSlot slots_[kCapacity];
    int count_ = 0;
    int next_ = 0;
};
