// r7net send: one request, its reply printed.
#include <r7net/ZELNetProtocol.h>

#include <iostream>

#include "Commands.h"
#include "EchoClient.h"
#include "EchoServer.h"
#include "LibraryLog.h"
#include "Options.h"
#include "OutputFormat.h"
#include "Protocol.h"
#include "SystemReason.h"
#include "TlsOptions.h"

namespace r7tool {

namespace {

// One space between words and none at the ends: "a" and "b" give "a b", and no words give an empty
// string.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
    return out;
}

// The newline is added to raw replies too, so redirected output is one byte longer than the reply.
void printReply(const std::string& bytes, bool hex) { std::cout << (hex ? HexBytes(bytes) : bytes) << "\n"; }

// What a frame can carry after its length field.
constexpr size_t kMaxPayload = 104857600 - 4;

// Standard input to its end, as nc and socat users pipe a payload in.
std::string standardInput() {
    std::cin >> std::noskipws;
    std::string bytes;
    char chunk[65536];
    // The last read usually comes up short and fails, yet gcount still tells what it brought:
    // 150000 bytes arrive as 65536, 65536 and 18928. The read after that brings 0 and ends the
    // loop.
    while (std::cin.read(chunk, sizeof chunk) || std::cin.gcount() > 0) {
        bytes.append(chunk, static_cast<size_t>(std::cin.gcount()));
        // Checked after each chunk, so endless input is refused at most one chunk past the limit
        // instead of filling memory.
        if (bytes.size() > kMaxPayload)
            throw UsageError(
                "standard input holds more than a frame carries (100 MiB): send it in parts of at most that");
    }
    return bytes;
}

// The payload words, "-" standing for standard input (read once); no words
// at all mean "-".
std::vector<std::string> payloadWords(const std::vector<std::string>& positional) {
    std::vector<std::string> words = positional.empty() ? std::vector<std::string>{"-"} : positional;
    bool read = false;
    // Each "-" is replaced in its own place, so piped bytes can stand between typed words. A
    // second one is refused, as the input is already at its end and would give an empty word.
    for (std::string& word : words) {
        if (word != "-") continue;
        if (read) throw UsageError("standard input ('-') can be read only once");
        word = standardInput();
        read = true;
    }
    return words;
}

// Why a TLS step failed, as the library's record says; else the system's reason.
std::string explained(const ToolReportsErrors& records, const SystemReason& reason) {
    const std::string tls = records.TlsReason();
    return tls.empty() ? reason.Suffix() : tls;
}

}  // namespace

int RunSend(const Arguments& args) {
    const Options options(args,
                          Joined({{"--protocol", true},
                                  {"--host", true},
                                  {"--port", true},
                                  {"--collection", false},
                                  {"--hex", false},
                                  {"--timeout", true}},
                                 ClientTlsRules()),
                          true);
    // The protocol comes first because both the default host and the check of a given one depend
    // on it.
    const int protocol = ParseProtocol(options.Text("--protocol", "tcp"));
    const std::string host = CheckedServerName(protocol, options.Text("--host", LocalServerName(protocol)));
    const int port = static_cast<int>(options.Integer("--port", ZEL_DEFAULT_PORT, 1, 65535));
    const int timeout_ms = static_cast<int>(options.Duration("--timeout", 5000, 1, 3600000, "ms"));
    const bool hex = options.Has("--hex");
    const std::unique_ptr<ZELNetTlsSettings> tls = ClientTlsSettings(options);
    // The reply wait bounds the handshake too.
    if (tls) tls->handshake_timeout_ms = static_cast<unsigned int>(timeout_ms);
    // Standard input is read to its end before connecting, so a slow pipe does not keep a
    // connection waiting and an oversized payload fails without one.
    const std::vector<std::string> words = payloadWords(options.Positional());

    // Created before the connect and kept to the end of the function, since both failure messages
    // below draw on what it recorded.
    const ToolReportsErrors reported_below;
    int status = 0;
    SystemReason reason;
    // A null tls pointer means a connection without TLS settings. The settings are declared
    // earlier and so outlive the client.
    std::unique_ptr<EchoClient> client =
        EchoClient::Connect(protocol, host, port, timeout_ms, status, tls.get());
    if (!client)
        throw CommandFailure("connect to " + host + " port " + std::to_string(port) +
                             " failed: " + StatusText(status) + explained(reported_below, reason));
    // Taken anew once connected, so that a failed exchange is not explained by something left over
    // from connecting.
    reason = SystemReason();
    // As a collection each word travels as a block of its own, and each block of the reply gets
    // its own line. Otherwise the words make one frame: "a" and "b" are two blocks here, but the
    // single payload "a b" below.
    if (options.Has("--collection")) {
        std::vector<std::string> reply;
        status = client->ExchangeCollection(words, reply);
        if (status == 0)
            for (const std::string& block : reply) printReply(block, hex);
    } else {
        std::string reply;
        status = client->ExchangeFrame(joined(words), reply);
        if (status == 0) printReply(reply, hex);
    }
    // Both branches print only on status 0, so a failed exchange leaves standard output empty and
    // ends here.
    if (status != 0)
        throw CommandFailure("no reply: " + StatusText(status) + explained(reported_below, reason));
    return 0;
}

}  // namespace r7tool
