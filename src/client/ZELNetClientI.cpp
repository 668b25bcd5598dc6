#include "ZELNetClientI.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "EmulationAccess.h"
#include "IpAddress.h"
#include "IpxAddressText.h"
#include "NetBiosServerName.h"
#include "NetLog.h"
#include "PeerText.h"
#include "Process.h"
#include "ServerAddress.h"
#include "SettingsReview.h"
#include "Strings.h"
#include "TlsRegistrySettings.h"
#include "TlsSession.h"
#include "ZELNetProtocol.h"

namespace {

constexpr int kAttempts = 5;
// NetBIOS and IPX pause this long after each failed attempt.
constexpr unsigned int kRetryWaitMs = 5;

// The first attempt's error tells a host that is not there from one that refused.
int classifyTcpFailure(int first_error) {
    // A refusal on the first attempt gives E_ZEL_CONNECT_FAILED even if later ones time out. When
    // no attempt failed, first_error is 0 and the result goes unused, as adoptOrClose returns it
    // only without a connection.
    return (first_error == WinSock::WSAETIMEDOUT || first_error == WinSock::WSAEHOSTDOWN)
               ? E_ZEL_SERVER_UNREACHABLE
               : E_ZEL_CONNECT_FAILED;
}

}  // namespace

ZELNetClientI::ZELNetClientI(const std::u16string& iServerName, int iProtocol, int iPort)
    : ZELNetConnection(),
      ZELNetClient(),
      server_name(iServerName),
      port(0),
      protocol_type(iProtocol),
      sockets_started(false) {
    NET_LOG_MESSAGE(Trace, "ZELNetClientI::ZELNetClientI(iServerName=%1, iProtocol=%2, iPort=%3)",
                    server_name, iProtocol, iPort);
    WSADATA data;
    // Not reported here: a failure shows as a failed socket in connectServer.
    sockets_started = WSAStartup(0x0101, &data) == 0;
    port = iPort > 0 ? iPort : ZEL_DEFAULT_PORT;
}

ZELNetClientI::~ZELNetClientI() {
    NET_LOG_STRING(Trace, "ZELNetClientI::~ZELNetClientI()");
    // Closed before WSACleanup: once the last start-up is undone the sockets
    // layer refuses closesocket, and the connection's own destructor would
    // leave the descriptor open.
    Close();
    // Cleaning up after a failed start-up would take a count away from
    // another user of the sockets layer and close its sockets.
    if (sockets_started) WSACleanup();
}

int ZELNetClientI::connectServer(bool iNoRetry) {
    NET_LOG_STRING(Trace, "ZELNetClientI::connectServer()");
    const NetLog::FailureScope failure(last_failure);
    // A second connect would otherwise orphan the socket already held.
    if (IsConnected()) Close();
    // Settings that cannot be read must not leave a client in the clear or
    // open to others where they asked for TLS or for the owner only.
    if (const int unusable = CheckSettingsBefore("ZELNetClient connectServer()")) return unusable;
    switch (ZELCanonicalProtocol(protocol_type)) {
        case ZEL_PROTOCOL_IPX_SPX:
            return connect_ipx();
        case ZEL_PROTOCOL_NETBIOS:
            return connect_nb();
        case ZEL_PROTOCOL_UDP:
            return connect_udp();
        default:
            return connect_tcp(iNoRetry);
    }
}

void ZELNetClientI::disconnect() {
    NET_LOG_STRING(Trace, "ZELNetClientI::disconnect()");
    Close();
}

bool ZELNetClientI::isServerConnected() { return IsConnected(); }

bool ZELNetClientI::resolve(bool iDatagram, std::vector<sockaddr_storage>& oRecords) {
    const std::string name = KorBase::WideCharToMultiByte(server_name, false);
    if (ResolveServerAddresses(name, port, iDatagram, oRecords)) return true;
    NetLog::FailureCapture::note("\"" + name + "\" is no address and resolves to none");
    return false;
}

