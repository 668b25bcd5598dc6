// A host built against the installed library only: start-up from several
// threads, the version, the exported check function, a client and a server. It includes
// its own Message.h beside the library's headers.
#include <r7net/NetInitializer.h>
#include <r7net/ZELNetClient.h>
#include <r7net/ZELNetServer.h>
#include <r7net/ZELNetVersion.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "Message.h"

static_assert(HOST_OWN_MESSAGE_H, "the host's Message.h was shadowed by the library's");
// The language level is the host's choice; the library must not put it back.
#ifdef HOST_EXPECTS_CPLUSPLUS
static_assert(__cplusplus == HOST_EXPECTS_CPLUSPLUS, "the host's -std was overridden");
#endif

namespace {

class NullDispatcher : public ZELNetDispatcher {
public:
    int Dispatch(ZELChannel*) override { return 1; }
};

int fail(const char* what) {
    std::fprintf(stderr, "host: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) NetInitializer again;
        });
    for (std::thread& thread : threads) thread.join();

    // The library installed beside these headers is the version they say.
    if (std::strcmp(ZELNetVersion(), R7NET_VERSION_STRING) != 0)
        return fail("ZELNetVersion differs from the headers");
    NetInitializer net;
    if (TestExport_purecall() != 255) return fail("TestExport_purecall did not give 255");
    KorBase::ReturnPtrI<ZELNetClient> client = ZELNetCreateClient(u"127.0.0.1", 1, 0);
    if (!client || client->isServerConnected()) return fail("no unconnected client");
    NullDispatcher dispatcher;
    ZELNetServer* server = ZELNetCreateServer(&dispatcher, 1, 0, 1, nullptr);
    if (server == nullptr) return fail("no server");
    delete server;
    std::puts("host: ok");
    return 0;
}
