// Internal: the face tests' fixture and the conversions they share.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "LibraryTest.h"
#include "StrongPtr.h"
#include "ZELNetClient.h"

namespace r7test {

class FaceTest : public LibraryTest {};

std::vector<std::byte> ToBytes(const std::string& text);
std::vector<std::vector<std::byte>> ToBlocks(const std::vector<std::string>& texts);

// A client of the library's own API, connected with one attempt to the
// loopback port; null when the connect failed.
KorBase::StrongPtr<ZELNetClient> ConnectRawClient(int protocol, int port);

}  // namespace r7test
