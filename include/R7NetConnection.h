// Public: one channel of the library seen through the r7net face: frames, collections, datagrams.
#pragma once

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "Binary.h"
#include "BinaryCollection.h"
#include "R7NetByteView.h"
#include "R7NetErrorCode.h"
#include "R7NetPeer.h"
#include "ZELChannel.h"
#include "ZELNetPeer.h"
#include "ZELNetProtocol.h"
#include "ZELNetWire.h"

namespace r7net {

template <class Handler>
class CallableDispatcher;

// Does not own its channel: inside a dispatcher it is the connection being
// served, valid for that call; Client::View() gives one of a client, valid
// while the client lives. To keep a connection past the call (and write to
// it from other threads), take a ConnectionHandle of it. The receiving
// operations return the received bytes as Bytes: std::vector<std::byte> by
// default, or std::string, std::vector<char>, std::vector<unsigned char>.
// Each has two forms: one sets its std::error_code, one throws
// std::system_error. Failed operations report the library's statuses
// (StatusCategory()); the face's own refusals use the std::errc codes named
// below. One thread may receive while another sends; two receives, or two
// sends, wait for each other.
class Connection {
public:
    // The largest payload of a frame or collection block: the length field
    // the face adds counts itself, and a frame is at most 104,857,600 bytes.
    static constexpr std::size_t kMaxFramePayload = ZEL_MAX_FRAME_PAYLOAD;
    // The largest datagram SendDatagram sends and ReceiveDatagram takes.
    static constexpr std::size_t kMaxDatagram = ZEL_MAX_DATAGRAM_SIZE;

    // A view of the library's channel, which the caller keeps alive; null makes an empty view.
    explicit Connection(ZELChannel* channel) noexcept : channel_(channel) {}

    // One frame: the 32-bit little-endian length, then payload.
    // std::errc::message_size above kMaxFramePayload (nothing is sent).
    [[nodiscard]] std::error_code SendFrame(ByteView payload) {
        if (payload.size() > kMaxFramePayload) return std::make_error_code(std::errc::message_size);
        std::vector<char> frame(4 + payload.size());
        putLength(frame.data(), frame.size());
        if (!payload.empty()) std::memcpy(frame.data() + 4, payload.data(), payload.size());
        unsigned int written = 0;
        return track(channel_ ? channel_->Write(frame.data(), toUnsigned(frame.size()), &written)
                              : E_ZEL_CONNECTION_CLOSED);
    }

    // The payload of the next frame, without its length field. Over UDP a
    // datagram that does not begin with its own length is not a frame:
    // std::errc::bad_message, and it is dropped.
    template <class Bytes = std::vector<std::byte>>
    Bytes ReceiveFrame(std::error_code& ec) {
        char* buffer = nullptr;
        unsigned int size = 0;
        ec = track(channel_ ? channel_->Read(&buffer, 0, &size) : E_ZEL_CONNECTION_CLOSED);
        const OwnedBuffer owned(buffer);
        if (ec) return Bytes();
        if (size < 4 || getLength(buffer) != size) {
            ec = std::make_error_code(std::errc::bad_message);
            return Bytes();
        }
        return makeBytes<Bytes>(buffer + 4, size - 4);
    }
    template <class Bytes = std::vector<std::byte>>
    // As above, throwing r7net::Error.
    Bytes ReceiveFrame() {
        std::error_code ec;
        Bytes payload = ReceiveFrame<Bytes>(ec);
        ThrowIfFailed(ec, "r7net::Connection::ReceiveFrame");
        return payload;
    }

    // One collection message of the blocks in order; Blocks is any range of
    // what ByteView takes (std::vector<std::vector<std::byte>>,
    // std::vector<std::string>, ...). std::errc::message_size for a block
    // above kMaxFramePayload, or over UDP a message above 104,857,600 bytes;
    // std::errc::not_enough_memory when the copies cannot be had. Nothing is
    // sent then.
    template <class Blocks>
    [[nodiscard]] std::error_code SendCollection(const Blocks& blocks) {
        if (!channel_) return track(E_ZEL_CONNECTION_CLOSED);
        std::size_t message_size = kCollectionHeaderSize;
        for (const auto& block : blocks) {
            const ByteView bytes(block);
            if (bytes.size() > kMaxFramePayload) return std::make_error_code(std::errc::message_size);
            message_size += 4 + bytes.size();
        }
        if (ZELIsDatagramProtocol(channel_->GetProtocol()) && message_size > kMaxFramePayload + 4)
            return std::make_error_code(std::errc::message_size);
        KorDataType::BinaryCollectionPtr collection(KorDataType::CreateBinaryCollection());
        if (!collection) return std::make_error_code(std::errc::not_enough_memory);
        for (const auto& block : blocks) {
            const ByteView bytes(block);
            KorDataType::Binary* copy =
                KorDataType::CreateBinary(bytes.data(), toUnsigned(bytes.size()), nullptr);
            if (copy == nullptr) return std::make_error_code(std::errc::not_enough_memory);
            collection->Add(copy);
        }
        return track(channel_->Write(collection.get()));
    }
    // As above, for a braced list of blocks: SendCollection({"key", value}).
    [[nodiscard]] std::error_code SendCollection(std::initializer_list<ByteView> blocks) {
        return SendCollection<std::initializer_list<ByteView>>(blocks);
    }

