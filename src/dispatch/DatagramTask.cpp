#include "DatagramTask.h"

#include "AccessPolicy.h"
#include "IpAddress.h"
#include "NetLog.h"
#include "SelectErrors.h"
#include "ThreadCounting.h"
#include "ZELNetDispatcher.h"
#include "ZELThread.h"

DatagramTask::DatagramTask(const ReactorContext& iContext, short iProtocol)
    : context(iContext),
      protocol(iProtocol),
      abandoned(false),
      connection_lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_REACTOR_CONNECTIONS)),
      connection() {}

DatagramTask::~DatagramTask() = default;

int DatagramTask::Run() {
    LoopState state;
    ZELThread* thread = nullptr;
    if (GetThread(&thread) != 0) thread = nullptr;
    if (thread != nullptr) thread->SetThreadInfoHandle(&state.info);
    state.info.SetNetThreadInfo(NET_THREAD_STARTING, 0, 0, 0, 0);
    while (runPass(state)) {
    }
    // The record dies with this frame: the pool must not copy it afterwards.
    // The connection wraps the server's own socket and is left to stop.
    if (thread != nullptr) thread->SetThreadInfoHandle(nullptr);
    return 0;
}

bool DatagramTask::isCanceled() {
    bool canceled = false;
    return IsCanceled(&canceled) != 0 || canceled;
}

bool DatagramTask::runPass(LoopState& ioState) {
    // Before anything of the server is touched: a released thread that
    // outlived its server must not reach it.
    if (isCanceled() || abandoned.load()) return false;
    // The one thread holds the endpoint as a stream thread holds the token,
    // and its records say so.
    if (ioState.connection_count == 0)
        ioState.info.SetNetThreadInfo(NET_THREAD_WAITING_FOR_ACCEPT, 0, 0, 0, 0);
    ioState.info.SetNetThreadInfo(NET_THREAD_LISTENING_WITH_ACCEPT, ioState.connection_count, 0, 0, 0);
    WinSock::fd_set working;
    FD_ZERO(&working);
    FD_SET(context.listening, &working);
    // Datagrams of the last batch that the host has not read yet are served
    // before the socket is waited on again.
    const int result = holdsBatch() ? 1 : WinSock::select(0, &working, nullptr, nullptr, &ioState.timeout);
    if (result == SOCKET_ERROR) {
        handleSelectFailure();
    } else if (result > 0 && FD_ISSET(context.listening, &working) &&
               context.started->load(std::memory_order_acquire)) {
        dispatchDatagram(ioState);
    }
    return true;
}

void DatagramTask::handleSelectFailure() {
    const int error = WSAGetLastError();
    // No connection of its own can fail here: the record is all there is to do.
    if (IsTransientSelectError(error))
        NET_LOG_MESSAGE(Trace, "socket select() error, error code = %1 - continue", error);
    else if (error != WinSock::WSAENOTSOCK)
        NET_LOG_MESSAGE(Error, "socket select() error, error code = %1 - close all error socket", error);
}

bool DatagramTask::dropsDatagramFromElsewhere() {
    if (!context.access || !context.access->restrictsPeers()) return false;
    char byte;
    sockaddr_storage sender{};
    int length = sizeof sender;
    // A look at the sender only; a datagram longer than the byte is still
    // reported with its sender.
    if (recvfrom(context.listening, &byte, 1, MSG_PEEK, reinterpret_cast<sockaddr*>(&sender), &length) ==
            SOCKET_ERROR &&
        WSAGetLastError() != WinSock::WSAEMSGSIZE)
        return false;
    IpAddress address;
    uint16_t port = 0;
    if (IpAddressOfRecord(reinterpret_cast<const sockaddr*>(&sender), address, port) &&
        context.access->allows(address, true))
        return false;
    // Taken whole: the rest of a datagram goes with its first byte.
    recvfrom(context.listening, &byte, 1, 0, nullptr, nullptr);
    return true;
}

void DatagramTask::dispatchDatagram(LoopState& ioState) {
    if (dropsDatagramFromElsewhere()) return;
    ioState.info.SetNetThreadInfo(NET_THREAD_NEW_CONNECTION, ioState.connection_count, 0, 0, 0);
    NET_LOG_MESSAGE(Trace, "New udp request acepted. socket = %1", context.listening);
    // A handle of our own keeps the connection alive through Dispatch,
    // which runs without the connection lock.
    KorBase::StrongPtr<ZELNetConnection> datagram = datagramConnection(ioState);
    const ByteTally bytes(*datagram, ioState.info);
    // Where the socket cannot give a batch, or each sender is checked
    // against AllowedPeers before the host reads, the host reads the one
    // datagram from the socket itself.
    const bool checks_senders = context.access && context.access->restrictsPeers();
    if (checks_senders || datagram->receiveDatagrams() != 0) {
        dispatchCounted(ioState, *datagram);
        return;
    }
    // One Dispatch per datagram, each read with its own sender; a host that
    // leaves one unread gets it again, as it would from the socket.
    for (int i = 0; i < DatagramBatch::kCapacity && datagram->holdsDatagram(); ++i) {
        if (abandoned.load() || !context.started->load(std::memory_order_acquire)) return;
        dispatchCounted(ioState, *datagram);
    }
}

void DatagramTask::dispatchCounted(LoopState& ioState, ZELNetConnection& ioDatagram) {
    const DispatchTally tally(ioDatagram, context.figures.get());
    context.dispatcher->Dispatch(&ioDatagram);
    tally.countInto(ioState.info);
}

bool DatagramTask::holdsBatch() {
    KorSynch::CriticalSection::SmartLock lock(*connection_lock);
    return connection && connection->holdsDatagram();
}

KorBase::StrongPtr<ZELNetConnection> DatagramTask::datagramConnection(LoopState& ioState) {
    KorSynch::CriticalSection::SmartLock lock(*connection_lock);
    if (!connection) {
        const sockaddr_in nobody{};
        connection.reset(
            new ZELNetConnection(context.listening, reinterpret_cast<const sockaddr*>(&nobody), protocol));
        ++ioState.connection_count;
        NET_LOG_MESSAGE(Trace, "New connection created. connection handle = %1", context.listening);
    }
    return connection;
}

void DatagramTask::closeAllConnections() {
    KorSynch::CriticalSection::SmartLock lock(*connection_lock);
    if (connection) connection->Close();
    connection.reset();
}
