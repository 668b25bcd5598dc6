/*
 * Turns a close reason into a fixed phrase that can stand inside a log sentence.
 */
#include "CloseReason.h"

// The result points to a string literal, so it stays valid for the whole run and must not be
// freed.
const char* CloseReasonText(CloseReason iReason) {
    // Without a default label, compilers can warn about an enumerator that has no case.
    switch (iReason) {
        case CloseReason::LengthOutOfRange:
            return "a frame length out of range";
        case CloseReason::BadBlockLength:
            return "a bad block length";
        case CloseReason::CollectionPastCap:
            return "a collection past its cap";
        case CloseReason::MessagePastDeadline:
            return "a message past its deadline";
        case CloseReason::RefusedAllocation:
            return "a refused allocation";
        case CloseReason::ReplyPastSendTimeout:
            return "a reply past its send time-out";
        case CloseReason::ReplyBelowMinimumRate:
            return "a reply below its minimum rate";
        case CloseReason::MessagePastReceiveTimeout:
            return "a message past its receive time-out";
        case CloseReason::MessagePastBudget:
            return "a message larger than the memory budget";
        case CloseReason::LargestHolderOfSpentBudget:
            return "the largest partial message of a spent memory budget";
    }
    // Reached for a value outside the enumerators, such as a cast 10, so the result is never null.
    return "an unknown reason";
}
