// Start-up of the log channels: counting, several threads, the failure path, skipped records.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "KorLog.h"
#include "Message.h"
#include "NetError.h"
#include "NetInitializer.h"
#include "NetLog.h"
#include "TestSupport.h"
#include "ZELNetStatus.h"

namespace {

// The three "Network Classes" routers and nothing else are counted here.
long Routers() { return KorLog::LiveRouterCount(); }

}  // namespace

// Routers made per initializer instead of per active period would leak or
// be destroyed under a live user.
TEST(NetInitializer, FirstCreatesTheRoutersAndLastDestroysThem) {
    const long baseline = Routers();
    ASSERT_EQ(nullptr, NetLog::EnabledError()) << "no initializer should be alive at test start";
    {
        NetInitializer first;
        EXPECT_EQ(baseline + 3, Routers());
        {
            NetInitializer nested;
            EXPECT_EQ(baseline + 3, Routers()) << "a nested initializer only counts";
        }
        EXPECT_EQ(baseline + 3, Routers());
        EXPECT_NE(nullptr, NetLog::EnabledError());
    }
    EXPECT_EQ(baseline, Routers());
    EXPECT_EQ(nullptr, NetLog::EnabledError());
    {
        NetInitializer again;
        EXPECT_EQ(baseline + 3, Routers()) << "a later period makes new routers";
    }
    EXPECT_EQ(baseline, Routers());
}

// The spin word must serialise start-up and shut-down from many threads:
// a lost update of the count would destroy the routers under a live user or
// leave them behind.
TEST(NetInitializer, ManyThreadsComeAndGo) {
    const long baseline = Routers();
    NetInitializer anchor;
    std::vector<std::thread> threads;
    std::atomic<bool> lost{false};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                NetInitializer local;
                if (NetLog::EnabledError() == nullptr) lost = true;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(lost.load());
    EXPECT_EQ(baseline + 3, Routers());
}

// Without the anchor every thread's initializer may start a period of its
// own; the counts must still come back to nothing.
TEST(NetInitializer, ConcurrentPeriodsEndClean) {
    const long baseline = Routers();
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) NetInitializer local;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(baseline, Routers());
    EXPECT_EQ(nullptr, NetLog::EnabledTrace());
}

// A failure part-way must undo what was built, pass the platform's exception
// on unchanged and leave a clean state for the next try.
TEST(NetInitializer, FailedStartUpUndoesItselfAndCanBeRetried) {
    const long baseline = Routers();
    for (int nth : {1, 2, 3}) {
        SCOPED_TRACE(nth);
        KorLog::FailRouterCreation(nth);
        std::unique_ptr<NetInitializer> failed;
        try {
            failed.reset(new NetInitializer);
            ADD_FAILURE() << "the router failure did not reach the caller";
        } catch (const KorBase::ExceptionImpl<KorBase::Message>& e) {
            EXPECT_FALSE(e.GetMessage().empty()) << "the platform's own error object";
        }
        KorLog::FailRouterCreation(0);
        EXPECT_EQ(baseline, Routers());
        EXPECT_EQ(nullptr, NetLog::EnabledError());
        {
            NetInitializer retry;
            EXPECT_EQ(baseline + 3, Routers());
            NetInitializer nested;
        }
        EXPECT_EQ(baseline, Routers());
    }
}

// A copy would count down without having counted up: the class must not be
// copyable, and assignment copies nothing.
TEST(NetInitializer, IsNotCopyableAndAssignmentDoesNothing) {
    static_assert(!std::is_copy_constructible<NetInitializer>::value, "a copy would unbalance the count");
    const long baseline = Routers();
    NetInitializer a;
    NetInitializer b;
    EXPECT_EQ(&a, &(a = b));
    EXPECT_EQ(baseline + 3, Routers());
}

// A record on a disabled router, or with no initializer alive, must be
// skipped whole: an argument with a side effect is not evaluated.
TEST(NetLog, SkippedRecordsEvaluateNoArgument) {
    int evaluated = 0;
    auto touch = [&] { return ++evaluated; };
    NET_LOG_MESSAGE(Error, "no initializer %1", touch());
    EXPECT_EQ(0, evaluated);
    NetInitializer net;
    r7test::LogCapture capture(false);
    NET_LOG_MESSAGE(Trace, "trace off %1", touch());
    EXPECT_EQ(0, evaluated);
    NET_LOG_MESSAGE(Error, "error on %1", touch());
    EXPECT_EQ(1, evaluated);
    EXPECT_EQ(1u, capture.Count("error on 1", "Error"));
}

// The source text is the literal as written with an L before it; the id
// forms carry the code and its name.
TEST(NetLog, RecordFormsCarryTheirSourceText) {
    NetInitializer net;
    r7test::LogCapture capture(true);
    NET_LOG_STRING(Warning, "quote \" and\nline");
    NET_LOG_MESSAGE(Trace, "value=%1, hex=%2", 5, ZELFormat::WideHex, 255u);
    NET_LOG_ID(Error, E_ZEL_READ_FAILED);
    const auto records = capture.Records();
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ("L\"quote \\\" and\\nline\"", records[0].source);
    EXPECT_EQ("Warning", records[0].level);
    EXPECT_EQ("Network Classes", records[0].category);
    EXPECT_EQ("L\"value=%1, hex=%2\"", records[1].source);
    EXPECT_EQ("Trace", records[1].level);
    EXPECT_EQ(2u, records[1].args.size());
    EXPECT_EQ(static_cast<unsigned int>(E_ZEL_READ_FAILED), records[2].message_id);
    EXPECT_EQ("E_ZEL_READ_FAILED", records[2].source);
}

// The error object must carry the unknown domain, id -1 and the text (empty
// when none is given), and be catchable as the message part.
TEST(NetError, CarriesDomainIdAndText) {
    const auto empty = NetError::Make(nullptr);
    EXPECT_EQ(KorBase::MESSAGE_DOMAIN_UNKNOWN, empty.GetDomain());
    EXPECT_EQ(-1, empty.GetID());
    EXPECT_TRUE(empty.GetMessage().empty());
    try {
        NetError::Throw(u"Dispatcher can not be null!");
    } catch (const KorBase::Message& m) {
        EXPECT_EQ(u"Dispatcher can not be null!", m.GetMessage());
        EXPECT_EQ(-1, m.GetID());
    }
    EXPECT_THROW(NetError::Throw(u"x"), std::exception);
}
