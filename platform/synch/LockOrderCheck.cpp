#include "LockOrderCheck.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CallStack.h"
#include "PlatformRecord.h"
#include "Strings.h"

namespace KorSynch {

namespace {

struct HeldLock {
    const void* lock;
    EnumJOVLockStackCategory category;
    int rank;  // Rank(category), worked out once when the lock is taken
};

// Deep enough for any nesting the library does; deeper locks are still
// counted so their releases pair up, but not remembered for the check.
constexpr int kStackCapacity = 32;

// The ranks of the order, from the leaf (0) to the outermost (4).
constexpr int kRanks = 5;

}  // namespace

// Trivially constructible, so a thread_local of it costs no initialisation
// guard on the lock path.
struct LockStack {
    HeldLock held[kStackCapacity];
    int depth;
    int overflow;
    // How many of the remembered locks hold each rank: a lock taken in
    // order finds nothing at or below its own rank and skips the walk.
    int held_by_rank[kRanks];
};

namespace {

thread_local LockStack t_stack;

std::atomic<long> g_violations{0};

constexpr int kModeUnread = -1;
std::atomic<int> g_mode{kModeUnread};

LockCheckMode ModeFromEnvironment() {
    const char* text = std::getenv("R7NET_LOCK_CHECK");
    if (text == nullptr) return LockCheckMode::Report;
    if (std::strcmp(text, "off") == 0) return LockCheckMode::Off;
    if (std::strcmp(text, "abort") == 0) return LockCheckMode::Abort;
    return LockCheckMode::Report;
}

// Position in the order; a higher rank is taken first. The leaf has rank 0,
// categories outside the order -1.
int Rank(EnumJOVLockStackCategory category) {
    switch (category) {
        case LOCK_CATEGORY_CONNECTION_HOST_READ:
            return 4;
        case LOCK_CATEGORY_SERVER_REACTORS:
            return 3;
        case LOCK_CATEGORY_REACTOR_CONNECTIONS:
            return 2;
        case LOCK_CATEGORY_CONNECTION_WRITE:
        case LOCK_CATEGORY_CONNECTION_READ:
            return 1;
        case LOCK_CATEGORY_LEAF:
            return 0;
        default:
            return -1;
    }
}

constexpr int kUnchecked = -1;
constexpr int kLeaf = 0;

// Whether taking a lock of rank wanted while one of rank held is held breaks
// the order. Two distinct locks of one ranked category count as a break too:
// two threads taking them in opposite order would deadlock.
bool BreaksOrder(int held, int wanted) {
    if (held == kUnchecked || wanted == kUnchecked) return false;
    if (held == kLeaf) return wanted != kLeaf;
    if (wanted == kLeaf) return false;
    return held <= wanted;
}

// Whether taking a lock of rank wanted can break the order against what the
// stack holds (BreaksOrder for some held lock): a leaf or an unchecked lock
// never does, a ranked one only while a leaf or a lock of its own rank or a
// lower one is held.
bool MayBreakOrder(const LockStack& stack, int wanted) {
    if (wanted <= kLeaf) return false;
    for (int rank = kLeaf; rank <= wanted; ++rank)
        if (stack.held_by_rank[rank] > 0) return true;
    return false;
}

std::u16string ViolationText(EnumJOVLockStackCategory wanted, EnumJOVLockStackCategory held) {
    std::string text = "Lock order violation: taking a lock of category " + std::to_string(wanted) +
                       " while holding one of category " + std::to_string(held);
    if (KorBase::CallStack* stack = KorBase::CreateCallStack(nullptr)) {
        text += "\n" + KorBase::WideCharToMultiByte(stack->Text(), false);
        stack->Dispose();
    }
    return KorBase::MultiByteToWideChar(text, false);
}

void ReportViolation(LockCheckMode mode, EnumJOVLockStackCategory wanted, EnumJOVLockStackCategory held) {
    g_violations.fetch_add(1);
    const std::u16string text = ViolationText(wanted, held);
    KorLog::WritePlatformRecord("Synch", "Error", text, "LockOrderCheck");
    if (mode != LockCheckMode::Abort) return;
    // The sink may be a test's memory sink: the reason must also reach
    // standard error before the process goes.
    std::fprintf(stderr, "%s\n", KorBase::WideCharToMultiByte(text, false).c_str());
    std::fflush(stderr);
    std::abort();
}

LockCheckMode ReadModeOnce() {
    int expected = kModeUnread;
    g_mode.compare_exchange_strong(expected, static_cast<int>(ModeFromEnvironment()));
    return static_cast<LockCheckMode>(g_mode.load(std::memory_order_relaxed));
}

// The mode as the lock path reads it: one relaxed load once it is known.
LockCheckMode CurrentMode() {
    const int mode = g_mode.load(std::memory_order_relaxed);
    return mode != kModeUnread ? static_cast<LockCheckMode>(mode) : ReadModeOnce();
}

void CheckOrder(const LockStack& stack, const void* lock, EnumJOVLockStackCategory category, int wanted) {
    const LockCheckMode mode = CurrentMode();
    if (mode == LockCheckMode::Off || !MayBreakOrder(stack, wanted)) return;
    for (int i = 0; i < stack.depth; ++i) {
        if (stack.held[i].lock == lock) continue;
        if (BreaksOrder(stack.held[i].rank, wanted)) {
            ReportViolation(mode, category, stack.held[i].category);
            return;
        }
    }
}

void Push(LockStack& stack, const void* lock, EnumJOVLockStackCategory category, int rank) {
    if (stack.depth == kStackCapacity) {
        ++stack.overflow;
        return;
    }
    stack.held[stack.depth++] = HeldLock{lock, category, rank};
    if (rank != kUnchecked) ++stack.held_by_rank[rank];
}

}  // namespace

LockCheckMode GetLockCheckMode() { return CurrentMode(); }

void SetLockCheckMode(LockCheckMode mode) { g_mode.store(static_cast<int>(mode), std::memory_order_relaxed); }

long LockOrderViolationCount() { return g_violations.load(); }

LockStack& ThisThreadLockStack() { return t_stack; }

void NoteLockAcquiring(LockStack& stack, const void* lock, EnumJOVLockStackCategory category) {
    const int rank = Rank(category);
    CheckOrder(stack, lock, category, rank);
    Push(stack, lock, category, rank);
}

void NoteLockTaken(LockStack& stack, const void* lock, EnumJOVLockStackCategory category) {
    Push(stack, lock, category, Rank(category));
}

// Locks need not be released in reverse order; the entry is found by object.
void NoteLockReleased(LockStack& stack, const void* lock) {
    for (int i = stack.depth - 1; i >= 0; --i) {
        if (stack.held[i].lock != lock) continue;
        if (stack.held[i].rank != kUnchecked) --stack.held_by_rank[stack.held[i].rank];
        for (int j = i; j + 1 < stack.depth; ++j) stack.held[j] = stack.held[j + 1];
        --stack.depth;
        return;
    }
    if (stack.overflow > 0) --stack.overflow;
}

}  // namespace KorSynch
