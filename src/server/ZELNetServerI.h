// Internal: the server behind ZELNetServer: its endpoint, its network tasks and their pool.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "Acceptor.h"
#include "AccessPolicy.h"
#include "CriticalSection.h"
#include "FailureCapture.h"
#include "IpAddress.h"
#include "MemoryBudget.h"
#include "NetworkTask.h"
#include "ServerFigures.h"
#include "ServerLimits.h"
#include "ServerTls.h"
#include "ThreadGrowth.h"
#include "WinSock.h"
#include "ZELBasicThreadPool.h"
#include "ZELNetCloseObserver.h"
#include "ZELNetServedEndpoint.h"
#include "ZELNetServer.h"
#include "ZELNetServerThreads.h"
#include "ZELThreadMgr.h"

// Host threads call the public operations (none of them guards against the
// others); the network threads see only what each task's context gives
// them (ReactorContext: the endpoint, the dispatcher, the acceptor,
// `started`, the access policy, the peers' family, the TLS context, the
// limits, the memory budget, the pool's growth, the server's figures and
// the close observer). Lock
// order: reactors_lock, then a reactor's connection lock, then a
// connection's write lock.
class ZELNetServerI : public ZELNetServer {
public:
    // Throws the library's error object for a null dispatcher or a failed
    // socket start-up; nothing stays allocated then.
    ZELNetServerI(ZELNetDispatcher* iDispatcher, int iProtocolType, int iPort, int iThreadCount,
                  ZELThreadMgr* iThreadMgr);
    // Ends the network threads of a server still running before it deletes
    // the pool and the tasks.
    ~ZELNetServerI() override;
    ZELNetServerI(const ZELNetServerI&) = delete;
    ZELNetServerI& operator=(const ZELNetServerI&) = delete;

    int start() override;
    int stop() override;
    ZELNetDispatcher* getDispatcher() override { return dispatcher; }
    int getProtocolType() override { return protocol_type; }
    int getPort() override { return port; }
    int SetThreadCount(int iCount) override;
    int getReactorCount() override;
    int AddThread() override;
    int ReleaseThread() override;
    // Before start: 0 and null.
    void GetThreadInfos(int& oCount, ZELNetThreadInfo*& oInfos) override;
    // ZELNetGetThreadStatistics: each thread's record and counters, taken
    // in one pass over the pool; 0 and nulls before start.
    void getThreadStatistics(int& oCount, ZELNetThreadInfo*& oInfos, ZELNetThreadCounters*& oCounters);
    int JoinMulticastGroup(std::u16string iGroupAddress) override;
    int LeaveMulticastGroup(std::u16string iGroupAddress) override;

    SOCKET getSocket() const { return listen_socket.load(std::memory_order_acquire); }
    bool isStarted() const { return started.load(std::memory_order_acquire); }
    // Before start only; false once started.
    bool setLimits(const ZELNetServerLimits& iLimits);
    bool setMessageMinRate(uint32_t iBytesPerSecond);
    // Before start only; false once started.
    bool setCloseObserver(ZELNetCloseObserver* iObserver);
    // Before start only; false once started.
    bool setThreadLimits(const ZELNetServerThreadLimits& iLimits);
    // What the network threads of this run go by; fixed while it is started.
    const ZELNetServerLimits& getLimits() const { return limits; }
    // The budget every connection of this run buffers within.
    const std::shared_ptr<MemoryBudget>& memoryBudget() const { return memory_budget; }
    int getThreadCount() const { return thread_count; }
    // ZELNetSetServerListeningSocket: 0, or E_FAIL (with its record).
    int serveListeningSocket(int iDescriptor);
    // ZELNetServerUseTls; E_FAIL while running.
    int configureTls(const ZELNetTlsSettings& iSettings);
    // ZELNetSetServerAnyFreePort; false while running.
    bool setAnyFreePort();
    // The port the endpoint of the last start was bound to; 0 before one.
    int boundPort() const { return last_bound_port.load(std::memory_order_acquire); }
    // What the Error records of the last start or configureTls said.
    std::string lastFailure() const { return last_failure.get(); }

    // Test seam: how long stop lets threads end by themselves before it
    // frees those its peers hold, and how long it waits in all. 0 and 0
    // restore the defaults.
    static void setStopTimingForTests(unsigned int iGraceMs, unsigned int iLimitMs);

    // The host's access settings, used from the next start on.
    void setAccessSettings(const ZELNetAccessSettings& iSettings) { host_access = iSettings; }
    ZELNetAccessCounts accessCounts() const { return access_counters->snapshot(); }
    // ZELNetGetServerFigures.
    void serverFigures(ZELNetServerFigures& oFigures) const;
    // ZELNetGetServedEndpoint: read from the listening socket itself.
    int servedEndpoint(ZELNetServedEndpoint& oEndpoint) const;

