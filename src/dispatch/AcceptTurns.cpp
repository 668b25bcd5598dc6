#include "AcceptTurns.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace {

int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

AcceptTurns::AcceptTurns()
    : lock(KorSynch::CreateCriticalSection(KorSynch::LOCK_CATEGORY_LEAF)),
      seats(),
      called(nullptr),
      called_until(0),
      next_seat(0) {}

void AcceptTurns::join(Seat& ioSeat) {
    KorSynch::CriticalSection::SmartLock guard(*lock);
    seats.push_back(&ioSeat);
}

void AcceptTurns::leave(Seat& ioSeat) {
    SOCKET bell = INVALID_SOCKET;
    {
        // Out of the list first: nobody rings a bell that is closing.
        KorSynch::CriticalSection::SmartLock guard(*lock);
        seats.erase(std::remove(seats.begin(), seats.end(), &ioSeat), seats.end());
        ioSeat.waiting = false;
        answer(ioSeat);
        bell = ioSeat.bell;
        ioSeat.bell = INVALID_SOCKET;
    }
    if (bell != INVALID_SOCKET) closesocket(bell);
}

bool AcceptTurns::makeBell(Seat& ioSeat) {
    const SOCKET bell = socket(AF_INET, SOCK_DGRAM, 0);
    if (bell == INVALID_SOCKET) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // Connected to itself, the socket drops datagrams from any other sender:
    // another process cannot ring it, nor keep its thread busy reading.
    if (bind(bell, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR ||
        getsockname(bell, reinterpret_cast<sockaddr*>(&address), &length) == SOCKET_ERROR ||
        connect(bell, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
        closesocket(bell);
        return false;
    }
    KorSynch::CriticalSection::SmartLock guard(*lock);
    ioSeat.bell = bell;
    return true;
}

SOCKET AcceptTurns::wait(Seat& ioSeat, int iLoad) {
    if (ioSeat.bell == INVALID_SOCKET) {
        // Made once per run: a thread that cannot have one keeps trying for
        // the token each pass, as it would without the rota.
        if (ioSeat.bell_failed) return INVALID_SOCKET;
        if (!makeBell(ioSeat)) {
            ioSeat.bell_failed = true;
            return INVALID_SOCKET;
        }
    }
    ioSeat.load.store(iLoad, std::memory_order_relaxed);
    ioSeat.waiting.store(true);
    return ioSeat.bell;
}

bool AcceptTurns::stopWaiting(Seat& ioSeat, const WinSock::SocketSet& iReady) {
    ioSeat.waiting.store(false);
    if (ioSeat.bell == INVALID_SOCKET || !FD_ISSET(ioSeat.bell, &iReady)) return false;
    char ring = 0;
    recv(ioSeat.bell, &ring, 1, 0);
    return true;
}

AcceptTurns::Seat* AcceptTurns::leastLoaded(const Seat& iFrom, bool iWaiting, int iBelow) {
    const size_t count = seats.size();
    Seat* chosen = nullptr;
    int lowest = iBelow;
    for (size_t i = 0; i < count; ++i) {
        Seat* seat = seats[(next_seat + i) % count];
        if (seat == &iFrom || (iWaiting && !seat->waiting.load())) continue;
        const int load = seat->load.load(std::memory_order_relaxed);
        if (load < lowest) {
            lowest = load;
            chosen = seat;
        }
    }
    return chosen;
}

bool AcceptTurns::ring(const Seat& iSeat) {
    // The bell rings itself: it is open while its seat is in the list.
    const char ring = 1;
    return send(iSeat.bell, &ring, 1, 0) == 1;
}

void AcceptTurns::call(const Seat& iSeat, int iMicroseconds) {
    ++next_seat;
    // The deadline first: a seat that reads `called` must not see an old one.
    called_until = nowNanoseconds() + int64_t{iMicroseconds} * 1000;
    called = &iSeat;
}

AcceptTurns::Handover AcceptTurns::passOn(const Seat& iFrom) {
    KorSynch::CriticalSection::SmartLock guard(*lock);
    Seat* waiting = leastLoaded(iFrom, true, INT_MAX);
    if (waiting != nullptr && waiting->waiting.exchange(false)) {
        call(*waiting, kCallMicroseconds);
        if (ring(*waiting)) return Handover::Called;
        answer(*waiting);
    }
    Seat* busy = leastLoaded(iFrom, false, iFrom.load.load(std::memory_order_relaxed));
    if (busy == nullptr) return Handover::Nobody;
    call(*busy, kReservationMicroseconds);
    return Handover::Reserved;
}

bool AcceptTurns::mayTry(const Seat& iSeat) const {
    const Seat* seat = called.load();
    if (seat == nullptr || seat == &iSeat) return true;
    return nowNanoseconds() >= called_until.load();
}

void AcceptTurns::answer(const Seat& iSeat) {
    const Seat* seat = &iSeat;
    called.compare_exchange_strong(seat, nullptr);
}
