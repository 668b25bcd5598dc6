// The r7net tool: one client connection that sends requests and reads their replies.
#pragma once

#include <r7net/ZELNetClient.h>

#include <memory>
#include <string>
#include <vector>

namespace r7tool {

class EchoClient {
public:
    // Connected with the library's client, receive time-out timeout_ms, in
    // TLS when tls is given; null and status set when the connect fails.
    static std::unique_ptr<EchoClient> Connect(int protocol, const std::string& host, int port,
                                               int timeout_ms, int& status,
                                               const ZELNetTlsSettings* tls = nullptr);
    ~EchoClient();

    // One frame: the 4-byte little-endian length, then payload. The reply's
    // payload (its length field removed) goes to reply.
    int ExchangeFrame(const std::string& payload, std::string& reply);
    // One collection message of blocks; reply gets the blocks that came back
    // (or stays empty when an ordinary frame came back).
    int ExchangeCollection(const std::vector<std::string>& blocks, std::vector<std::string>& reply);

private:
    explicit EchoClient(KorBase::StrongPtr<ZELNetClient> client) : client_(std::move(client)) {}
    KorBase::StrongPtr<ZELNetClient> client_;
};

// Bytes a frame of this payload takes on the wire, and a collection of these blocks.
size_t FrameBytes(const std::string& payload);
size_t CollectionBytes(const std::vector<std::string>& blocks);

}  // namespace r7tool