    // Takes the task into the list, which owns it; the task, or null (and
    // the task deleted) when the list cannot take it.
    NetworkTask* registerReactor(std::unique_ptr<NetworkTask> iReactor);

    // The endpoint builders: create and bind listen_socket for one family.
    int init_tcp();
    int init_udp();
    int init_ipx();
    int init_nb();

private:
    // The access settings of this start, and the checks made of them: 0 or
    // the status start returns.
    int applyAccessSettings();
    int buildEndpoint();
    // The endpoint on a port nobody uses (AnyFreePort.cpp): the system's
    // choice for TCP and UDP, the first free one of a range for the
    // emulated families, whose names the system does not choose.
    int buildEndpointOnAnyFreePort();
    // A free socket number (IPX) or name byte (NetBIOS) from iFirst to
    // iLast, found by binding a probe socket; 0 when none is free.
    int probeEmulatedPort(int iFirst, int iLast);
    // A builder or listen that failed must not leave the socket open.
    void discardListenSocket();
    // 0 or the sockets layer's error of the bind.
    int bindInet(const IpAddress& iAddress);
    // BindAddress as a bind takes it (IPv4 or IPv6); false, with the
    // builder's record, for a text that is no such address.
    bool bindAddress(bool iStream, IpAddress& oAddress);
    // init_ipx and init_nb: EmulationAllUsers lets other local users in.
    void openToEveryLocalUser();
    // init_tcp with the host's listening descriptor.
    int adoptGivenListener();
    // init_tcp and init_udp: iType is SOCK_STREAM or SOCK_DGRAM.
    int initInet(int iType);
    // Turns IPV6_V6ONLY off on the listening socket; false when the system refused.
    bool openToBothFamilies();
    // A new network task for this run's endpoint: the stream loop, or the
    // datagram loop for a datagram endpoint. Registered, or null (and
    // nothing left behind) when it cannot be.
    NetworkTask* createReactor();
    // A thread for a burst, from the loop whose connection filled the pool:
    // a task whose thread has ended runs again, else a new one is added.
    int addBurstThread();
    // The plain tasks, for the pool.
    std::vector<ZELTask*> poolTasks();
    // Ends the network threads: false when they did not end in time.
    bool releaseThreads();
    void closeAllReactorConnections();
    // Frees threads held inside Dispatch by their peers (see releaseThreads).
    void interruptDispatches();
    // Deletes the pool and the tasks of a run whose threads were released;
    // a run with threads still held in the host's code is left to end by
    // itself instead of being waited for without limit.
    void endRun();
    // Hands the pool and the tasks to a thread that deletes them once their
    // threads have ended; the tasks no longer touch this server.
    void leaveRunBehind();
    // Undoes whatever a start that threw had done.
    void abandonStart();
    void deleteReactors();
    void unregisterReactor(NetworkTask* iReactor);
    int changeMembership(const std::u16string& iGroupAddress, bool iJoin);
    static ip_mreq membership(uint32_t iGroup);

    WSADATA wsa_data;
    std::vector<std::unique_ptr<NetworkTask>> reactors R7NET_GUARDED_BY(*reactors_lock);
    ZELBasicThreadPool* thread_pool;
    ZELNetDispatcher* dispatcher;
    std::atomic<SOCKET> listen_socket;  // read by the network threads
    std::unique_ptr<ZELThreadMgr> own_thread_mgr;
    ZELThreadMgr* thread_mgr;
    int port;
    int backlog;
    int protocol_type;
    int max_threads;
    std::atomic<bool> started;  // written by host threads, read by the network threads
    KorSynch::CriticalSectionPtr reactors_lock;
    int thread_count;
    // The accept token and its turns, shared by the stream tasks.
    Acceptor acceptor;
    ZELNetAccessSettings host_access;
    // As resolved by the last start.
    ZELNetAccessSettings access;
    std::shared_ptr<AccessCounters> access_counters;
    std::shared_ptr<AccessPolicy> access_policy;
    // The TLS of every accepted connection, set at each start.
    ServerTls tls;
    ServerLimits limits;
    // Told of the closes the stream threads make by themselves; set before start.
    ZELNetCloseObserver* close_observer = nullptr;
    // Made anew by each start from limits.memory_budget.
    std::shared_ptr<MemoryBudget> memory_budget;
    ZELNetServerThreadLimits thread_limits;
    // Made anew by each start of a stream server; closed when stop begins.
    std::shared_ptr<ThreadGrowth> growth;
    // Request durations and TLS handshakes, kept across starts.
    std::shared_ptr<ServerFigures> figures;
    // The host's listening descriptor that init_tcp serves instead of
    // opening an endpoint; -1: none.
    int given_listener = -1;
    NetLog::LastFailure last_failure;
    bool any_free_port = false;
    std::atomic<int> last_bound_port{0};
};