    // The blocks of the next collection message, in order. A plain frame
    // there gives std::errc::bad_message and its payload as the one block,
    // so nothing the peer sent is lost.
    template <class Bytes = std::vector<std::byte>>
    std::vector<Bytes> ReceiveCollection(std::error_code& ec) {
        KorDataType::BinaryPtr first;
        KorDataType::BinaryCollectionPtr rest;
        unsigned int kind = 0;
        ec = track(channel_ ? channel_->Read(first, rest, kind) : E_ZEL_CONNECTION_CLOSED);
        std::vector<Bytes> blocks;
        if (ec) return blocks;
        if (kind != kCollectionKind) {
            // A plain frame arrives whole, its length field included.
            if (first && first->GetSize() >= 4)
                blocks.push_back(makeBytes<Bytes>(first->GetData() + 4, first->GetSize() - 4));
            ec = std::make_error_code(std::errc::bad_message);
            return blocks;
        }
        // A message of no blocks leaves both empty; block 0 comes apart.
        if (first) blocks.push_back(makeBytes<Bytes>(first->GetData(), first->GetSize()));
        for (int i = 0; rest && i < rest->GetCount(); ++i)
            blocks.push_back(makeBytes<Bytes>(rest->GetAt(i)->GetData(), rest->GetAt(i)->GetSize()));
        return blocks;
    }
    template <class Bytes = std::vector<std::byte>>
    // As above, throwing r7net::Error.
    std::vector<Bytes> ReceiveCollection() {
        std::error_code ec;
        std::vector<Bytes> blocks = ReceiveCollection<Bytes>(ec);
        ThrowIfFailed(ec, "r7net::Connection::ReceiveCollection");
        return blocks;
    }

    // One raw datagram to the peer (on a server's UDP connection: the sender
    // of the datagram received last). std::errc::message_size above
    // kMaxDatagram.
    [[nodiscard]] std::error_code SendDatagram(ByteView datagram) {
        if (datagram.size() > kMaxDatagram) return std::make_error_code(std::errc::message_size);
        unsigned int written = 0;
        return track(channel_ ? channel_->WriteNoHeader(reinterpret_cast<const char*>(datagram.data()),
                                                        toUnsigned(datagram.size()), &written)
                              : E_ZEL_CONNECTION_CLOSED);
    }

    // The next datagram as it arrived; its sender becomes the peer.
    template <class Bytes = std::vector<std::byte>>
    Bytes ReceiveDatagram(std::error_code& ec) {
        char* buffer = nullptr;
        unsigned int size = 0;
        ec = track(channel_ ? channel_->ReadNoHeader(&buffer, &size) : E_ZEL_CONNECTION_CLOSED);
        const OwnedBuffer owned(buffer);
        return ec ? Bytes() : makeBytes<Bytes>(buffer, size);
    }
    template <class Bytes = std::vector<std::byte>>
    // As above, throwing r7net::Error.
    Bytes ReceiveDatagram() {
        std::error_code ec;
        Bytes datagram = ReceiveDatagram<Bytes>(ec);
        ThrowIfFailed(ec, "r7net::Connection::ReceiveDatagram");
        return datagram;
    }

    // How long a receive, or a send, may wait before it fails with
    // E_ZEL_TIMEOUT (on TCP the connection is then closed).
    // std::errc::invalid_argument unless 1 ms to INT_MAX ms.
    [[nodiscard]] std::error_code SetReceiveTimeout(std::chrono::milliseconds timeout) {
        return setTimeOut(timeout, 1);
    }
    // As SetReceiveTimeout, for sends.
    [[nodiscard]] std::error_code SetSendTimeout(std::chrono::milliseconds timeout) {
        return setTimeOut(timeout, -1);
    }

