#include "ZELNetServerI.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "AccessSettings.h"
#include "ConnectionsPerThread.h"
#include "DatagramTask.h"
#include "HeldRunReaper.h"
#include "IpAddress.h"
#include "NetBiosServerName.h"
#include "NetError.h"
#include "NetLog.h"
#include "SettingsReview.h"
#include "Strings.h"
#include "ThreadSnapshot.h"
#include "ZELNetLog.h"
#include "ZELNetProtocol.h"
#include "ZELNetReactor.h"

namespace {

constexpr unsigned int kStopWaitMs = 180000;
// Threads in select end within one select time-out (3 s); after that, what
// still runs is inside Dispatch (in the host's own code, or held by a peer
// that stopped sending in the middle of a message or stopped reading), or
// sends queued replies at the loop's end, which interruptDispatch does not
// reach: those end once their peers stop taking bytes for a send time-out
// (3 s without one).
constexpr unsigned int kStopGraceMs = 4000;
constexpr unsigned int kStopInterruptEveryMs = 100;
std::atomic<unsigned int> stop_grace_ms{kStopGraceMs};
std::atomic<unsigned int> stop_limit_ms{kStopWaitMs};
// Copies of the thread records tried while the pool grows meanwhile.
constexpr int kThreadInfoAttempts = 3;
// How long a thread added for a burst may go without connections.
constexpr uint32_t kDefaultIdleRetireMs = 30000;
// More threads than any host needs (65,536 connections); a larger setting is taken as this.
constexpr uint32_t kMostThreads = 1024;

}  // namespace

ZELNetServerI::ZELNetServerI(ZELNetDispatcher* iDispatcher, int iProtocolType, int iPort, int iThreadCount,
                             ZELThreadMgr* iThreadMgr)
    : wsa_data(),
      reactors(),
      thread_pool(nullptr),
      dispatcher(iDispatcher),
      listen_socket(INVALID_SOCKET),
      own_thread_mgr(iThreadMgr == nullptr ? new ZELThreadMgr(false) : nullptr),
      thread_mgr(iThreadMgr != nullptr ? iThreadMgr : own_thread_mgr.get()),
      port(0),
      // Not the 5 of old: a burst of connects beyond the queue is dropped,
      // and the clients retry only after 1, 3, 7 s.
      backlog(SOMAXCONN),
      protocol_type(iProtocolType),
      max_threads(iThreadCount),
      started(false),
      reactors_lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_SERVER_REACTORS)),
      thread_count(iThreadCount),
      acceptor(),
      host_access(),
      access(),
      access_counters(std::make_shared<AccessCounters>()),
      access_policy(),
      tls(iProtocolType),
      figures(std::make_shared<ServerFigures>()) {
    if (iDispatcher == nullptr) NetError::Throw(u"Dispatcher can not be null!");
    NET_LOG_MESSAGE(Trace, "ZELNetServerI::ZELNetServerI(iProtocolType=%1,iPort=%2)", iProtocolType, iPort);
    // A start-up that failed was not counted: cleaning up after it would
    // take a count away from another user of the sockets layer.
    if (WSAStartup(0x0101, &wsa_data) != 0) NetError::Throw(u"Error calling WSAStartup");
    port = iPort > 0 ? iPort : ZEL_DEFAULT_PORT;
}

ZELNetServerI::~ZELNetServerI() {
    try {
        // Threads still serving would run on freed memory once the tasks go:
        // end them the way stop does.
        if (thread_pool != nullptr && isStarted() && releaseThreads()) closeAllReactorConnections();
        // Also needed for a server that was stopped earlier, since stop keeps the pool and tasks.
        // Deletes them when the threads have ended and leaves them to the reaper when they have
        // not.
        endRun();
    } catch (...) {
        NET_LOG_ID_MESSAGE(Error, ZEL_UNKNOWN_EXCEPTION_CAUGHT,
                           u"FATAL ERROR::UNKNOWN EXCEPTION::ZELNetServerI", u"~ZELNetServerI");
    }
    // Does nothing when releaseThreads has closed the socket, because the member then holds
    // INVALID_SOCKET.
    discardListenSocket();
    if (WSACleanup() != 0) {
        NET_LOG_STRING(Error, "ZELNetServer Fail to cleanup winsock!");
        ZELNetLog::TraceWSA(u"", wsa_data);
    } else {
        ZELNetLog::TraceWSA(u"WinSock Cleanup done.", wsa_data);
    }
}

