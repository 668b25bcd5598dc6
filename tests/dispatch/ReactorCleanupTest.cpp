// A reactor's clean-ups, driven directly on connections over loopback pairs.
#include <memory>

#include "Acceptor.h"
#include "DateTime.h"
#include "ServerTestSupport.h"
#include "ZELNetReactor.h"

namespace r7test {
namespace {

class ReactorCleanupTest : public ServerTest {
protected:
    // The adopted connections and the peers go before the handle check.
    void TearDown() override {
        reactor_.closeAllConnections();
        pairs_.clear();
        ServerTest::TearDown();
    }
    // Hands the library side of a new pair to the reactor; returns its socket.
    SOCKET Adopt() {
        pairs_.push_back(std::make_unique<SocketPair>());
        SocketPair& pair = *pairs_.back();
        EXPECT_TRUE(MakeTcpPair(pair));
        const SOCKET s = pair.library;
        EXPECT_TRUE(
            reactor_.adoptConnection(s, reinterpret_cast<const sockaddr*>(&pair.library_peer), watched_));
        pair.ForgetLibrary();
        return s;
    }
    // The peer sees the end of the stream (the library side was closed).
    bool PeerSeesEnd(size_t i) {
        char byte;
        return recv(pairs_[i]->peer, &byte, 1, 0) == 0;
    }
    static WinSock::SocketSet SetOf(std::initializer_list<SOCKET> sockets) {
        WinSock::SocketSet set;
        FD_ZERO(&set);
        for (SOCKET s : sockets) FD_SET(s, &set);
        return set;
    }

    std::vector<std::unique_ptr<SocketPair>> pairs_;
    // A reactor whose loop never runs: the clean-ups are called as its loop
    // would call them.
    EchoDispatcher dispatcher_;
    Acceptor acceptor_;
    std::atomic<bool> started_{true};
    ZELNetReactor reactor_{ReactorContext{INVALID_SOCKET,
                                          &dispatcher_,
                                          &acceptor_,
                                          &started_,
                                          nullptr,
                                          true,
                                          nullptr,
                                          {},
                                          nullptr,
                                          nullptr,
                                          nullptr}};
    WinSock::SocketSet watched_;
};

TEST_F(ReactorCleanupTest, IdleScanClosesFromTheWholeMinute) {
    // Catches an idle scan that closes too early, too late, without its
    // record, or leaves the closed socket watched.
    IdleTimeoutSetting idle(1);
    KorDataType::TestClock::Set(KorDataType::DateTime::FromUnixMicroseconds(1700000000000000));
    LogCapture log;
    const SOCKET first = Adopt();
    const SOCKET second = Adopt();
    KorDataType::TestClock::Advance(KorDataType::TimeSpan::FromMilliseconds(59999));
    EXPECT_EQ(reactor_.closeIdleConnections(watched_), 0);
    EXPECT_EQ(watched_.Size(), 2u);

    KorDataType::TestClock::Advance(KorDataType::TimeSpan::FromMilliseconds(1));
    EXPECT_EQ(reactor_.closeIdleConnections(watched_), 2);
    EXPECT_EQ(watched_.Size(), 0u);
    EXPECT_EQ(reactor_.connectionCount(), 0);
    for (SOCKET s : {first, second})
        EXPECT_EQ(log.Count("Closing idle connetion. socket = " + std::to_string(s), "Error"), 1u);
    EXPECT_TRUE(PeerSeesEnd(0));
    EXPECT_TRUE(PeerSeesEnd(1));
}

TEST_F(ReactorCleanupTest, WithoutIdleTimeoutNothingIsIdle) {
    // Catches a missing or zero setting taken as a time-out of 0 minutes.
    // No value at all, then a value of 0.
    for (bool with_value : {false, true}) {
        std::unique_ptr<IdleTimeoutSetting> setting;
        if (with_value) setting = std::make_unique<IdleTimeoutSetting>(0);
        KorDataType::TestClock::Set(KorDataType::DateTime::FromUnixMicroseconds(1700000000000000));
        Adopt();
        KorDataType::TestClock::Advance(KorDataType::TimeSpan::FromMinutes(100000));
        EXPECT_EQ(reactor_.closeIdleConnections(watched_), 0);
        KorDataType::TestClock::Clear();
    }
    EXPECT_EQ(reactor_.connectionCount(), 2);
}

TEST_F(ReactorCleanupTest, SelectErrorTakesOutOnlyTheWorkingSetsConnections) {
    // Catches a clean-up that closes connections the failed select was not
    // given, keeps closed ones, or closes open ones when told to keep them.
    const SOCKET a = Adopt();
    const SOCKET b = Adopt();
    const SOCKET c = Adopt();
    LogCapture log;
    EXPECT_EQ(reactor_.handleSelectError(true, SetOf({a, b, c}), watched_), 0);
    EXPECT_EQ(reactor_.connectionCount(), 3);

    EXPECT_EQ(reactor_.handleSelectError(false, SetOf({a, c}), watched_), 2);
    EXPECT_EQ(reactor_.connectionCount(), 1);
    ASSERT_EQ(watched_.Size(), 1u);
    EXPECT_TRUE(FD_ISSET(b, &watched_));
    EXPECT_EQ(log.Count("select error, closing connection. socket = ", "Trace"), 2u);
    EXPECT_TRUE(PeerSeesEnd(0));
    EXPECT_TRUE(PeerSeesEnd(2));
}

TEST_F(ReactorCleanupTest, CloseAllEmptiesTheList) {
    // Catches a close that leaves a socket open or fails on a second call.
    Adopt();
    Adopt();
    reactor_.closeAllConnections();
    EXPECT_EQ(reactor_.connectionCount(), 0);
    EXPECT_TRUE(PeerSeesEnd(0));
    EXPECT_TRUE(PeerSeesEnd(1));
    reactor_.closeAllConnections();
    EXPECT_EQ(reactor_.connectionCount(), 0);
}

}  // namespace
}  // namespace r7test
