// Internal: the base of the transport, client, server and dispatch test fixtures.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "HandleBaseline.h"
#include "NetInitializer.h"
#include "WinSockSession.h"

namespace r7test {

// The library and the sockets layer stay up for each test. Each test must
// end with the descriptors and layer sockets it found at SetUp (a fixture
// closes what its members hold in its own TearDown, before this one runs)
// and with every failure it injected spent; either left over fails it.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    NetInitializer net_;
    WinSockSession session_;

private:
    std::optional<HandleBaseline> handles_;
};

}  // namespace r7test
