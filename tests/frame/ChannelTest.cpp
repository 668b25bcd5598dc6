// The channel interface's own bodies, the factory, the status names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NetInitializer.h"
#include "TestSupport.h"
#include "ZELChannel.h"
#include "ZELNetStatus.h"

namespace {

// Overrides only what the interface leaves pure.
class MinimalChannel : public ZELChannel {
public:
    long AddRef() override { return ++refs; }
    long Release() override { return --refs; }
    int WriteNoHeader(const char*, unsigned int, unsigned int*) override { return -1; }
    int ReadNoHeader(char**, unsigned int*) override { return -1; }
    int Write(const char*, unsigned int, unsigned int*) override { return -1; }
    int Read(char**, unsigned int, unsigned int*) override { return -1; }
    bool IsConnected() override { return false; }
    void Close() override {}
    KorBase::ReturnWString getRemoteAddr(int*) override { return u""; }
    int GetProtocol() override { return 0; }
    int GetChannelType() override { return 0; }
    long refs = 0;
    using ZELChannel::Read;
    using ZELChannel::Write;
};

}  // namespace

// The default bodies must succeed without touching their arguments, so a
// channel that does not implement them is a harmless no-op.
TEST(ZELChannel, DefaultBodiesReturnZeroAndTouchNothing) {
    MinimalChannel channel;
    ZELChannel& as_channel = channel;
    KorDataType::BinaryPtr binary(KorDataType::CreateBinary("ab", 2, nullptr));
    KorDataType::BinaryCollectionPtr collection(KorDataType::CreateBinaryCollection());
    unsigned int kind = 77;
    for (int t : {0, 1, -1, 100000, -100000}) EXPECT_EQ(0, as_channel.SetTimeOut(t));
    EXPECT_EQ(0, as_channel.Write(binary.get(), collection.get()));
    EXPECT_EQ(0, as_channel.Write(collection.get()));
    EXPECT_EQ(0, as_channel.Read(binary, collection, kind));
    EXPECT_EQ(77u, kind);
    EXPECT_EQ(2u, binary->GetSize());
    EXPECT_EQ(0, collection->GetCount());
    EXPECT_EQ(0, channel.refs);

    MinimalChannel copy(channel);
    copy = channel;
    EXPECT_EQ(0, copy.refs + channel.refs);
}

// Type 2 is the one channel the factory makes; other numbers give an empty
// result and an Error record naming the number.
TEST(ZELChannel, CreateChannel) {
    NetInitializer net;
    r7test::LogCapture capture(true);
    {
        KorBase::StrongPtr<ZELChannel> channel(CreateChannel(2));
        ASSERT_TRUE(channel);
        EXPECT_EQ(2, channel->GetChannelType());
        EXPECT_FALSE(channel->IsConnected());
        char* buffer = nullptr;
        unsigned int read = 0;
        EXPECT_EQ(E_ZEL_CONNECTION_CLOSED, channel->Read(&buffer, 0, &read));
        EXPECT_EQ(1u, capture.Count("ZELChannel::CreateChannel(iType=2)", "Trace"));
    }
    for (int type : {0, 1, 3, -1}) {
        SCOPED_TRACE(type);
        capture.Clear();
        EXPECT_FALSE(CreateChannel(type));
        const auto errors = capture.Find(
            "ZELChannel::CreateChannel iType(" + std::to_string(type) + ") not supported", "Error");
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ("L\"ZELChannel::CreateChannel iType(%1) not supported\"", errors[0].source);
    }
}

// A status whose value drifted from the one hosts compare with would break
// every host's checks.
TEST(ZELNetStatusName, EveryCodeKeepsTheValueHostsCompareWith) {
    struct Case {
        int code;
        unsigned int value;
    };
    const std::vector<Case> cases = {
        {E_ZEL_WRITE_FAILED, 0x800436F7u},
        {E_ZEL_READ_FAILED, 0x800436F8u},
        {E_ZEL_CONNECTION_CLOSED, 0x800436F9u},
        {E_ZEL_BIND_FAILED, 0x800436FBu},
        {E_ZEL_SOCKET_FAILED, 0x800436FCu},
        {E_ZEL_PORT_IN_USE, 0x800436FDu},
        {E_ZEL_LISTEN_FAILED, 0x800436FEu},
        {E_ZEL_NOT_STARTED, 0x800436FFu},
        {E_ZEL_ADD_THREAD_FAILED, 0x80043700u},
        {E_ZEL_RECEIVE_FAILED, 0x80043701u},
        {E_ZEL_MULTICAST_FAILED, 0x80043704u},
        {E_ZEL_CONNECT_FAILED, 0x80043705u},
        {E_ZEL_BAD_ADDRESS, 0x80043706u},
        {E_ZEL_STOP_TIMEOUT, 0x8004309Eu},
        {ZEL_UNKNOWN_EXCEPTION_CAUGHT, 0x80043045u},
        {E_ZEL_TIMEOUT, 0x80043A9Fu},
        {E_ZEL_SERVER_UNREACHABLE, 0x8004428Fu},
        {E_ZEL_TLS_HANDSHAKE_FAILED, 0x80043720u},
        {E_ZEL_TLS_UNAVAILABLE, 0x80043721u},
        {E_ZEL_TLS_BAD_SETTINGS, 0x80043722u},
        {E_ZEL_BAD_SETTINGS, 0x80043723u},
        {E_FAIL, 0x80004005u},
        {E_POINTER, 0x80004003u},
    };
    for (const Case& c : cases) EXPECT_EQ(static_cast<int>(c.value), c.code) << ZELNetStatusText(c.code);
}

// A host prints what a failed call returned: a status without its name
// would show as a bare number in its logs.
TEST(ZELNetStatusName, AFailedCallsStatusPrintsAsItsName) {
    NetInitializer net;
    KorBase::StrongPtr<ZELChannel> channel(CreateChannel(2));
    ASSERT_TRUE(channel);
    char* buffer = nullptr;
    unsigned int count = 0;
    const struct {
        const char* what;
        int status;
        const char* text;
    } cases[] = {
        {"read on a channel never connected", channel->Read(&buffer, 0, &count), "E_ZEL_CONNECTION_CLOSED"},
        {"write on a channel never connected", channel->Write("abcd", 4, &count), "E_ZEL_CONNECTION_CLOSED"},
        {"a time-out the socket refuses", channel->SetTimeOut(100), "E_FAIL"},
        {"success", channel->SetTimeOut(0), "S_OK"},
    };
    for (const auto& c : cases) EXPECT_EQ(ZELNetStatusText(c.status), c.text) << c.what;
}

// A value the library does not return has no name, and its printable text
// is its hexadecimal form instead of a null that a stream would choke on.
TEST(ZELNetStatusName, UnknownValueHasNoNameButAText) {
    const struct {
        unsigned int value;
        const char* text;
    } cases[] = {{1u, "0x00000001"},
                 {0x80043702u, "0x80043702"},
                 {0x80043799u, "0x80043799"},
                 {0xFFFFFFFFu, "0xFFFFFFFF"}};
    for (const auto& c : cases) {
        EXPECT_EQ(nullptr, ZELNetStatusName(static_cast<int>(c.value)));
        EXPECT_EQ(c.text, ZELNetStatusText(static_cast<int>(c.value)));
    }
}
