// Internal: a select set of any size, for a thread that watches more sockets than an fd_set holds.
#pragma once

#include <algorithm>
#include <vector>

#include "WinSockTypes.h"

namespace WinSock {

// What a Windows program gets by raising FD_SETSIZE before it includes the
// headers, without changing fd_set for everyone else: FD_SET, FD_CLR,
// FD_ISSET and FD_ZERO take it as they take an fd_set, and SelectSockets
// is its select. The handles are kept in ascending order, each once, so
// that a membership test is a binary search and not a walk: a thread that
// tests each of its N sockets against the ready set after every select
// then costs N log N, not N². Room reserved up front (and kept by Clear and
// by assignment from a set that fits) means a loop that reuses its sets
// allocates nothing.
class SocketSet {
public:
    SocketSet() = default;
    explicit SocketSet(u_int iRoom) { handles_.reserve(iRoom); }

    void Insert(SOCKET s) {
        const auto at = std::lower_bound(handles_.begin(), handles_.end(), s);
        if (at == handles_.end() || *at != s) handles_.insert(at, s);
    }
    void Erase(SOCKET s) {
        const auto at = std::lower_bound(handles_.begin(), handles_.end(), s);
        if (at != handles_.end() && *at == s) handles_.erase(at);
    }
    bool Contains(SOCKET s) const { return std::binary_search(handles_.begin(), handles_.end(), s); }
    void Clear() { handles_.clear(); }
    u_int Size() const { return static_cast<u_int>(handles_.size()); }
    bool Empty() const { return handles_.empty(); }
    const SOCKET* begin() const { return handles_.data(); }
    const SOCKET* end() const { return handles_.data() + handles_.size(); }

    // select's: keeps the handles at the positions iReady(i) is true for, in order.
    template <typename Ready>
    u_int KeepOnly(Ready iReady) {
        u_int kept = 0;
        for (u_int i = 0; i < Size(); ++i)
            if (iReady(i)) handles_[kept++] = handles_[i];
        handles_.resize(kept);
        return kept;
    }

private:
    std::vector<SOCKET> handles_;
};

inline void FdSet(SOCKET s, SocketSet* set) { set->Insert(s); }
inline void FdClr(SOCKET s, SocketSet* set) { set->Erase(s); }
inline bool FdIsSet(SOCKET s, const SocketSet* set) { return set->Contains(s); }
inline void FdZero(SocketSet* set) { set->Clear(); }

}  // namespace WinSock
