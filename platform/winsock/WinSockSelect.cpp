// select on poll: any handle value, no bit map, no allocation for an fd_set.
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <vector>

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

// The handles of one call: each keeps its descriptor open until the call
// ends. The entries live in the caller's storage: fixed arrays for fd_set,
// the thread's own growing ones for SocketSet.
struct Watch {
    SocketTable& table = SocketTable::Instance();
    pollfd* entries;
    SocketSlot** slots;
    u_int count = 0;

    Watch(pollfd* iEntries, SocketSlot** iSlots) : entries(iEntries), slots(iSlots) {}
    ~Watch() {
        for (u_int i = 0; i < count; ++i) table.Release(slots[i]);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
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

bool AddSet(Watch& watch, const SocketSet* set, short events) {
    if (set == nullptr) return true;
    for (SOCKET s : *set)
        if (!watch.Add(s, events)) return false;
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

int KeepReady(SocketSet* set, const pollfd* entries, short ready_when) {
    if (set == nullptr) return 0;
    return static_cast<int>(set->KeepOnly([&](u_int i) { return (entries[i].revents & ready_when) != 0; }));
}

u_int CountOf(const fd_set* set) { return set != nullptr ? set->fd_count : 0; }
u_int CountOf(const SocketSet* set) { return set != nullptr ? set->Size() : 0; }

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
bool CountFits(const SocketSet*) { return true; }

// Both kinds of set: the checks, the wait, and only the ready handles left.
template <typename Set>
int SelectOn(Watch& watch, Set* readfds, Set* writefds, Set* exceptfds, const timeval* timeout) {
    if (!CountFits(readfds) || !CountFits(writefds) || !CountFits(exceptfds)) return Fail(WSAEINVAL);
    if (timeout != nullptr && (timeout->tv_sec < 0 || timeout->tv_usec < 0)) return Fail(WSAEINVAL);
    if (!AddSet(watch, readfds, kReadEvents) || !AddSet(watch, writefds, kWriteEvents) ||
        !AddSet(watch, exceptfds, kExceptEvents))
        return Fail(WSAENOTSOCK);
    if (watch.count == 0) return Fail(WSAEINVAL);
    const int result = PollUntil(watch, timeout);
    if (result < 0) return result;
    const u_int read_count = CountOf(readfds);
    const u_int write_count = CountOf(writefds);
    int ready = KeepReady(readfds, watch.entries, kReadableWhen);
    ready += KeepReady(writefds, watch.entries + read_count, kWritableWhen);
    ready += KeepReady(exceptfds, watch.entries + read_count + write_count, kExceptionalWhen);
    return ready;
}

// A thread's room for the entries of its SocketSet calls; it grows to the
// largest call and stays, so a loop that calls again allocates nothing.
struct LargeWatchRoom {
    std::vector<pollfd> entries;
    std::vector<SocketSlot*> slots;

    void Fit(size_t count) {
        if (entries.size() >= count) return;
        entries.resize(count);
        slots.resize(count);
    }
};

}  // namespace

int select(int /*nfds*/, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout) {
    if (!Detail::EnterCall(Testing::Call::Select)) return SOCKET_ERROR;
    pollfd entries[kMaxEntries];
    SocketSlot* slots[kMaxEntries];
    Watch watch(entries, slots);
    return SelectOn(watch, readfds, writefds, exceptfds, timeout);
}

int SelectSockets(SocketSet* readfds, SocketSet* writefds, SocketSet* exceptfds, const timeval* timeout) {
    if (!Detail::EnterCall(Testing::Call::Select)) return SOCKET_ERROR;
    thread_local LargeWatchRoom room;
    room.Fit(static_cast<size_t>(CountOf(readfds)) + CountOf(writefds) + CountOf(exceptfds));
    Watch watch(room.entries.data(), room.slots.data());
    return SelectOn(watch, readfds, writefds, exceptfds, timeout);
}

}  // namespace WinSock
