// A host that calls only client functions of libR7Net and none of
// libR7Platform, as a client program does. Linked with --as-needed, it lists
// libR7Net alone, so it starts only when libR7Net finds libR7Platform by
// itself.
#include <r7net/NetInitializer.h>
#include <r7net/ZELNetClient.h>

#include <cstdio>

int main() {
    NetInitializer net;
    KorBase::ReturnPtrI<ZELNetClient> client = ZELNetCreateClient(u"127.0.0.1", 1, 0);
    if (!client || client->isServerConnected()) {
        std::fputs("client host: no unconnected client\n", stderr);
        return 1;
    }
    std::puts("client host: ok");
    return 0;
}
