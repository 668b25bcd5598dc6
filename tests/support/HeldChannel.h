// Test support: a connection a host keeps for a thread of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <mutex>

#include "StrongPtr.h"
#include "ZELChannel.h"

namespace r7test {

// Kept by a host's Dispatch, taken by the test, as a host that writes or
// reads a connection outside Dispatch keeps it. Any thread.
class HeldChannel {
public:
    void Keep(ZELChannel* iChannel);
    KorBase::StrongPtr<ZELChannel> Get();
    void Forget();

private:
    std::mutex mutex_;
    KorBase::StrongPtr<ZELChannel> channel_;
};

// A library client asks a host that keeps the connection sending "hold" (a
// frame of it) and answers "ok" to keep it: the frame sent and the answer read.
::testing::AssertionResult AsksToBeHeld(ZELChannel& ioClient);

}  // namespace r7test