// Takes ownership of the task. The returned pointer is borrowed and is valid only while the list
// holds the entry. Null means the list could not take the task, which is then deleted with the
// parameter.
NetworkTask* ZELNetServerI::registerReactor(std::unique_ptr<NetworkTask> iReactor) {
    NET_LOG_MESSAGE(Trace, "ZELNetServerI::registerReactor(iReactor=%1)",
                    static_cast<const void*>(iReactor.get()));
    try {
        KorSynch::CriticalSection::SmartLock lock(*reactors_lock);
        reactors.push_back(std::move(iReactor));
        return reactors.back().get();
    } catch (...) {
        NET_LOG_STRING(Error, "ZELNetServer RegisterReactor(): Failed to register reactors.");
        return nullptr;
    }
}

// Erasing the entry deletes the task, so iReactor must not be used afterwards and no thread may be
// running it. A pointer that is not in the list changes nothing.
void ZELNetServerI::unregisterReactor(NetworkTask* iReactor) {
    KorSynch::CriticalSection::SmartLock lock(*reactors_lock);
    reactors.erase(
        std::remove_if(reactors.begin(), reactors.end(),
                       [&](const std::unique_ptr<NetworkTask>& task) { return task.get() == iReactor; }),
        reactors.end());
}

// Counts the tasks in the list, not the pool's threads: ReleaseThread does not itself take a task
// out.
int ZELNetServerI::getReactorCount() {
    KorSynch::CriticalSection::SmartLock lock(*reactors_lock);
    return static_cast<int>(reactors.size());
}

// Destroys the tasks, so no pool thread may still run one; endRun deletes the pool first for this
// reason.
void ZELNetServerI::deleteReactors() {
    KorSynch::CriticalSection::SmartLock lock(*reactors_lock);
    reactors.clear();
}

NetworkTask* ZELNetServerI::createReactor() {
    const int kind = ZELCanonicalProtocol(protocol_type);
    std::shared_ptr<AccessPolicy> access_checks =
        access_policy && access_policy->restrictsAnything() ? access_policy : nullptr;
    const bool inet = kind == ZEL_PROTOCOL_TCP || kind == ZEL_PROTOCOL_UDP;
    ReactorContext context{getSocket(),   dispatcher, &acceptor,     &started, access_checks, inet,
                           tls.context(), limits,     memory_budget, growth,   figures,       close_observer};
    context.connections_per_thread = ConnectionsPerThread::of(thread_limits);
    std::unique_ptr<NetworkTask> task;
    if (ZELIsDatagramProtocol(protocol_type))
        task.reset(new (std::nothrow) DatagramTask(
            ReactorContext{context.listening, dispatcher, nullptr, &started, access_checks, inet, nullptr,
                           limits, memory_budget, nullptr, figures, nullptr},
            static_cast<short>(protocol_type)));
    else
        task.reset(new (std::nothrow) ZELNetReactor(context));
    if (!task) return nullptr;
    return registerReactor(std::move(task));
}

// A snapshot of borrowed pointers for the pool. The list remains the owner, so the tasks must
// outlive the pool's threads.
std::vector<ZELTask*> ZELNetServerI::poolTasks() {
    KorSynch::CriticalSection::SmartLock lock(*reactors_lock);
    std::vector<ZELTask*> tasks;
    for (const std::unique_ptr<NetworkTask>& task : reactors) tasks.push_back(task.get());
    return tasks;
}

// ---- endpoint ----------------------------------------------------------

int ZELNetServerI::buildEndpoint() {
    // A protocol that is not IPX/SPX, NetBIOS or UDP in canonical form gets the TCP builder. A
    // builder returns 0 with a bound socket in listen_socket, or a status after closing any socket
    // it opened.
    switch (ZELCanonicalProtocol(protocol_type)) {
        case ZEL_PROTOCOL_IPX_SPX:
            return init_ipx();
        case ZEL_PROTOCOL_NETBIOS:
            return init_nb();
        case ZEL_PROTOCOL_UDP:
            return init_udp();
        default:
            return init_tcp();
    }
}

void ZELNetServerI::discardListenSocket() {
    // The exchange hands the socket to one caller only, so two threads that discard at the same
    // time cannot both close it.
    const SOCKET s = listen_socket.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) closesocket(s);
}

