#include "ClientFixture.h"

#include "BinaryCollection.h"

namespace r7test {

RefusingTcpPort::RefusingTcpPort() : socket_(socket(AF_INET, SOCK_STREAM, 0)), port_(0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (socket_ != INVALID_SOCKET && bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

RefusingTcpPort::~RefusingTcpPort() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

::testing::AssertionResult EchoesFrame(ZELChannel& channel, const std::string& payload) {
    const std::string frame = Frame(payload);
    unsigned int written = 0;
    int status = channel.Write(frame.data(), static_cast<unsigned int>(frame.size()), &written);
    if (status != 0) return ::testing::AssertionFailure() << "Write gave " << ZELNetStatusText(status);
    char* reply = nullptr;
    unsigned int read = 0;
    status = channel.Read(&reply, 0, &read);
    if (status != 0) return ::testing::AssertionFailure() << "Read gave " << ZELNetStatusText(status);
    const std::string echoed(reply, read);
    ::operator delete(reply);
    if (echoed != frame) return ::testing::AssertionFailure() << "reply differs: " << echoed.size() << " bytes";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult EchoesCollection(ZELChannel& channel, const std::vector<std::string>& blocks) {
    KorDataType::BinaryCollectionPtr sent(KorDataType::CreateBinaryCollection());
    for (const std::string& block : blocks)
        sent->Add(KorDataType::CreateBinary(block.data(), static_cast<unsigned int>(block.size()), nullptr));
    int status = channel.Write(sent.get());
    if (status != 0) return ::testing::AssertionFailure() << "Write gave " << ZELNetStatusText(status);
    KorDataType::BinaryPtr first;
    KorDataType::BinaryCollectionPtr rest;
    unsigned int kind = 0;
    status = channel.Read(first, rest, kind);
    if (status != 0) return ::testing::AssertionFailure() << "Read gave " << ZELNetStatusText(status);
    if (kind != 2) return ::testing::AssertionFailure() << "kind " << kind;
    std::vector<std::string> received;
    if (first) received.emplace_back(first->GetData(), first->GetSize());
    for (int i = 0; rest && i < rest->GetCount(); ++i)
        received.emplace_back(rest->GetAt(i)->GetData(), rest->GetAt(i)->GetSize());
    if (received != blocks) return ::testing::AssertionFailure() << "blocks differ: " << received.size() << " blocks";
    return ::testing::AssertionSuccess();
}

}  // namespace r7test
