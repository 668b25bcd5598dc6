/*
 * Lends out one thread's formatters, stamping each with a rising fetch number so that the oldest
 * loan can be found when no slot is free.
 */
#include "FormatterPool.h"

namespace KorLog {

FormatterPool& FormatterPool::ForThisThread() {
    thread_local FormatterPool pool;
    return pool;
}

KorResource::MessageFormatter& FormatterPool::Take() {
    int chosen = 0;
    for (int i = 0; i < kSlots; ++i) {
        if (taken_at_[i] == 0) {
            chosen = i;
            break;
        }
        // Stamps 5, 2, 7, 4 pick slot 1.
        if (taken_at_[i] < taken_at_[chosen]) chosen = i;
    }
    taken_at_[chosen] = ++fetches_;
    slots_[chosen].Clear();
    return slots_[chosen];
}

void FormatterPool::Return(const KorResource::MessageFormatter& f) {
    for (int i = 0; i < kSlots; ++i)
        if (&slots_[i] == &f) taken_at_[i] = 0;
}

}  // namespace KorLog
