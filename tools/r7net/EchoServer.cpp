/*
 * Brings up an echo service on the library's network server and takes it down again. A start
 * creates the server around its dispatcher, applies the settings one after another, and hands the
 * object out only when each step returned 0. From then on one flag says whether a stop is still
 * owed, and both the explicit stop and the destructor go by it.
 */
#include "EchoServer.h"

#include <r7net/ZELNetCloseObserver.h>
#include <r7net/ZELNetListeningSocket.h>
#include <r7net/ZELNetProtocol.h>
#include <r7net/ZELNetServerPort.h>
#include <r7net/ZELNetSettings.h>
#include <r7net/ZELNetStatus.h>

#include <cstdio>
#include <iostream>
#include <vector>

#include "OutputFormat.h"
#include "Protocol.h"

namespace r7tool {

namespace {}  // namespace

std::string StatusText(int status) {
    const char* name = ZELNetStatusName(status);
    char code[16];
    // The cast prints a negative status as its 32-bit pattern, so -1 gives 0xFFFFFFFF: ten
    // characters and the terminator, which fit in code.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned int>(status));
    std::string text = std::string(name != nullptr ? name : "unknown status") + " (" + code + ")";
    // The Error record that names the fault is held back (ToolReportsErrors),
    // so the line says it, and where to look for the rest.
    if (status == E_ZEL_BAD_SETTINGS) {
        ZELNetSettingsState settings;
        ZELNetReadSettings(settings);
        if (!settings.store_problem.empty()) text += ": " + settings.store_problem;
        text += " (r7net settings lists every problem)";
    }
    return text;
}

// Stores what startOnce will use and makes the dispatcher; the library's server comes later. tls_
// is a borrowed pointer that this class reads only in startOnce.
EchoServer::EchoServer(int protocol, int port, int threads, int timeout_ms,
                       const ZELNetAccessSettings& access, const ZELNetTlsSettings* tls,
                       const ZELNetServerLimits& limits, const ZELNetServerThreadLimits& thread_limits,
                       int listening_socket)
    : protocol_(protocol),
      port_(port),
      threads_(threads),
      access_(access),
      limits_(limits),
      thread_limits_(thread_limits),
      dispatcher_(new EchoDispatcher(ZELIsDatagramProtocol(protocol), timeout_ms)),
      tls_(tls),
      listening_socket_(listening_socket) {}

EchoServer::~EchoServer() {
    Stop();
    // The server holds a raw pointer to the dispatcher, so it goes first; dispatcher_ is released
    // after this body ends.
    delete server_;
}

std::unique_ptr<EchoServer> EchoServer::Start(int protocol, int port, int threads, std::string& error,
                                              int timeout_ms, const ZELNetAccessSettings& access,
                                              const ZELNetTlsSettings* tls, const ZELNetServerLimits& limits,
                                              const ZELNetServerThreadLimits& thread_limits,
                                              int listening_socket) {
    std::unique_ptr<EchoServer> server(new EchoServer(protocol, port, threads, timeout_ms, access, tls,
                                                      limits, thread_limits, listening_socket));
    const int status = server->startOnce();
    if (status != 0) {
        // Returning null destroys the local object, whose destructor stops the server if it was
        // already running.
        error = StatusText(status);
        return nullptr;
    }
    if (server->Threads() != threads)
        std::cerr << "r7net: " << ProtocolName(protocol) << " is served by "
                  << Counted(static_cast<uint64_t>(server->Threads()), "network thread") << "; --threads "
                  << threads << " is not used\n";
    return server;
}

int EchoServer::startOnce() {
    try {
        server_ = ZELNetCreateServer(dispatcher_.get(), protocol_, port_, threads_, nullptr);
    } catch (...) {
        return ZEL_UNKNOWN_EXCEPTION_CAUGHT;
    }
    if (server_ == nullptr) return E_FAIL;
    ZELNetSetAccessSettings(server_, access_);
    // Port 0 asks the library for a port nobody uses, the system's pick
    // for tcp and udp, and the port it bound is the one served.
    int status = port_ == 0 ? ZELNetSetServerAnyFreePort(server_) : 0;
    // Each step runs only while status is 0, so the first failure is the one returned and start()
    // is not reached after it.
    if (status == 0) status = ZELNetSetServerLimits(server_, limits_);
    if (status == 0) status = ZELNetSetServerThreadLimits(server_, thread_limits_);
    if (status == 0 && !ZELIsDatagramProtocol(protocol_))
        status = ZELNetSetServerCloseObserver(server_, dispatcher_.get());
    if (status == 0 && tls_ != nullptr) status = ZELNetServerUseTls(server_, *tls_);
    if (status == 0 && listening_socket_ >= 0)
        status = ZELNetSetServerListeningSocket(server_, listening_socket_);
    if (status == 0) status = server_->start();
    // Set before the bound port is read: if that read fails, Start reports an error, yet the
    // destructor still sees a running server and stops it.
    running_ = status == 0;
    if (running_ && port_ == 0) status = ZELNetGetServerBoundPort(server_, port_);
    return status;
}

int EchoServer::Stop() {
    if (!running_) return 0;
    // Cleared before the call, so a second Stop returns 0 even when this one gave a failure.
    running_ = false;
    return server_->stop();
}

}  // namespace r7tool
