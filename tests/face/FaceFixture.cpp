/*
 * Converts test strings to byte vectors, singly or as ordered blocks, and connects plain library
 * clients over loopback.
 */
#include "FaceFixture.h"

namespace r7test {

std::vector<std::byte> ToBytes(const std::string& text) {
    const std::byte* begin = reinterpret_cast<const std::byte*>(text.data());
    // The length comes from size(), so embedded zero bytes are kept.
    return std::vector<std::byte>(begin, begin + text.size());
}

std::vector<std::vector<std::byte>> ToBlocks(const std::vector<std::string>& texts) {
    std::vector<std::vector<std::byte>> blocks;
    for (const std::string& text : texts) blocks.push_back(ToBytes(text));
    return blocks;
}

KorBase::StrongPtr<ZELNetClient> ConnectRawClient(int protocol, int port) {
    KorBase::StrongPtr<ZELNetClient> client(ZELNetCreateClient(u"127.0.0.1", protocol, port));
    // A failed create and a nonzero connect status both come back as null, without the status.
    if (!client || client->connectServer(true) != 0) return KorBase::StrongPtr<ZELNetClient>();
    return client;
}

}  // namespace r7test
