// Internal: the calling thread's formatters for records being built.
#pragma once

#include "MessageFormatter.h"

namespace KorLog {

// A record may be built while another is being built on the same thread
// (an argument whose evaluation writes a record of its own): each fetch
// gets a formatter nobody on the thread is filling, so the two never mix.
class FormatterPool {
public:
    // The thread's pool.
    static FormatterPool& ForThisThread();

    // An emptied formatter, marked in use until Return. When every one is in
    // use (fetched, never written, say after an exception), the oldest
    // fetched is taken back.
    KorResource::MessageFormatter& Take();
    // Marks f free again; formatters not from the pool are ignored.
    void Return(const KorResource::MessageFormatter& f);

private:
    static constexpr int kSlots = 4;
    KorResource::MessageFormatter slots_[kSlots];
    // Fetch order of each slot in use; 0 when free.
    unsigned long taken_at_[kSlots] = {};
    unsigned long fetches_ = 0;
};

}  // namespace KorLog
