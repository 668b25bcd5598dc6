// The record a network thread publishes: values, copies, stepping, layout, its printed line and its counters.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "CountedThreadInfo.h"
#include "ThreadSnapshot.h"
#include "ZELNetStatus.h"
#include "ZELNetThreadInfo.h"

namespace {

std::u16string Printed(ZELNetThreadInfo& info) {
    std::basic_ostringstream<char16_t> out;
    info.Print(out);
    EXPECT_TRUE(out.good());
    return out.str();
}

TEST(ThreadInfoTest, PrintWritesOneLinePerState) {
    // Catches a line that cannot be written to a 16-bit stream (no numeric
    // facets there), a misplaced number, or output for an unset record.
    struct Case {
        int32_t state, count, index, socket, total;
        const char16_t* line;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, u"Starting network dispatching.\n"},
        {1, 0, 0, 0, 0, u"Has no connections and is waiting for accept_new_connection_mutex.\n"},
        {2, 7, 0, 0, 0, u"Connections =7: Listening and holding accept_new_connection_mutex.\n"},
        {3, 2, 0, 0, 0, u"Connections =2: Listening.\n"},
        {4, 64, 0, 0, 0, u"Connections =64: Detected new connection request.\n"},
        {5, 3, 2, 1234, 3,
         u"Connections =3: Processing input.Connection Index = 2 Socket Number = 1234 Total requests = 3\n"},
        {5, -1, 0, -2147483647 - 1, 2147483647,
         u"Connections =-1: Processing input.Connection Index = 0 Socket Number = -2147483648 Total requests "
         u"= "
         u"2147483647\n"},
        {-1, 5, 5, 5, 5, u""},
        {6, 5, 5, 5, 5, u""},
    };
    for (const Case& c : cases) {
        ZELNetThreadInfo info(c.state, c.count, c.index, c.socket, c.total);
        EXPECT_EQ(Printed(info), c.line) << "state " << c.state;
    }
}

TEST(ThreadInfoTest, ValuesCopiesAndDefaults) {
    // Catches fields stored out of order, a default that is not unset, or
    // copies that lose a field.
    ZELNetThreadInfo unset;
    int32_t v[5];
    unset.GetNetThreadInfo(v[0], v[1], v[2], v[3], v[4]);
    EXPECT_EQ(std::vector<int32_t>(v, v + 5), (std::vector<int32_t>{-1, 0, 0, 0, 0}));
    EXPECT_EQ(Printed(unset), u"");

    ZELNetThreadInfo info;
    info.SetNetThreadInfo(5, 3, 2, 1234, 3);
    ZELNetThreadInfo copy(info);
    ZELNetThreadInfo assigned;
    assigned = info;
    ZELNetThreadInfo filled;
    EXPECT_EQ(filled.CopyThreadInfo(&info), 0);
    for (ZELNetThreadInfo* r : {&copy, &assigned, &filled}) {
        r->GetNetThreadInfo(v[0], v[1], v[2], v[3], v[4]);
        EXPECT_EQ(std::vector<int32_t>(v, v + 5), (std::vector<int32_t>{5, 3, 2, 1234, 3}));
    }
}

TEST(ThreadInfoTest, NullArgumentsAndStepping) {
    // Catches a null argument that crashes or changes the record, or a step
    // through the array with the base class's element size.
    ZELNetThreadInfo* block = new ZELNetThreadInfo[3];
    block[0].SetNetThreadInfo(3, 1, 0, 0, 0);
    EXPECT_EQ(block[0].CopyThreadInfo(nullptr), E_POINTER);
    EXPECT_EQ(block[0].NextThreadInfo(nullptr, 1), E_POINTER);
    int32_t state, count, index, socket, total;
    block[0].GetNetThreadInfo(state, count, index, socket, total);
    EXPECT_EQ(state, 3);
    EXPECT_EQ(count, 1);

    ZELThreadInfo* base = &block[0];
    ZELThreadInfo* step = nullptr;
    EXPECT_EQ(base->NextThreadInfo(&step, 0), 0);
    EXPECT_EQ(step, &block[0]);
    EXPECT_EQ(base->NextThreadInfo(&step, 2), 0);
    EXPECT_EQ(step, &block[2]);
    ZELNetFreeThreadInfos(block);
    ZELNetFreeThreadInfos(nullptr);
}

