#include "ZELNetThreadInfo.h"

#include <string>

#include "ZELNetStatus.h"

namespace {

// A basic_ostream<char16_t> carries no numeric facet, so its own integer
// insertion would fail: the digits are made here.
std::u16string decimal(int32_t iValue) {
    const bool negative = iValue < 0;
    // Negating in unsigned arithmetic keeps the lowest value defined: -2147483648 gives the
    // magnitude 2147483648, which an int32_t cannot hold.
    uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(iValue) : static_cast<uint32_t>(iValue);
    // A 32-bit magnitude has at most 10 digits; the sign goes straight into the text.
    char16_t digits[12];
    int length = 0;
    // Digits come out lowest first, so 305 is stored as 5, 0, 3 and read back from the end. The
    // test comes last so that zero still yields one digit.
    do {
        digits[length++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::u16string text;
    if (negative) text.push_back(u'-');
    while (length > 0) text.push_back(digits[--length]);
    return text;
}

}  // namespace

// A host built against this library version steps the block GetThreadInfos
// hands out by this size and reads the fields at these places.
static_assert(sizeof(void*) != 8 || sizeof(ZELNetThreadInfo) == 56,
              "ZELNetThreadInfo must keep its size on 64-bit hosts");

ZELNetThreadInfo::ZELNetThreadInfo() : ZELNetThreadInfo(NET_THREAD_UNSET, 0, 0, 0, 0) {}

ZELNetThreadInfo::ZELNetThreadInfo(int32_t iState, int32_t iConnectionCount, int32_t iConnectionIndex,
                                   int32_t iSocketNumber, int32_t iTotalRequests)
    : ZELThreadInfo(),
      state(iState),
      connection_count(iConnectionCount),
      connection_index(iConnectionIndex),
      socket_number(iSocketNumber),
      total_requests(iTotalRequests) {}

// The base is built afresh: a copy belongs to no thread.
ZELNetThreadInfo::ZELNetThreadInfo(const ZELNetThreadInfo& other)
    : ZELThreadInfo(),
      state(other.state.load()),
      connection_count(other.connection_count.load()),
      connection_index(other.connection_index.load()),
      socket_number(other.socket_number.load()),
      total_requests(other.total_requests.load()) {}

ZELNetThreadInfo& ZELNetThreadInfo::operator=(const ZELNetThreadInfo& other) {
    SetNetThreadInfo(other.state.load(), other.connection_count.load(), other.connection_index.load(),
                     other.socket_number.load(), other.total_requests.load());
    return *this;
}

void ZELNetThreadInfo::SetNetThreadInfo(int32_t iState, int32_t iConnectionCount, int32_t iConnectionIndex,
                                        int32_t iSocketNumber, int32_t iTotalRequests) {
    // Plain stores: a reader may mix two updates anyway, so ordering buys nothing.
    state.store(iState, std::memory_order_relaxed);
    connection_count.store(iConnectionCount, std::memory_order_relaxed);
    connection_index.store(iConnectionIndex, std::memory_order_relaxed);
    socket_number.store(iSocketNumber, std::memory_order_relaxed);
    total_requests.store(iTotalRequests, std::memory_order_relaxed);
}

void ZELNetThreadInfo::GetNetThreadInfo(int32_t& oState, int32_t& oConnectionCount, int32_t& oConnectionIndex,
                                        int32_t& oSocketNumber, int32_t& oTotalRequests) const {
    oState = state.load();
    oConnectionCount = connection_count.load();
    oConnectionIndex = connection_index.load();
    oSocketNumber = socket_number.load();
    oTotalRequests = total_requests.load();
}

// A null source and a record of another class both fail the cast, so both return E_POINTER and
// leave this record unchanged.
int32_t ZELNetThreadInfo::CopyThreadInfo(ZELThreadInfo* iSource) {
    // Only a record of this class has the five fields to copy.
    ZELNetThreadInfo* source = dynamic_cast<ZELNetThreadInfo*>(iSource);
    if (source == nullptr) return E_POINTER;
    *this = *source;
    return 0;
}

// Steps by the size of this class, so the record must be an element of an array of exactly this
// type, and the caller must keep iIndex inside it. Index 0 gives the record itself.
int32_t ZELNetThreadInfo::NextThreadInfo(ZELThreadInfo** oInfo, int iIndex) {
    if (oInfo == nullptr) return E_POINTER;
    *oInfo = this + iIndex;
    return 0;
}

void ZELNetThreadInfo::Print(std::basic_ostream<char16_t>& os) {
    const int32_t count = connection_count.load();
    switch (state.load()) {
        case NET_THREAD_STARTING:
            os << u"Starting network dispatching.";
            break;
        case NET_THREAD_WAITING_FOR_ACCEPT:
            os << u"Has no connections and is waiting for accept_new_connection_mutex.";
            break;
        case NET_THREAD_LISTENING_WITH_ACCEPT:
            os << u"Connections =" << decimal(count)
               << u": Listening and holding accept_new_connection_mutex.";
            break;
        case NET_THREAD_LISTENING:
            os << u"Connections =" << decimal(count) << u": Listening.";
            break;
        case NET_THREAD_NEW_CONNECTION:
            os << u"Connections =" << decimal(count) << u": Detected new connection request.";
            break;
        // Only this state reports the index, socket and request total.
        case NET_THREAD_PROCESSING_INPUT:
            os << u"Connections =" << decimal(count) << u": Processing input.Connection Index = "
               << decimal(connection_index.load()) << u" Socket Number = " << decimal(socket_number.load())
               << u" Total requests = " << decimal(total_requests.load());
            break;
        // Returns before the newline, so a state without a text writes nothing at all.
        default:
            return;
    }
    // std::endl would widen through a ctype facet the stream does not have.
    os.put(u'\n');
    os.flush();
}

// Needs the pointer to the first element of an array made with new[], not one stepped to by
// NextThreadInfo. Null is allowed and does nothing.
void ZELNetFreeThreadInfos(ZELNetThreadInfo* iInfos) { delete[] iInfos; }
