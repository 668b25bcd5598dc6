// The record a network thread publishes: values, copies, stepping and its printed line.
#include <gtest/gtest.h>

#include <sstream>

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

TEST(ThreadInfoTest, CountersAddUpAndTravelWithEveryCopy) {
    // Catches counters that a copy of the record drops (the server hands out
    // copies), or an addition that overwrites instead of adding.
    ZELNetThreadInfo info;
    ZELNetThreadCounters delta;
    delta.dispatched_requests = 2;
    delta.received_bytes = 10;
    info.AddNetThreadCounters(delta);
    delta.closed_idle = 1;
    info.AddNetThreadCounters(delta);
    ZELNetThreadInfo copy(info);
    ZELNetThreadInfo assigned;
    assigned = info;
    ZELNetThreadInfo filled;
    EXPECT_EQ(filled.CopyThreadInfo(&info), 0);
    for (ZELNetThreadInfo* r : {&info, &copy, &assigned, &filled}) {
        ZELNetThreadCounters seen;
        r->GetNetThreadCounters(seen);
        EXPECT_EQ(seen.dispatched_requests, 4u);
        EXPECT_EQ(seen.received_bytes, 20u);
        EXPECT_EQ(seen.closed_idle, 1u);
        EXPECT_EQ(seen.accepted_connections, 0u);
    }
}

}  // namespace