int ZELNetClientI::connect_tcp(bool iNoRetry) {
    std::vector<sockaddr_storage> records;
    if (!resolve(false, records)) return E_ZEL_BAD_ADDRESS;
    std::srand(static_cast<unsigned int>(KorBase::GetCurrentThreadID()));
    const int limit = iNoRetry ? 1 : kAttempts;
    // The first attempt of the first address classifies a failure of all.
    int first_error = 0;
    bool first_attempt = true;
    bool any_socket = false;
    for (const sockaddr_storage& record : records) {
        const sockaddr* address = reinterpret_cast<const sockaddr*>(&record);
        SOCKET s = socket(record.ss_family, SOCK_STREAM, 0);
        if (s == INVALID_SOCKET) {
            NET_LOG_MESSAGE(Error, "ZELNetClientI::connect_tcp: socket() failed with error %1",
                            WSAGetLastError());
            continue;
        }
        any_socket = true;
        bool connected_now = false;
        for (int attempt = 0; attempt < limit && !connected_now; ++attempt) {
            connected_now = connect(s, address, SocketRecordLength(address)) == 0;
            if (connected_now) break;
            if (first_attempt) first_error = WSAGetLastError();
            first_attempt = false;
            KorBase::Sleep(static_cast<unsigned int>(std::rand() % 5 + 1));
        }
        if (connected_now) {
            Init(s, address, static_cast<short>(protocol_type));
            return startTls();
        }
        closesocket(s);
    }
    // Every address refused a socket: nothing was tried.
    if (!any_socket) return E_ZEL_SOCKET_FAILED;
    // The records name no cause; the host's failure text does.
    NetLog::FailureCapture::noteSocketError("connect()", first_error);
    recordConnectFailure(records);
    return classifyTcpFailure(first_error);
}

void ZELNetClientI::recordConnectFailure(const std::vector<sockaddr_storage>& iTried) {
    // One address is what the name was always resolved to; several are named.
    if (iTried.size() > 1)
        NET_LOG_MESSAGE(Error, "ZELNetClientI: no address of %1 answered (tried %2)", server_name,
                        TriedAddressesText(iTried));
    NET_LOG_ID(Error, E_ZEL_CONNECT_FAILED);
}

int ZELNetClientI::configureTls(const ZELNetTlsSettings& iSettings) {
    const NetLog::FailureScope failure(last_failure);
    if (ZELCanonicalProtocol(protocol_type) != ZEL_PROTOCOL_TCP) {
        NET_LOG_ID_MESSAGE(Error, E_ZEL_TLS_BAD_SETTINGS, u"protocol", u"TLS runs over TCP only");
        return E_ZEL_TLS_BAD_SETTINGS;
    }
    std::shared_ptr<TlsContext> context;
    const int result = CreateTlsContext(TlsContext::Role::Client, iSettings, u"ZELNetClientUseTls", &context);
    if (result != 0) return result;
    host_tls = context;
    host_tls_name = iSettings.server_name;
    return 0;
}

int ZELNetClientI::tlsForThisConnect(std::shared_ptr<TlsContext>* oContext, std::string* oExpectedName) {
    *oContext = host_tls;
    *oExpectedName = host_tls_name;
    if (host_tls) return 0;
    bool wanted = false;
    ZELNetTlsSettings settings;
    const int result = ReadClientTlsSettings(&wanted, &settings);
    // A failed read counts as a refusal, so startTls closes the connection and does not fall back
    // to plain TCP. A result of 0 with wanted false leaves the context null, which means no TLS.
    if (result != 0 || !wanted) return result;
    *oExpectedName = settings.server_name;
    return CreateTlsContext(TlsContext::Role::Client, settings, u"the client settings key", oContext);
}

int ZELNetClientI::startTls() {
    std::shared_ptr<TlsContext> context;
    std::string expected_name;
    int result = tlsForThisConnect(&context, &expected_name);
    if (result == 0 && !context) return 0;
    if (result == 0) result = handshakeWith(*context, expected_name);
    if (result != 0) Close();
    return result;
}

int ZELNetClientI::handshakeWith(TlsContext& iContext, std::string iExpectedName) {
    if (iExpectedName.empty())
        iExpectedName = CertificateNameOf(KorBase::WideCharToMultiByte(server_name, false));
    const std::string peer = PeerText(peerAddress());
    std::unique_ptr<TlsEngine> engine = iContext.newSession(iExpectedName);
    if (!engine) {
        NET_LOG_ID_MESSAGE(Error, E_ZEL_TLS_HANDSHAKE_FAILED, peer, u"no memory for the session");
        return E_ZEL_TLS_HANDSHAKE_FAILED;
    }
    auto session = std::make_unique<TlsSession>(std::move(engine), getNetHandle(), this, peer,
                                                iContext.handshakeTimeout(getReceiveTimeOut()));
    TlsSession& started = *session;
    useTls(std::move(session));
    return started.handshake();
}

