// Internal: checks that a channel to an echoing peer gets back what it sent.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZELChannel.h"

namespace r7test {

// One frame holding payload written and read back unchanged; over a
// datagram protocol one bare datagram instead, as a server's dispatcher
// reads datagrams.
::testing::AssertionResult Echoes(ZELChannel& channel, const std::string& payload);
// One frame holding payload written and read back unchanged, on every
// protocol (a client's framed write over UDP included).
::testing::AssertionResult EchoesFrame(ZELChannel& channel, const std::string& payload);
// One collection message of the given blocks written and read back unchanged.
::testing::AssertionResult EchoesBlocks(ZELChannel& channel, const std::vector<std::string>& blocks);
// Sends one frame without waiting for the answer.
bool SendFrame(ZELChannel& channel, const std::string& payload);
// The next read ends with a closed connection.
::testing::AssertionResult SeesClosed(ZELChannel& channel);

}  // namespace r7test
