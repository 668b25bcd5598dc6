#include "DatagramBatch.h"

DatagramBatch::DatagramBatch() : storage_(new char[static_cast<size_t>(kCapacity) * kRoom]), slots_() {
    for (int i = 0; i < kCapacity; ++i) {
        slots_[i].buffer = storage_.get() + static_cast<size_t>(i) * kRoom;
        slots_[i].capacity = kRoom;
    }
}

int DatagramBatch::fill(SOCKET iSocket) {
    // Reset before receiving, so a failed call leaves the batch empty.
    count_ = 0;
    next_ = 0;
    const int received = WinSock::ReceiveDatagrams(iSocket, slots_, kCapacity);
    if (received < 0) return WSAGetLastError();
    count_ = received;
    return 0;
}

bool DatagramBatch::take(const char** oData, unsigned int* oLength, bool* oCut, sockaddr_storage* oFrom) {
    if (empty()) return false;
    const WinSock::DatagramSlot& slot = slots_[next_++];
    *oData = slot.buffer;
    *oLength = static_cast<unsigned int>(slot.length);
    *oCut = slot.truncated;
    *oFrom = slot.from;
    return true;
}
