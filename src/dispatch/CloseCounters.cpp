#include "CloseCounters.h"

uint64_t ZELNetThreadCounters::*CloseCounterOf(CloseReason iReason) {
    switch (iReason) {
        case CloseReason::LengthOutOfRange:
            return &ZELNetThreadCounters::closed_bad_length;
        case CloseReason::BadBlockLength:
            return &ZELNetThreadCounters::closed_bad_block;
        case CloseReason::CollectionPastCap:
            return &ZELNetThreadCounters::closed_past_cap;
        case CloseReason::MessagePastDeadline:
            return &ZELNetThreadCounters::closed_deadline;
        case CloseReason::RefusedAllocation:
            return &ZELNetThreadCounters::closed_refused_allocation;
        case CloseReason::ReplyPastSendTimeout:
        case CloseReason::ReplyBelowMinimumRate:
            return &ZELNetThreadCounters::closed_send_timeout;
        case CloseReason::MessagePastReceiveTimeout:
            return &ZELNetThreadCounters::closed_receive_timeout;
        case CloseReason::MessagePastBudget:
        case CloseReason::LargestHolderOfSpentBudget:
            return &ZELNetThreadCounters::closed_budget;
    }
    return &ZELNetThreadCounters::closed_on_error;
}