    // The channel is open (the peer may have gone unseen since the last transfer).
    bool IsConnected() const { return channel_ != nullptr && channel_->IsConnected(); }
    // Inside a dispatcher the loop then drops the connection after the call.
    // Not in a UDP server's dispatcher: that connection is the server's one
    // socket, serving every peer.
    void Close() {
        closed_ = true;
        if (channel_) channel_->Close();
    }
    // The channel's protocol type (a stream server's connections are TCP).
    int ProtocolType() const { return channel_ ? channel_->GetProtocol() : 0; }

    // Who is at the other end (ZELNetGetPeer): on a UDP server's connection
    // the sender of the datagram received last. An empty view, or a channel
    // the library did not make, gives an unknown endpoint.
    PeerInfo Peer() const {
        ZELNetPeer raw;
        PeerInfo peer;
        if (channel_ == nullptr || ZELNetGetPeer(channel_, raw) != 0) return peer;
        peer.endpoint = Endpoint{static_cast<AddressFamily>(raw.family), raw.address, raw.port};
        peer.tls = raw.tls;
        if (raw.certificate_present)
            peer.certificate =
                Certificate{raw.certificate_subject, raw.certificate_names, raw.certificate_verified};
        return peer;
    }
    // The library's own channel, for what the face does not wrap; null when empty.
    ZELChannel* Raw() const noexcept { return channel_; }

protected:
    // For Client: shows another channel, with no failure seen yet.
    void Rebind(ZELChannel* channel) noexcept {
        channel_ = channel;
        failed_ = false;
        closed_ = false;
        failure_ = std::error_code();
    }

private:
    template <class Handler>
    friend class CallableDispatcher;

    static constexpr std::size_t kCollectionHeaderSize = ZEL_COLLECTION_HEADER_SIZE;
    static constexpr unsigned int kCollectionKind = ZEL_MESSAGE_KIND_COLLECTION;
    // What the framing code below takes for granted.
    static_assert(ZEL_FRAME_LENGTH_FIELD_SIZE == 4 && ZEL_BLOCK_LENGTH_FIELD_SIZE == 4,
                  "putLength and getLength handle 32-bit length fields");
    static_assert(ZEL_MAX_FRAME_SIZE <= UINT_MAX && ZEL_MAX_DATAGRAM_SIZE <= UINT_MAX,
                  "every size checked against a limit fits the library's unsigned int");

    struct OperatorDelete {
        void operator()(char* buffer) const noexcept { ::operator delete(buffer); }
    };
    // Read's buffers are the caller's, to be freed with operator delete.
    using OwnedBuffer = std::unique_ptr<char, OperatorDelete>;

    // Every size passed here was checked against a limit far below UINT_MAX.
    static unsigned int toUnsigned(std::size_t size) noexcept { return static_cast<unsigned int>(size); }

    static void putLength(char* field, std::size_t length) noexcept {
        for (int i = 0; i < 4; ++i) field[i] = static_cast<char>((length >> (8 * i)) & 0xFFu);
    }
    static std::uint32_t getLength(const char* field) noexcept {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<std::uint32_t>(static_cast<unsigned char>(field[i])) << (8 * i);
        return length;
    }

    template <class Bytes>
    static Bytes makeBytes(const char* data, std::size_t size) {
        using Element = typename Bytes::value_type;
        static_assert(sizeof(Element) == 1 && std::is_trivially_copyable_v<Element>,
                      "received bytes go into a container of one-byte elements");
        const Element* begin = reinterpret_cast<const Element*>(data);
        return Bytes(begin, begin + size);
    }

    std::error_code setTimeOut(std::chrono::milliseconds timeout, int direction) {
        if (timeout.count() < 1 || timeout.count() > INT_MAX)
            return std::make_error_code(std::errc::invalid_argument);
        if (!channel_) return track(E_ZEL_CONNECTION_CLOSED);
        return ErrorCode(channel_->SetTimeOut(direction * static_cast<int>(timeout.count())));
    }

    std::error_code track(int status) noexcept {
        if (status != 0 && !failed_) {
            failed_ = true;
            failure_ = ErrorCode(status);
        }
        return ErrorCode(status);
    }

    // Whether a transfer failed or Close() was called since this view was
    // made: a stream is then out of step with its peer, and the face's
    // dispatcher has the loop close it.
    bool spent() const noexcept { return failed_ || closed_; }

    ZELChannel* channel_;
    bool failed_ = false;
    bool closed_ = false;
    // The first failed transfer's code: why the connection ends.
    std::error_code failure_;
};

}  // namespace r7net
