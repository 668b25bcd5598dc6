/*
 * Takes the descriptor and layer-socket totals at construction and polls them again through
 * WaitFor until both match. Only totals are compared, so one handle closed and another opened
 * since then cancel each other out.
 */
#include "HandleBaseline.h"

#include "TestSupport.h"
#include "WinSockTesting.h"

namespace r7test {

HandleBaseline::HandleBaseline()
    : descriptors_(OpenDescriptorCount()), sockets_(WinSock::Testing::OpenSocketCount()) {}

bool HandleBaseline::same() const {
    return OpenDescriptorCount() == descriptors_ && WinSock::Testing::OpenSocketCount() == sockets_;
}

::testing::AssertionResult HandleBaseline::Unchanged() const {
    if (WaitFor([this] { return same(); })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "descriptors " << descriptors_ << " -> " << OpenDescriptorCount() << ", layer sockets "
           << sockets_ << " -> " << WinSock::Testing::OpenSocketCount();
}

}  // namespace r7test