int ZELNetClientI::connect_nb() {
    NET_LOG_STRING(Trace, "ZELNetClientI::connect_nb()");
    SOCKET s = socket(AF_NETBIOS, SOCK_SEQPACKET, 0);
    if (s == INVALID_SOCKET) return E_ZEL_SOCKET_FAILED;
    if (EmulationOpenToAllUsers()) WinSock::AllowEveryLocalUser(s, true);
    SOCKADDR_NB record;
    std::memset(&record, 0, sizeof record);
    record.snb_family = AF_NETBIOS;
    record.snb_type = NETBIOS_UNIQUE_NAME;
    BuildNetBiosServerName(port, record.snb_name);
    bool connected_now = false;
    for (int attempt = 0; attempt < kAttempts && !connected_now; ++attempt) {
        connected_now = connect(s, reinterpret_cast<const sockaddr*>(&record), sizeof record) == 0;
        if (!connected_now) KorBase::Sleep(kRetryWaitMs);
    }
    return adoptOrClose(s, connected_now, reinterpret_cast<const sockaddr*>(&record), E_ZEL_CONNECT_FAILED,
                        WSAGetLastError());
}

int ZELNetClientI::connect_ipx() {
    NET_LOG_STRING(Trace, "ZELNetClientI::connect_ipx()");
    const std::string text = KorBase::WideCharToMultiByte(server_name, false);
    SOCKET s = socket(AF_IPX, SOCK_STREAM, NSPROTO_SPX);
    if (s == INVALID_SOCKET) return E_ZEL_SOCKET_FAILED;
    if (EmulationOpenToAllUsers()) WinSock::AllowEveryLocalUser(s, true);
    // 14 bytes go to connect; Init copies 16, so the record sits in a
    // zeroed buffer of that size.
    union {
        SOCKADDR_IPX ipx;
        sockaddr_in room;
    } record;
    std::memset(&record, 0, sizeof record);
    record.ipx.sa_family = AF_IPX;
    ParseIpxAddressText(text, record.ipx.sa_netnum, record.ipx.sa_nodenum);
    // Host byte order on purpose: the server binds its socket number the same way.
    record.ipx.sa_socket = static_cast<unsigned short>(port & 0xFFFF);
    bool connected_now = false;
    for (int attempt = 0; attempt < kAttempts && !connected_now; ++attempt) {
        connected_now = connect(s, reinterpret_cast<const sockaddr*>(&record.ipx), sizeof record.ipx) == 0;
        if (!connected_now) KorBase::Sleep(kRetryWaitMs);
    }
    return adoptOrClose(s, connected_now, reinterpret_cast<const sockaddr*>(&record),
                        E_ZEL_SERVER_UNREACHABLE, WSAGetLastError());
}

int ZELNetClientI::connect_udp() {
    std::vector<sockaddr_storage> records;
    if (!resolve(true, records)) return E_ZEL_BAD_ADDRESS;
    bool any_socket = false;
    int first_error = 0;
    for (const sockaddr_storage& record : records) {
        const sockaddr* address = reinterpret_cast<const sockaddr*>(&record);
        SOCKET s = socket(record.ss_family, SOCK_DGRAM, 0);
        if (s == INVALID_SOCKET) continue;
        any_socket = true;
        // Only fixes the datagram peer; nothing travels yet.
        if (connect(s, address, SocketRecordLength(address)) == 0) {
            Init(s, address, static_cast<short>(protocol_type));
            return 0;
        }
        if (first_error == 0) first_error = WSAGetLastError();
        closesocket(s);
    }
    if (!any_socket) return E_ZEL_SOCKET_FAILED;
    NetLog::FailureCapture::noteSocketError("connect()", first_error);
    recordConnectFailure(records);
    return E_ZEL_CONNECT_FAILED;
}

int ZELNetClientI::adoptOrClose(SOCKET iSocket, bool iConnected, const sockaddr* iAddress, int iFailure,
                                int iError) {
    if (!iConnected) {
        // The record names no cause; the host's failure text does.
        NetLog::FailureCapture::noteSocketError("connect()", iError);
        NET_LOG_ID(Error, E_ZEL_CONNECT_FAILED);
        closesocket(iSocket);
        return iFailure;
    }
    Init(iSocket, iAddress, static_cast<short>(protocol_type));
    return 0;
}
