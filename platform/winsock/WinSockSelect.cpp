// select on poll: any handle value, no bit map, no allocation.
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "CallGate.h"
#include "SocketTable.h"
#include "WinSockApi.h"
#include "WsaErrorTable.h"

namespace WinSock {

using Detail::Fail;
using Detail::SocketSlot;
using Detail::SocketTable;

namespace {

constexpr int kSets = 3;
constexpr u_int kMaxEntries = FD_SETSIZE_WINDOWS * kSets;
constexpr short kReadEvents = POLLIN;
constexpr short kWriteEvents = POLLOUT;
constexpr short kExceptEvents = POLLPRI;
// An error or hang-up makes a socket readable: the next recv reports it.
constexpr short kReadableWhen = POLLIN | POLLERR | POLLHUP | POLLNVAL;
constexpr short kWritableWhen = POLLOUT | POLLERR | POLLHUP | POLLNVAL;
constexpr short kExceptionalWhen = POLLPRI;

using Clock = std::chrono::steady_clock;

// The handles of one call: each keeps its descriptor open until the call ends.
struct Watch {
    SocketTable& table = SocketTable::Instance();
    pollfd entries[kMaxEntries];
    SocketSlot* slots[kMaxEntries];
    u_int count = 0;

    ~Watch() {
        for (u_int i = 0; i < count; ++i) table.Release(slots[i]);
    }
    bool Add(SOCKET s, short events) {
        SocketSlot* slot = table.Acquire(s);
        if (slot == nullptr) return false;
        slots[count] = slot;
        entries[count] = pollfd{slot->fd.load(std::memory_order_relaxed), events, 0};
        ++count;
        return true;
    }
};

bool AddSet(Watch& watch, const fd_set* set, short events) {
    if (set == nullptr) return true;
    for (u_int i = 0; i < set->fd_count; ++i)
        if (!watch.Add(set->fd_array[i], events)) return false;
    return true;
}

// Keeps the ready handles of a set in their order; returns how many.
int KeepReady(fd_set* set, const pollfd* entries, short ready_when) {
    if (set == nullptr) return 0;
    u_int kept = 0;
    for (u_int i = 0; i < set->fd_count; ++i)
        if ((entries[i].revents & ready_when) != 0) set->fd_array[kept++] = set->fd_array[i];
    set->fd_count = kept;
    return static_cast<int>(kept);
}

// A wait in poll's milliseconds, rounded up and cut to what poll takes.
int PollMilliseconds(Clock::duration wait) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return ms <= 0 ? 0 : static_cast<int>(ms < INT_MAX ? ms : INT_MAX);
}

// poll until ready or the deadline; a signal restarts it on the time left.
// The first wait is the whole time-out, so a call reads the clock once
// (for the deadline) unless it has to go round again.
int PollUntil(Watch& watch, const timeval* timeout) {
    const bool forever = timeout == nullptr;
    const Clock::duration whole =
        forever ? Clock::duration::zero()
                : std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec);
    const Clock::time_point deadline = forever ? Clock::time_point::max() : Clock::now() + whole;
    for (bool first = true;; first = false) {
        int wait_ms = -1;
        if (!forever) wait_ms = PollMilliseconds(first ? whole : deadline - Clock::now());
        const int result = ::poll(watch.entries, watch.count, wait_ms);
        if (result >= 0) {
            if (result > 0 || forever || Clock::now() >= deadline) return result;
            continue;  // a time-out cut to INT_MAX ms has time left
        }
        if (errno != EINTR) return Detail::FailFromErrno();
    }
}

bool CountFits(const fd_set* set) { return set == nullptr || set->fd_count <= FD_SETSIZE_WINDOWS; }

}  // namespace

int select(int /*nfds*/, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout) {
    if (!Detail::EnterCall(Testing::Call::Select)) return SOCKET_ERROR;
    if (!CountFits(readfds) || !CountFits(writefds) || !CountFits(exceptfds)) return Fail(WSAEINVAL);
    if (timeout != nullptr && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return Fail(WSAEINVAL);
    Watch watch;
    if (!AddSet(watch, readfds, kReadEvents) || !AddSet(watch, writefds, kWriteEvents) ||
        !AddSet(watch, exceptfds, kExceptEvents))
        return Fail(WSAENOTSOCK);
    if (watch.count == 0) return Fail(WSAEINVAL);
    const int result = PollUntil(watch, timeout);
    if (result < 0) return result;
    const u_int read_count = readfds != nullptr ? readfds->fd_count : 0;
    const u_int write_count = writefds != nullptr ? writefds->fd_count : 0;
    int ready = KeepReady(readfds, watch.entries, kReadableWhen);
    ready += KeepReady(writefds, watch.entries + read_count, kWritableWhen);
    ready += KeepReady(exceptfds, watch.entries + read_count + write_count, kExceptionalWhen);
    return ready;
}

}  // namespace WinSock