int ZELNetServerI::bindInet(const IpAddress& iAddress) {
    const sockaddr_storage address =
        SocketRecordOf(iAddress, static_cast<uint16_t>(port & 0xFFFF), iAddress.v6 ? AF_INET6 : AF_INET);
    const sockaddr* record = reinterpret_cast<const sockaddr*>(&address);
    if (bind(getSocket(), record, SocketRecordLength(record)) != SOCKET_ERROR) return 0;
    return WSAGetLastError();
}

bool ZELNetServerI::bindAddress(bool iStream, IpAddress& oAddress) {
    oAddress = IpAddress();
    if (access.bind_address.empty() || ParseIpAddress(access.bind_address, oAddress)) return true;
    if (iStream)
        NET_LOG_MESSAGE(Error, "ZELNetServer init_tcp(): BindAddress \"%1\" is no IPv4 or IPv6 address!",
                        access.bind_address);
    else
        NET_LOG_MESSAGE(Error, "ZELNetServer init_udp(): BindAddress \"%1\" is no IPv4 or IPv6 address!",
                        access.bind_address);
    return false;
}

namespace {

// The IPv6 any address (::) serves both families: IPv4 peers arrive with
// mapped addresses, which the rules and records see as IPv4.
bool servesBothFamilies(const IpAddress& iAddress) {
    static const uint8_t kAny[16] = {};
    return iAddress.v6 && std::memcmp(iAddress.bytes, kAny, sizeof kAny) == 0;
}

}  // namespace

bool ZELNetServerI::openToBothFamilies() {
    const int v6_only = 0;
    return setsockopt(getSocket(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6_only),
                      sizeof v6_only) == 0;
}

