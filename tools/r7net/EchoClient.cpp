/*
 * Sends one request at a time over a library connection and waits for its reply before returning.
 * Connect hands out an object only once the connection stands, so the exchange methods use client_
 * without a check. Both return the library's status, 0 for success, and leave comparing the reply
 * with the request to the caller.
 */
#include "EchoClient.h"

#include <r7net/Binary.h>
#include <r7net/BinaryCollection.h>
#include <r7net/Strings.h>

#include <new>

namespace r7tool {

namespace {

constexpr size_t kLengthField = 4;
// EchoDispatcher::echoStream adds the same 152 when it counts a collection; change both together
// or the two sides' byte counts part.
constexpr size_t kCollectionHeader = 152;

std::string frameOf(const std::string& payload) {
    // The length counts its own 4 bytes: a payload of 6 gives 10, sent as 0A 00 00 00.
    const uint32_t length = static_cast<uint32_t>(payload.size() + kLengthField);
    std::string frame(kLengthField, '\0');
    for (size_t i = 0; i < kLengthField; ++i) frame[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return frame + payload;
}

}  // namespace

size_t FrameBytes(const std::string& payload) { return payload.size() + kLengthField; }

size_t CollectionBytes(const std::vector<std::string>& blocks) {
    size_t total = kCollectionHeader;
    for (const std::string& block : blocks) total += block.size() + kLengthField;
    return total;
}

std::unique_ptr<EchoClient> EchoClient::Connect(int protocol, const std::string& host, int port,
                                                int timeout_ms, int& status, const ZELNetTlsSettings* tls) {
    const std::u16string name = KorBase::MultiByteToWideChar(host, false);
    KorBase::StrongPtr<ZELNetClient> client(ZELNetCreateClient(name.c_str(), protocol, port));
    if (!client) {
        status = E_FAIL;
        return nullptr;
    }
    // TLS has to be set up before the connect; if that fails, no connect is tried and status keeps
    // the reason.
    status = tls != nullptr ? ZELNetClientUseTls(client.get(), *tls) : 0;
    if (status == 0) status = client->connectServer(false);
    if (status != 0) return nullptr;
    // A lost reply ends in a time-out instead of a wait without end.
    if (timeout_ms > 0) client->SetTimeOut(timeout_ms);
    return std::unique_ptr<EchoClient>(new EchoClient(std::move(client)));
}

EchoClient::~EchoClient() {
    if (client_) client_->disconnect();
}

int EchoClient::ExchangeFrame(const std::string& payload, std::string& reply) {
    const std::string frame = frameOf(payload);
    unsigned int written = 0;
    int status = client_->Write(frame.data(), static_cast<unsigned int>(frame.size()), &written);
    if (status != 0) return status;
    char* buffer = nullptr;
    unsigned int size = 0;
    status = client_->Read(&buffer, 0, &size);
    if (status != 0) return status;
    // Skips the length field, so 10 bytes read give a payload of 6; a reply shorter than the field
    // gives an empty payload. The copy is made before the buffer, which Read leaves to the caller,
    // is freed.
    reply.assign(buffer + (size >= kLengthField ? kLengthField : size), buffer + size);
    ::operator delete(buffer);
    return 0;
}

int EchoClient::ExchangeCollection(const std::vector<std::string>& blocks, std::vector<std::string>& reply) {
    KorDataType::BinaryCollectionPtr request(KorDataType::CreateBinaryCollection());
    for (const std::string& block : blocks)
        request->Add(
            KorDataType::CreateBinary(block.data(), static_cast<unsigned int>(block.size()), nullptr));
    int status = client_->Write(request.get());
    if (status != 0) return status;
    KorDataType::BinaryPtr first;
    KorDataType::BinaryCollectionPtr rest;
    unsigned int kind = 0;
    status = client_->Read(first, rest, kind);
    if (status != 0) return status;
    // Cleared before the kind is checked, so an ordinary frame gives status 0 with no blocks,
    // while a failed read leaves reply as it was.
    reply.clear();
    if (kind != 2) return 0;
    // first goes ahead of rest to keep the order in which the blocks were sent.
    if (first) reply.emplace_back(first->GetData(), first->GetSize());
    for (int i = 0; rest && i < rest->GetCount(); ++i)
        reply.emplace_back(rest->GetAt(i)->GetData(), rest->GetAt(i)->GetSize());
    return 0;
}

}  // namespace r7tool
