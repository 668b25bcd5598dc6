// What each protocol type a host may pass stands for.
#include <gtest/gtest.h>

#include "ZELNetProtocol.h"

namespace {

// A value mapped to the wrong protocol (5 not UDP, an unknown value not TCP)
// would open the wrong kind of socket on both sides.
TEST(ProtocolType, EveryValueStandsForOneProtocol) {
    struct Case {
        int type;
        int protocol;
        bool datagram;
    };
    const Case cases[] = {
        {1, ZEL_PROTOCOL_TCP, false},          {2, ZEL_PROTOCOL_IPX_SPX, false},
        {3, ZEL_PROTOCOL_NETBIOS, false},      {4, ZEL_PROTOCOL_UDP, true},
        {5, ZEL_PROTOCOL_UDP, true},           {0, ZEL_PROTOCOL_TCP, false},
        {-4, ZEL_PROTOCOL_TCP, false},         {6, ZEL_PROTOCOL_TCP, false},
        {0x7FFFFFFF, ZEL_PROTOCOL_TCP, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.protocol, ZELCanonicalProtocol(c.type)) << "type " << c.type;
        EXPECT_EQ(c.datagram, ZELIsDatagramProtocol(c.type)) << "type " << c.type;
    }
}

}  // namespace
