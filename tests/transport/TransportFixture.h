// Internal: the common set-up of the transport tests (connections over loopback pairs).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "LibraryTest.h"
#include "StrongPtr.h"
#include "TestSupport.h"
#include "TransportSupport.h"
#include "ZELNetConnection.h"
#include "ZELNetProtocol.h"

using ConnectionPtr = KorBase::StrongPtr<ZELNetConnection>;

// The transport tests' fixture: connections over loopback socket pairs.
class TransportTest : public r7test::LibraryTest {
protected:
    // The connection takes the library side of the pair over.
    static ConnectionPtr Wrap(r7test::SocketPair& pair, short protocol) {
        ConnectionPtr connection(new ZELNetConnection(
            pair.library, reinterpret_cast<const sockaddr*>(&pair.library_peer), protocol));
        pair.ForgetLibrary();
        return connection;
    }
    static ConnectionPtr TcpConnection(r7test::SocketPair& pair, short protocol = ZEL_PROTOCOL_TCP) {
        EXPECT_TRUE(r7test::MakeTcpPair(pair));
        return Wrap(pair, protocol);
    }
    static ConnectionPtr UdpConnection(r7test::SocketPair& pair, bool connect_library = true) {
        EXPECT_TRUE(r7test::MakeUdpPair(pair, connect_library));
        return Wrap(pair, ZEL_PROTOCOL_UDP);
    }

    // Reads one frame through the raw path and gives it back as a string.
    static int ReadFrame(ZELNetConnection& connection, std::string* out) {
        char* buffer = nullptr;
        unsigned int size = 0;
        int result = connection.Read(&buffer, 0, &size);
        if (result == 0) {
            out->assign(buffer, size);
            ::operator delete(buffer);
        }
        return result;
    }
};