// The two builders differ in the socket type and in the texts of their
// records, which name the builder.
int ZELNetServerI::initInet(int iType) {
    const bool stream = iType == SOCK_STREAM;
    IpAddress address;
    if (!bindAddress(stream, address)) return E_ZEL_BAD_ADDRESS;
    listen_socket = socket(address.v6 ? AF_INET6 : AF_INET, iType, 0);
    if (getSocket() == INVALID_SOCKET) {
        if (stream)
            NET_LOG_STRING(Error, "ZELNetServer init_tcp(): socket() failed!");
        else
            NET_LOG_STRING(Error, "ZELNetServer init_udp(): socket() failed!");
        return E_ZEL_SOCKET_FAILED;
    }
    // An endpoint that could not open to IPv4 would leave those peers
    // unserved with no word: the start fails instead.
    if (servesBothFamilies(address) && !openToBothFamilies()) {
        NetLog::FailureCapture::noteSocketError("setsockopt(IPV6_V6ONLY)", WSAGetLastError());
        discardListenSocket();
        if (stream)
            NET_LOG_STRING(Error, "ZELNetServer init_tcp(): the endpoint on :: cannot take IPv4 peers!");
        else
            NET_LOG_STRING(Error, "ZELNetServer init_udp(): the endpoint on :: cannot take IPv4 peers!");
        return E_ZEL_SOCKET_FAILED;
    }
    const int reuse = 1;
    // Port 0 with address reuse could give a port another such socket has:
    // the reuse is set once the system has chosen.
    if (!stream && !any_free_port)
        setsockopt(getSocket(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                   sizeof reuse);
    const int error = bindInet(address);
    if (error == 0 && !stream && any_free_port)
        setsockopt(getSocket(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                   sizeof reuse);
    if (error == 0) return 0;
    NetLog::FailureCapture::noteSocketError("bind()", error);
    discardListenSocket();
    if (error == WinSock::WSAEADDRINUSE) {
        if (stream)
            NET_LOG_MESSAGE(Error, "ZELNetServer init_tcp(): bind() failed: port %1 is already in use!",
                            port);
        else
            NET_LOG_MESSAGE(Error, "ZELNetServer init_udp(): bind() failed: port %1 is already in use!",
                            port);
        return E_ZEL_PORT_IN_USE;
    }
    if (stream)
        NET_LOG_STRING(Error, "ZELNetServer init_tcp(): bind() failed!");
    else
        NET_LOG_STRING(Error, "ZELNetServer init_udp(): bind() failed!");
    return E_ZEL_BIND_FAILED;
}

int ZELNetServerI::init_tcp() {
    NET_LOG_STRING(Trace, "ZELNetServerI::init_tcp()");
    if (given_listener >= 0) return adoptGivenListener();
    return initInet(SOCK_STREAM);
}

int ZELNetServerI::adoptGivenListener() {
    listen_socket = WinSock::AdoptListeningSocket(given_listener);
    if (getSocket() != INVALID_SOCKET) return 0;
    NET_LOG_MESSAGE(Error, "ZELNetServer init_tcp(): the listening socket %1 cannot be served (%2)!",
                    given_listener, WinSock::WsaErrorName(WSAGetLastError()));
    return E_ZEL_SOCKET_FAILED;
}

int ZELNetServerI::serveListeningSocket(int iDescriptor) {
    if (isStarted() || ZELCanonicalProtocol(protocol_type) != ZEL_PROTOCOL_TCP) return E_FAIL;
    if (iDescriptor >= 0) {
        // Checked now, so that a host learns of a wrong descriptor before it starts.
        const SOCKET probe = WinSock::AdoptListeningSocket(iDescriptor);
        if (probe == INVALID_SOCKET) {
            NET_LOG_MESSAGE(Error, "ZELNetServer: descriptor %1 is no listening TCP socket (%2)!",
                            iDescriptor, WinSock::WsaErrorName(WSAGetLastError()));
            return E_FAIL;
        }
        closesocket(probe);
    }
    given_listener = iDescriptor < 0 ? -1 : iDescriptor;
    return 0;
}

int ZELNetServerI::init_udp() {
    NET_LOG_STRING(Trace, "ZELNetServerI::init_udp()");
    return initInet(SOCK_DGRAM);
}

// The IPX and NetBIOS builders call this between socket and bind, so the permission is in place
// before the endpoint is bound. Without the setting nothing is changed.
void ZELNetServerI::openToEveryLocalUser() {
    if (access.emulation_all_users) WinSock::AllowEveryLocalUser(getSocket(), true);
}

int ZELNetServerI::init_ipx() {
    NET_LOG_STRING(Trace, "ZELNetServerI::init_ipx()");
    listen_socket = socket(AF_IPX, SOCK_STREAM, NSPROTO_SPX);
    if (getSocket() == INVALID_SOCKET) {
        NET_LOG_STRING(Error, "ZELNetServer init_ipx(): socket() failed!");
        return E_ZEL_SOCKET_FAILED;
    }
    SOCKADDR_IPX address;
    std::memset(&address, 0, sizeof address);
    address.sa_family = AF_IPX;
    // The client fills the socket number the same way: no byte swap.
    address.sa_socket = static_cast<unsigned short>(port & 0xFFFF);
    openToEveryLocalUser();
    if (bind(getSocket(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = WSAGetLastError();
        NetLog::FailureCapture::noteSocketError("bind()", error);
        discardListenSocket();
        if (error == WinSock::WSAEADDRINUSE) {
            NET_LOG_MESSAGE(
                Error, "ZELNetServer init_ipx(): bind() failed: port %1 is already in use (%2)!", port,
                WinSock::EmulatedEndpointName(reinterpret_cast<const sockaddr*>(&address), sizeof address));
            return E_ZEL_PORT_IN_USE;
        }
        NET_LOG_STRING(Error, "ZELNetServer init_ipx(): bind() failed!");
        return E_ZEL_BIND_FAILED;
    }
    return 0;
}

int ZELNetServerI::init_nb() {
    NET_LOG_STRING(Trace, "ZELNetServerI::init_nb()");
    listen_socket = socket(AF_NETBIOS, SOCK_SEQPACKET, 0);
    if (getSocket() == INVALID_SOCKET) {
        NET_LOG_STRING(Error, "ZELNetServer init_nb(): socket() failed!");
        return E_ZEL_SOCKET_FAILED;
    }
    SOCKADDR_NB address;
    std::memset(&address, 0, sizeof address);
    address.snb_family = AF_NETBIOS;
    address.snb_type = NETBIOS_UNIQUE_NAME;
    BuildNetBiosServerName(port, address.snb_name);
    openToEveryLocalUser();
    if (bind(getSocket(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = WSAGetLastError();
        NetLog::FailureCapture::noteSocketError("bind()", error);
        discardListenSocket();
        if (error == WinSock::WSAEADDRINUSE) {
            NET_LOG_MESSAGE(
                Error, "ZELNetServer init_nb(): bind() failed: port %1 is already in use (%2)!", port,
                WinSock::EmulatedEndpointName(reinterpret_cast<const sockaddr*>(&address), sizeof address));
            return E_ZEL_PORT_IN_USE;
        }
        NET_LOG_STRING(Error, "ZELNetServer init_nb(): bind() failed!");
        return E_ZEL_BIND_FAILED;
    }
    return 0;
}

// ---- start, stop, threads --------------------------------------------------

int ZELNetServerI::applyAccessSettings() {
    std::string problem;
    if (!ResolveAccessSettings(host_access, access, problem)) {
        NET_LOG_MESSAGE(Error, "ZELNetServer start(): %1", problem);
        return E_FAIL;
    }
    return AccessPolicy::create(access, access_counters, access_policy);
}

// Zero restores the default of that value alone: a grace of 50 with a limit of 0 gives 50 ms and
// 180000 ms.
void ZELNetServerI::setStopTimingForTests(unsigned int iGraceMs, unsigned int iLimitMs) {
    stop_grace_ms = iGraceMs != 0 ? iGraceMs : kStopGraceMs;
    stop_limit_ms = iLimitMs != 0 ? iLimitMs : kStopWaitMs;
}

// Disposes of an earlier run whose threads were already released. The wait of 0 only asks whether
// they have ended. The pool is deleted before the tasks its threads ran. Either way thread_pool is
// null and the list empty afterwards, ready for a new run.
void ZELNetServerI::endRun() {
    // Deleting the pool joins its threads: only when they have ended.
    if (thread_pool != nullptr && !thread_pool->WaitForReleasedCompletion(0)) {
        leaveRunBehind();
        return;
    }
    delete thread_pool;
    thread_pool = nullptr;
    deleteReactors();
}

void ZELNetServerI::leaveRunBehind() {
    std::vector<std::unique_ptr<NetworkTask>> tasks;
    {
        KorSynch::CriticalSection::SmartLock lock(*reactors_lock);
        // Emptied under the lock, so no later call on this server reaches these tasks through the
        // list.
        tasks.swap(reactors);
    }
    // Must come before the hand-over and before this server can be destroyed: the threads still
    // run these tasks, which from here on must not touch the server.
    for (const std::unique_ptr<NetworkTask>& task : tasks) task->abandonServer();
    NET_LOG_STRING(Error,
                   "ZELNetServerI: network threads still busy in Dispatch are left to end by themselves");
    ReapWhenThreadsEnd(thread_pool, std::move(tasks));
    thread_pool = nullptr;
}

int ZELNetServerI::start() {
    NET_LOG_STRING(Trace, "ZELNetServerI::start()");
    const NetLog::FailureScope failure(last_failure);
    try {
        if (isStarted()) return 0;
        started = true;
        // Only a restart has an earlier run; stop has released its threads.
        endRun();
        int status = CheckSettingsBefore("ZELNetServer start()");
        if (status == 0) status = applyAccessSettings();
        if (status == 0) status = tls.prepare();
        if (status == 0) status = any_free_port ? buildEndpointOnAnyFreePort() : buildEndpoint();
        if (status != 0) {
            started = false;
            return status;
        }
        last_bound_port = port;
        if (!ZELIsDatagramProtocol(protocol_type) && listen(getSocket(), backlog) == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            NET_LOG_MESSAGE(Error, "ZELNetServer::start(): listen() failed with error = %1", error);
            discardListenSocket();
            started = false;
            return E_ZEL_LISTEN_FAILED;
        }
        // One thread serves a datagram endpoint, whatever the host asked for.
        if (ZELIsDatagramProtocol(protocol_type)) thread_count = 1;
        // Read by ZELNetGetServerFigures on any thread.
        std::atomic_store(&memory_budget, std::make_shared<MemoryBudget>(limits.memory_budget != 0
                                                                             ? limits.memory_budget
                                                                             : MemoryBudget::kDefaultLimit));
        growth.reset();
        if (!ZELIsDatagramProtocol(protocol_type))
            growth = std::make_shared<ThreadGrowth>(
                thread_count, static_cast<int>(std::min<uint32_t>(thread_limits.max_threads, kMostThreads)),
                thread_limits.idle_retire_ms != 0 ? thread_limits.idle_retire_ms : kDefaultIdleRetireMs,
                [this] { return addBurstThread(); });
        for (int i = 0; i < thread_count; ++i) createReactor();
        std::vector<ZELTask*> tasks = poolTasks();
        thread_pool =
            new ZELBasicThreadPool(u"JOVNetThreadPool", *thread_mgr, 10, static_cast<int>(tasks.size()), 0,
                                   0x7FFFFFFF, nullptr, true, false);
        thread_pool->SetTask(tasks, 0xFFFFFFFFu, false);
        thread_pool->Start();
        return 0;
    } catch (...) {
        abandonStart();
        NET_LOG_ID_MESSAGE(Error, ZEL_UNKNOWN_EXCEPTION_CAUGHT, u"ZELNetServerI", u"Start");
        return ZEL_UNKNOWN_EXCEPTION_CAUGHT;
    }
}

void ZELNetServerI::serverFigures(ZELNetServerFigures& oFigures) const {
    oFigures = ZELNetServerFigures();
    figures->copyTo(oFigures);
    const std::shared_ptr<MemoryBudget> budget = std::atomic_load(&memory_budget);
    if (!budget) return;
    oFigures.memory_in_use = budget->charged();
    oFigures.memory_limit = budget->limit();
    oFigures.queued_reply_bytes = budget->replies().charged();
}

int ZELNetServerI::servedEndpoint(ZELNetServedEndpoint& oEndpoint) const {
    const SOCKET listening = getSocket();
    if (!isStarted() || listening == INVALID_SOCKET) return E_ZEL_NOT_STARTED;
    ZELNetServedEndpoint endpoint;
    endpoint.port = port;
    sockaddr_storage bound{};
    int length = sizeof bound;
    const int family = ZELCanonicalProtocol(protocol_type);
    IpAddress address;
    uint16_t bound_port = 0;
    if ((family == ZEL_PROTOCOL_TCP || family == ZEL_PROTOCOL_UDP) &&
        getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &length) == 0 &&
        IpAddressOfRecord(reinterpret_cast<const sockaddr*>(&bound), address, bound_port)) {
        endpoint.address = IpAddressText(address);
        endpoint.port = bound_port;
    }
    endpoint.tls = tls.context() != nullptr;
    endpoint.client_certificates_required = tls.clientCertificatesRequired();
    endpoint.access = access;
    oEndpoint = endpoint;
    return 0;
}

int ZELNetServerI::configureTls(const ZELNetTlsSettings& iSettings) {
    const NetLog::FailureScope failure(last_failure);
    if (isStarted()) return E_FAIL;
    return tls.configure(iSettings);
}

bool ZELNetServerI::setThreadLimits(const ZELNetServerThreadLimits& iLimits) {
    if (isStarted()) return false;
    thread_limits = iLimits;
    return true;
}

bool ZELNetServerI::setLimits(const ZELNetServerLimits& iLimits) {
    if (isStarted()) return false;
    static_cast<ZELNetServerLimits&>(limits) = iLimits;
    return true;
}

bool ZELNetServerI::setMessageMinRate(uint32_t iBytesPerSecond) {
    if (isStarted()) return false;
    limits.message_min_rate = iBytesPerSecond;
    return true;
}

bool ZELNetServerI::setCloseObserver(ZELNetCloseObserver* iObserver) {
    if (isStarted()) return false;
    close_observer = iObserver;
    return true;
}

void ZELNetServerI::abandonStart() {
    // Nothing of a start that failed half-way may run on: threads left on
    // a closed endpoint would spin, tasks left behind would join the next run.
    try {
        releaseThreads();
        endRun();
    } catch (...) {
        // Nothing may leave this method: start calls it from its own handler and still has a
        // status to return.
        started = false;
    }
}

bool ZELNetServerI::releaseThreads() {
    started = false;
    // Before the release: a thread added after it would go on serving.
    if (growth) growth->close();
    // Reset as well as closed: a second close could hit a socket that has
    // since been given the same number.
    discardListenSocket();
    if (thread_pool == nullptr) return true;
    thread_pool->ReleaseAll();
    const unsigned int grace = stop_grace_ms, limit = stop_limit_ms;
    if (thread_pool->WaitForReleasedCompletion(std::min(grace, limit))) return true;
    // Again and again: a thread freed from one held-up connection may meet
    // another one further down its dispatch scan.
    for (unsigned int waited = grace; waited < limit; waited += kStopInterruptEveryMs) {
        interruptDispatches();
        if (thread_pool->WaitForReleasedCompletion(kStopInterruptEveryMs)) return true;
    }
    return false;
}

// Called while threads still run the tasks; the lock keeps the list from changing and its tasks
// from being deleted during the walk.
void ZELNetServerI::interruptDispatches() {
    KorSynch::CriticalSection::SmartLock lock(*reactors_lock);
    for (const std::unique_ptr<NetworkTask>& task : reactors) task->interruptDispatch();
}

// Only for use after releaseThreads returned true, as both callers ensure: a thread still running
// would be working on these connections.
void ZELNetServerI::closeAllReactorConnections() {
    KorSynch::CriticalSection::SmartLock lock(*reactors_lock);
    for (const std::unique_ptr<NetworkTask>& task : reactors) task->closeAllConnections();
}

// Pool and tasks stay allocated after a stop. On a time-out the server already counts as stopped
// and its connections stay open; calling stop again waits anew for the remaining threads.
int ZELNetServerI::stop() {
    NET_LOG_STRING(Trace, "ZELNetServerI::stop()");
    try {
        if (!releaseThreads()) return E_ZEL_STOP_TIMEOUT;
        closeAllReactorConnections();
        return 0;
    } catch (...) {
        NET_LOG_ID_MESSAGE(Error, ZEL_UNKNOWN_EXCEPTION_CAUGHT, u"ZELNetServerI", u"stop");
        return ZEL_UNKNOWN_EXCEPTION_CAUGHT;
    }
}

// Leaves thread_count as it is, so the extra thread lasts for this run only, and does not test
// max_threads, which SetThreadCount does. A datagram server accepts a thread here only when its
// pool is empty.
int ZELNetServerI::AddThread() {
    NET_LOG_STRING(Trace, "ZELNetServerI::AddThread()");
    // A stopped server has no endpoint: a new thread would spin on it.
    if (thread_pool == nullptr || !isStarted()) return E_ZEL_NOT_STARTED;
    // One thread serves a datagram endpoint; a second one would find its
    // select set empty and fail it on every pass.
    if (ZELIsDatagramProtocol(protocol_type) && thread_pool->Size() > 0) return E_ZEL_ADD_THREAD_FAILED;
    // The list owns the task before the pool sees it, so the task has an owner by the time its
    // thread starts.
    NetworkTask* reactor = createReactor();
    if (reactor == nullptr) return E_ZEL_ADD_THREAD_FAILED;
    if (thread_pool->AddThread(reactor, false)) return 0;
    // The pool did not take it: out of the list, which deletes it.
    unregisterReactor(reactor);
    return E_ZEL_ADD_THREAD_FAILED;
}

int ZELNetServerI::addBurstThread() {
    if (thread_pool == nullptr || !isStarted()) return E_ZEL_NOT_STARTED;
    // Retired threads leave their tasks behind; one runs again rather than
    // every burst adding tasks that are kept until the server goes.
    for (ZELTask* task : poolTasks()) {
        ZELThread* thread = nullptr;
        if (task->GetThread(&thread) == 0 && thread == nullptr && thread_pool->AddThread(task, false))
            return 0;
    }
    return AddThread();
}

int ZELNetServerI::ReleaseThread() {
    NET_LOG_STRING(Trace, "ZELNetServerI::ReleaseThread()");
    if (thread_pool == nullptr) return E_ZEL_NOT_STARTED;
    // The task is not taken out of the list here, since its thread may still be running it; endRun
    // disposes of it with the others.
    thread_pool->ReleaseThread();
    return 0;
}

int ZELNetServerI::SetThreadCount(int iCount) {
    if (iCount < 0) iCount = 0;
    if (iCount > max_threads) return ZEL_THREAD_COUNT_UNCHANGED;
    const bool running = thread_pool != nullptr && isStarted();
    if (running && ZELIsDatagramProtocol(protocol_type) && iCount > 1) return E_ZEL_ADD_THREAD_FAILED;
    thread_count = iCount;
    if (growth) growth->setFloor(iCount);
    // Not running: the next start creates that many.
    if (!running) return 0;
    for (int current = thread_pool->Size(); current < iCount; ++current) {
        const int status = AddThread();
        if (status != 0) return status;
    }
    for (int current = thread_pool->Size(); current > iCount; --current) {
        const int status = ReleaseThread();
        if (status != 0) return status;
    }
    return 0;
}

void ZELNetServerI::GetThreadInfos(int& oCount, ZELNetThreadInfo*& oInfos) {
    oCount = 0;
    oInfos = nullptr;
    if (thread_pool == nullptr) return;
    // A pool that grows by itself may have added a thread between the count
    // and the copy: counted again then, not reported as an error.
    for (int attempt = 0; attempt < kThreadInfoAttempts; ++attempt) {
        const int n = thread_pool->Size();
        if (n <= 0) return;
        ZELNetThreadInfo* block = new ZELNetThreadInfo[n];
        int index = 0;
        if (thread_pool->GetThreadInfo(block, n, &index)) {
            oCount = n;
            oInfos = block;
            return;
        }
        delete[] block;
        if (thread_pool->Size() <= n) break;
    }
    NET_LOG_STRING(Error, "GetThreadInfos: Error getting thread info from network threadpool");
}

void ZELNetServerI::getThreadStatistics(int& oCount, ZELNetThreadInfo*& oInfos,
                                        ZELNetThreadCounters*& oCounters) {
    oCount = 0;
    oInfos = nullptr;
    oCounters = nullptr;
    if (thread_pool == nullptr) return;
    // Room for threads added between the count and the copy; the copy says
    // how many it filled.
    constexpr int kRoomForGrowth = 8;
    const int room = thread_pool->Size() + kRoomForGrowth;
    std::unique_ptr<ThreadSnapshot[]> snapshots(new ThreadSnapshot[static_cast<size_t>(room)]);
    int filled = 0;
    if (!thread_pool->GetThreadInfo(snapshots.get(), room, &filled)) {
        NET_LOG_STRING(Error, "GetThreadInfos: Error getting thread info from network threadpool");
        return;
    }
    if (filled <= 0) return;
    std::unique_ptr<ZELNetThreadInfo[]> infos(new ZELNetThreadInfo[static_cast<size_t>(filled)]);
    std::unique_ptr<ZELNetThreadCounters[]> counters(new ZELNetThreadCounters[static_cast<size_t>(filled)]);
    for (int i = 0; i < filled; ++i) {
        infos[i] = snapshots[i];
        counters[i] = snapshots[i].counters();
    }
    oCount = filled;
    oInfos = infos.release();
    oCounters = counters.release();
}

// ---- multicast ------------------------------------------------------------

int ZELNetServerI::JoinMulticastGroup(std::u16string iGroupAddress) {
    return changeMembership(iGroupAddress, true);
}

int ZELNetServerI::LeaveMulticastGroup(std::u16string iGroupAddress) {
    return changeMembership(iGroupAddress, false);
}

// Join and leave differ in the option and in the texts of their records,
// which name the operation.
int ZELNetServerI::changeMembership(const std::u16string& iGroupAddress, bool iJoin) {
    const uint32_t group = inet_addr(KorBase::WideCharToMultiByte(iGroupAddress, false).c_str());
    if (group == INADDR_NONE) {
        const int error = WSAGetLastError();
        if (iJoin)
            NET_LOG_MESSAGE(Error, "TRACE:JoinMulticastGroup(): inet_addr() failed - error code = %1",
                            ZELFormat::WideHex, error);
        else
            NET_LOG_MESSAGE(Error, "TRACE:LeaveMulticastGroup(): inet_addr() failed - error code = %1",
                            ZELFormat::WideHex, error);
        return E_ZEL_BAD_ADDRESS;
    }
    const ip_mreq request = membership(group);
    // Acts on the current endpoint, so it needs a started server: without a socket the call fails
    // and E_ZEL_MULTICAST_FAILED is returned. A membership ends when its socket is closed, so the
    // host must join again after a restart.
    if (setsockopt(getSocket(), IPPROTO_IP, iJoin ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP,
                   reinterpret_cast<const char*>(&request), sizeof request) != SOCKET_ERROR)
        return 0;
    const int error = WSAGetLastError();
    if (iJoin)
        NET_LOG_MESSAGE(Error,
                        "TRACE:JoinMulticastGroup(): setsockopt(IP_ADD_MEMBERSHIP) failed - error code = %1",
                        ZELFormat::WideHex, error);
    else
        NET_LOG_MESSAGE(
            Error, "TRACE:LeaveMulticastGroup(): setsockopt(IP_DROP_MEMBERSHIP) failed - error code = %1",
            ZELFormat::WideHex, error);
    return E_ZEL_MULTICAST_FAILED;
}

// INADDR_ANY leaves the choice of interface to the system. Join and leave share this builder
// because a leave has to name the same group and interface as its join.
ip_mreq ZELNetServerI::membership(uint32_t iGroup) {
    ip_mreq request;
    request.imr_multiaddr.s_addr = iGroup;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    return request;
}
