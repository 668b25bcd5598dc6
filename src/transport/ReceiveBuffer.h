// Internal: storage that a frame or a block is received into, grown as its bytes arrive.
#pragma once

// The stream asks for more room only once the room it has is full, so a
// peer that announces a long run makes the receiver hold no more than a
// small first room or a few times what it has actually sent. Implementations differ in what the
// filled storage becomes: a buffer handed to the caller or a binary.
class ReceiveBuffer {
public:
    virtual ~ReceiveBuffer() = default;
    // The room obtained by the last resize.
    virtual char* data() = 0;
    // Room for size bytes keeping the first `kept` bytes; false (and the old
    // room kept) when the memory cannot be had.
    virtual bool resize(unsigned int size, unsigned int kept) = 0;
};
