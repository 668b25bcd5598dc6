#include "HeldChannel.h"

#include <string>

#include "EchoChecks.h"
#include "TransportSupport.h"

namespace r7test {

void HeldChannel::Keep(ZELChannel* iChannel) {
    std::lock_guard<std::mutex> lock(mutex_);
    channel_.reset(iChannel);
}

KorBase::StrongPtr<ZELChannel> HeldChannel::Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel_;
}

void HeldChannel::Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    channel_.reset();
}

::testing::AssertionResult AsksToBeHeld(ZELChannel& ioClient) {
    if (!SendFrame(ioClient, "hold")) return ::testing::AssertionFailure() << "the hold frame was not sent";
    char* answer = nullptr;
    unsigned int size = 0;
    if (ioClient.Read(&answer, 0, &size) != 0) return ::testing::AssertionFailure() << "no answer to hold";
    const std::string got(answer, size);
    ::operator delete(answer);
    if (got != Frame("ok"))
        return ::testing::AssertionFailure() << "hold was answered with " << size << " bytes";
    return ::testing::AssertionSuccess();
}

}  // namespace r7test
