// Fuzz target: what a peer sends a TLS server before its handshake is done,
// in chunks the input chooses, driven step by step as a server's network
// thread drives it (one step per readable socket, never a wait). Every input
// must end in a failure that stays failed, or stay pending until the peer
// goes; nothing may crash, hang, or stay open.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "ChunkedInput.h"
#include "FeedConnection.h"
#include "SelfSignedCertificate.h"
#include "TlsContext.h"
#include "TlsSession.h"

using r7fuzz::Require;

namespace {

// Null when the library has no TLS: every input is then skipped.
TlsContext* ServerContext() {
    static std::shared_ptr<TlsContext> context = [] {
        std::shared_ptr<TlsContext> made;
        char directory[] = "/tmp/r7net-fuzz-tls-XXXXXX";
        if (mkdtemp(directory) == nullptr) return made;
        ZELNetTlsSettings settings;
        settings.certificate_file = std::string(directory) + "/server.pem";
        settings.key_file = std::string(directory) + "/server.key";
        if (r7fuzz::WriteSelfSignedCertificate(settings.certificate_file, settings.key_file))
            CreateTlsContext(TlsContext::Role::Server, settings, u"the fuzz target", &made);
        // Loaded into the context: the files are no longer needed.
        std::remove(settings.certificate_file.c_str());
        std::remove(settings.key_file.c_str());
        std::remove(directory);
        return made;
    }();
    return context.get();
}

bool WaitReadable(SOCKET socket) {
    WinSock::fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    const WinSock::timeval wait{0, 50000};
    return WinSock::select(0, &readable, nullptr, nullptr, &wait) > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (16u << 10)) return 0;
    TlsContext* context = ServerContext();
    if (context == nullptr) return 0;
    r7fuzz::ChunkedInput input = r7fuzz::SplitChunkedInput(data, size);
    input.ipx = false;
    r7fuzz::FeedConnection(input, [&](ZELNetConnection& connection) {
        TlsSession* session = connection.tlsSession();
        if (session == nullptr) {
            std::unique_ptr<TlsEngine> engine = context->newSession("");
            if (engine)
                connection.useTls(std::make_unique<TlsSession>(std::move(engine), connection.getNetHandle(),
                                                               &connection, "fuzz peer", 200));
            return connection.tlsSession() != nullptr;
        }
        TlsSession::Step step = WaitReadable(connection.getNetHandle()) ? session->continueHandshake(true)
                                                                        : TlsSession::Step::Pending;
        if (step == TlsSession::Step::Pending && session->abandonIfOverdue()) step = TlsSession::Step::Failed;
        // A peer that never answers the server's hello cannot finish.
        Require(step != TlsSession::Step::Done && !session->handshakeDone());
        if (step == TlsSession::Step::Pending) return true;
        Require(session->continueHandshake(true) == TlsSession::Step::Failed);
        Require(session->abandonIfOverdue());
        return false;
    });
    return 0;
}