TEST(ThreadInfoTest, BlockKeepsTheLayoutAHostStepsBy) {
    // Catches a record that grew or moved its fields: a host built against
    // the published header steps the block GetThreadInfos hands out by 56
    // bytes and reads the five fields after the base's 32.
    if (sizeof(void*) != 8) GTEST_SKIP() << "the published layout is the 64-bit one";
    constexpr size_t kHostRecordSize = 56;
    constexpr size_t kHostFieldsAt = 32;
    EXPECT_EQ(sizeof(ZELNetThreadInfo), kHostRecordSize);
    constexpr int kRecords = 3;
    ZELNetThreadInfo* block = new ZELNetThreadInfo[kRecords];
    for (int i = 0; i < kRecords; ++i) block[i].SetNetThreadInfo(i + 1, 10 * i, 20 * i, 30 * i, 40 * i);
    const char* bytes = reinterpret_cast<const char*>(block);
    for (int i = 0; i < kRecords; ++i) {
        int32_t host_view[5];
        std::memcpy(host_view, bytes + static_cast<size_t>(i) * kHostRecordSize + kHostFieldsAt,
                    sizeof host_view);
        EXPECT_EQ(std::vector<int32_t>(host_view, host_view + 5),
                  (std::vector<int32_t>{i + 1, 10 * i, 20 * i, 30 * i, 40 * i}))
            << "record " << i;
    }
    ZELNetFreeThreadInfos(block);
}

TEST(ThreadInfoTest, CountersAddUpAndReachSnapshots) {
    // Catches counters that a snapshot of the loop's record drops, an
    // addition that overwrites instead of adding, a snapshot array stepped
    // by the public record's size, or counters invented for a record that
    // has none.
    CountedThreadInfo info;
    info.SetNetThreadInfo(5, 3, 2, 1234, 3);
    for (int i = 0; i < 2; ++i) {
        info.add(&ZELNetThreadCounters::dispatched_requests, 2);
        info.add(&ZELNetThreadCounters::received_bytes, 10);
    }
    info.add(&ZELNetThreadCounters::closed_idle, 1);
    const ZELNetThreadInfo plain(4, 1, 0, 0, 0);

    ThreadSnapshot snapshots[2];
    ZELThreadInfo* second = nullptr;
    ASSERT_EQ(snapshots[0].NextThreadInfo(&second, 1), 0);
    ASSERT_EQ(second, &snapshots[1]);
    ASSERT_EQ(snapshots[0].CopyThreadInfo(&info), 0);
    ASSERT_EQ(second->CopyThreadInfo(const_cast<ZELNetThreadInfo*>(&plain)), 0);
    EXPECT_EQ(snapshots[0].CopyThreadInfo(nullptr), E_POINTER);

    int32_t v[5];
    snapshots[0].GetNetThreadInfo(v[0], v[1], v[2], v[3], v[4]);
    EXPECT_EQ(std::vector<int32_t>(v, v + 5), (std::vector<int32_t>{5, 3, 2, 1234, 3}));
    const ZELNetThreadCounters& seen = snapshots[0].counters();
    EXPECT_EQ(seen.dispatched_requests, 4u);
    EXPECT_EQ(seen.received_bytes, 20u);
    EXPECT_EQ(seen.closed_idle, 1u);
    EXPECT_EQ(seen.accepted_connections, 0u);
    snapshots[1].GetNetThreadInfo(v[0], v[1], v[2], v[3], v[4]);
    EXPECT_EQ(v[0], 4);
    EXPECT_EQ(snapshots[1].counters().dispatched_requests, 0u);
}

}  // namespace
