// Public: the server, its factory, and the network threads' statistics.
#pragma once

#include <string>

#include "R7NetExport.h"
#include "ZELNetDispatcher.h"
#include "ZELNetProtocol.h"
#include "ZELNetStatus.h"
#include "ZELNetThreadInfo.h"
#include "ZELNetTls.h"
#include "ZELThreadMgr.h"

// One endpoint for one protocol and port, served by a pool of network
// threads that call the dispatcher. The host owns the server and deletes it
// through the virtual destructor; it must not delete it from Dispatch.
class R7NET_API ZELNetServer {
public:
    ZELNetServer();
    ZELNetServer(const ZELNetServer&);
    ZELNetServer& operator=(const ZELNetServer&);
    virtual ~ZELNetServer();

    // A start after stop opens the endpoint again and runs the thread count
    // afresh. Threads of the earlier run that a stop which timed out left in
    // Dispatch are not waited for: they finish that call, dispatch nothing
    // more and end by themselves; so it is with the destructor.
    virtual int start() = 0;
    // Ends every network thread and closes every connection. Threads in
    // select end within its 3 s time-out. A thread inside Dispatch is let
    // finish, and its reply go out, while it is busy in the host's own code;
    // one whose receive or send has waited on a stalled peer for a second has
    // the socket of that connection shut down. E_ZEL_STOP_TIMEOUT when
    // threads are still running after 180 s.
    virtual int stop() = 0;
    virtual ZELNetDispatcher* getDispatcher() = 0;
    virtual int getProtocolType() = 0;
    virtual int getPort() = 0;
    // ZEL_THREAD_COUNT_UNCHANGED above the factory's thread count. Running: adds or
    // releases threads to reach iCount; otherwise the next start uses it.
    // A running UDP server has one thread: above 1, E_ZEL_ADD_THREAD_FAILED
    // and nothing changed.
    virtual int SetThreadCount(int iCount) = 0;
    virtual int getReactorCount() = 0;
    // E_ZEL_NOT_STARTED unless the server is running; E_ZEL_ADD_THREAD_FAILED
    // for a UDP server that has its one thread.
    virtual int AddThread() = 0;
    virtual int ReleaseThread() = 0;
    // oInfos: oCount records, the caller's; free them with ZELNetFreeThreadInfos.
    // 0 and null while no thread runs (before start, after stop).
    virtual void GetThreadInfos(int& oCount, ZELNetThreadInfo*& oInfos) = 0;
    virtual int JoinMulticastGroup(std::u16string iGroupAddress) = 0;
    virtual int LeaveMulticastGroup(std::u16string iGroupAddress) = 0;
};

// What SetThreadCount returns when it changed nothing (a count above the
// factory's): not a status of the library.
constexpr int ZEL_THREAD_COUNT_UNCHANGED = 1;

// Throws KorBase::ExceptionImpl<KorBase::Message> for a null dispatcher.
// iThreadMgr may be null (the server makes its own). A port of 0 or less
// means 34952.
R7NET_API ZELNetServer* ZELNetCreateServer(ZELNetDispatcher* iDispatcher, int iProtocolType, int iPort,
                                           int iThreadCount, ZELThreadMgr* iThreadMgr);

// Makes every TCP connection the server accepts from its next start on
// speak TLS; the dispatcher sees the same ZELChannel as before. Without this
// call a server follows the TLS values under the server settings key of the
// registry store (docs/settings.md). 0; E_POINTER for a null server;
// E_ZEL_TLS_UNAVAILABLE when the library was built without TLS;
// E_ZEL_TLS_BAD_SETTINGS when a file cannot be used (one Error record says
// which and why), and nothing changed. Not while the server runs (E_FAIL).
R7NET_API int ZELNetServerUseTls(ZELNetServer* iServer, const ZELNetTlsSettings& iSettings);
