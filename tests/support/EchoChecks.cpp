/*
 * Sends payloads through a channel to an echoing peer and compares what comes back, byte for byte.
 * A failed check returns the step that failed and its status or sizes, for the calling test to
 * print. Each check writes once and then reads once, so no earlier reply may still be waiting on
 * the channel.
 */
#include "EchoChecks.h"

#include "BinaryCollection.h"
#include "TransportSupport.h"
#include "ZELNetProtocol.h"
#include "ZELNetStatus.h"

namespace r7test {

namespace {

::testing::AssertionResult RoundTrip(ZELChannel& channel, const std::string& sent, bool datagram) {
    unsigned int written = 0;
    const unsigned int size = static_cast<unsigned int>(sent.size());
    // A datagram carries the bare payload; otherwise sent has already been through Frame, and the
    // reply must match it with whatever Frame added.
    int status = datagram ? channel.WriteNoHeader(sent.data(), size, &written)
                          : channel.Write(sent.data(), size, &written);
    if (status != 0) return ::testing::AssertionFailure() << "write gave " << ZELNetStatusText(status);
    char* reply = nullptr;
    unsigned int read = 0;
    status = datagram ? channel.ReadNoHeader(&reply, &read) : channel.Read(&reply, 0, &read);
    if (status != 0) return ::testing::AssertionFailure() << "read gave " << ZELNetStatusText(status);
    // Copied by length, so zero bytes inside the payload don't cut it short.
    const std::string echoed(reply, read);
    ::operator delete(reply);
    if (echoed != sent)
        return ::testing::AssertionFailure() << "reply differs: " << echoed.size() << " bytes";
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult Echoes(ZELChannel& channel, const std::string& payload) {
    if (ZELIsDatagramProtocol(channel.GetProtocol())) return RoundTrip(channel, payload, true);
    return EchoesFrame(channel, payload);
}

::testing::AssertionResult EchoesFrame(ZELChannel& channel, const std::string& payload) {
    // Takes the framed path whatever the channel's protocol, unlike Echoes.
    return RoundTrip(channel, Frame(payload), false);
}

::testing::AssertionResult EchoesBlocks(ZELChannel& channel, const std::vector<std::string>& blocks) {
    KorDataType::BinaryCollectionPtr sent(KorDataType::CreateBinaryCollection());
    for (const std::string& block : blocks)
        sent->Add(KorDataType::CreateBinary(block.data(), static_cast<unsigned int>(block.size()), nullptr));
    int status = channel.Write(sent.get());
    if (status != 0) return ::testing::AssertionFailure() << "write gave " << ZELNetStatusText(status);
    KorDataType::BinaryPtr first;
    KorDataType::BinaryCollectionPtr rest;
    unsigned int kind = 0;
    status = channel.Read(first, rest, kind);
    if (status != 0) return ::testing::AssertionFailure() << "read gave " << ZELNetStatusText(status);
    std::vector<std::string> received;
    // Either part may be null, and how the blocks are split between them doesn't matter: one in
    // first and two in rest compare the same as three in rest. No blocks at all gives an empty
    // list, which matches an empty blocks.
    if (first) received.emplace_back(first->GetData(), first->GetSize());
    for (int i = 0; rest && i < rest->GetCount(); ++i)
        received.emplace_back(rest->GetAt(i)->GetData(), rest->GetAt(i)->GetSize());
    // The kind is checked too, so the right bytes in another kind of message still fail.
    if (kind != 2 || received != blocks)
        return ::testing::AssertionFailure() << "kind " << kind << ", " << received.size() << " blocks";
    return ::testing::AssertionSuccess();
}

// Leaves the reply unread: after sending "a" this way, an Echoes of "b" would read the reply to
// "a" first and fail.
bool SendFrame(ZELChannel& channel, const std::string& payload) {
    const std::string sent = Frame(payload);
    unsigned int written = 0;
    return channel.Write(sent.data(), static_cast<unsigned int>(sent.size()), &written) == 0;
}

::testing::AssertionResult SeesClosed(ZELChannel& channel) {
    char* reply = nullptr;
    unsigned int read = 0;
    const int status = channel.Read(&reply, 0, &read);
    // A message still buffered ahead of the close also lands here and fails the check; any nonzero
    // status passes.
    if (status == 0) {
        ::operator delete(reply);
        return ::testing::AssertionFailure()
               << "read " << read << " bytes from a connection that should be closed";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace r7test
