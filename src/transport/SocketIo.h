// Internal: the plain path of a connection: one send or receive on its socket.
#pragma once

#include "ConnectionIo.h"
#include "WinSock.h"

class ZELNetConnection;

// Built where it is used, around the socket of one call; holds nothing.
class SocketIo final : public ConnectionIo {
public:
    // iOwner (may be null): a failed receive on an owner that is closing is
    // expected and not worth a record.
    SocketIo(SOCKET iSocket, ZELNetConnection* iOwner) : socket_(iSocket), owner_(iOwner) {}

    int send(const char* data, unsigned int length, unsigned int* oSent) override;
    int receive(char* buffer, unsigned int length, unsigned int* oReceived) override;
    int sendAvailable(const char* data, unsigned int length, unsigned int* oSent) override;
    int receiveAvailable(char* buffer, unsigned int length, unsigned int* oReceived) override;
    bool holdsInput() override { return false; }

private:
    SOCKET socket_;
    ZELNetConnection* owner_;
};
