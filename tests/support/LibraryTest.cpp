#include "LibraryTest.h"

#include "DataTypeTesting.h"
#include "WinSockTesting.h"

namespace r7test {

void LibraryTest::SetUp() {
    handles_.emplace();
    ASSERT_TRUE(session_.Ok()) << "WSAStartup gave " << session_.result();
}

void LibraryTest::TearDown() {
    // Cleared either way, so that the next test in this process starts unarmed.
    EXPECT_FALSE(WinSock::Testing::ClearInjectedFailures()) << "an injected failure was never reached";
    EXPECT_FALSE(KorDataType::Testing::ClearFailedCollectionCreations())
        << "an injected failure was never reached";
    if (!handles_) {
        ADD_FAILURE() << "the fixture's SetUp did not call LibraryTest::SetUp, so nothing was checked";
        return;
    }
    EXPECT_TRUE(handles_->Unchanged()) << "the test left a handle open";
}

}  // namespace r7test
