// Internal: why the server closed a connection whose peer broke the rules, as its record names it.
#pragma once

enum class CloseReason {
    LengthOutOfRange,
    BadBlockLength,
    CollectionPastCap,
    MessagePastDeadline,
    RefusedAllocation,
    ReplyPastSendTimeout,
    ReplyBelowMinimumRate,
    MessagePastReceiveTimeout,
    MessagePastBudget,
    LargestHolderOfSpentBudget,
};

// The words of the connection's Warning record for the reason.
const char* CloseReasonText(CloseReason iReason);
