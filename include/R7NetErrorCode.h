// Public: the library's statuses as std::error_code, for hosts of the r7net face.
#pragma once

#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "ZELNetStatus.h"

namespace r7net {

// The library's statuses as an error code enum: `std::error_code ec =
// r7net::errc::E_ZEL_CONNECT_FAILED;` compares equal to the code a failed
// connect reports. The enumerators are the statuses of ZELNetStatus.h by
// name; the two generic statuses are GenericFailure (E_FAIL) and NullPointer
// (E_POINTER), since a host may have those names as macros.
enum class errc : int {
    GenericFailure = static_cast<int>(0x80004005u),
    NullPointer = static_cast<int>(0x80004003u),
#define R7NET_ERRC_ENUMERATOR(name, value) name = static_cast<int>(value),
    R7NET_STATUS_LIST(R7NET_ERRC_ENUMERATOR)
#undef R7NET_ERRC_ENUMERATOR
};

// The nearest portable condition of a status, so that a host may write
// `ec == std::errc::connection_refused`: a refused or failed connect is
// connection_refused, an unreachable server host_unreachable, a time-out
// (and a stop that timed out) timed_out, a port in use (also a listen that
// failed, the sign of another server taking the port) address_in_use, a
// failed bind address_not_available, a peer that closed or reset the
// connection (or one not open) connection_reset, a failed send or receive
// io_error, a bad address, a bad setting (of the store or of TLS), a null pointer and a
// refused multicast option invalid_argument, a failed TLS handshake
// protocol_error, a library without TLS operation_not_supported, a thread
// the pool refused resource_unavailable_try_again. Any other status
// (E_ZEL_SOCKET_FAILED, E_ZEL_NOT_STARTED, ZEL_UNKNOWN_EXCEPTION_CAUGHT,
// E_FAIL, values the library does not return) has no portable condition
// and compares equal to its own code only.
inline std::error_condition StatusCondition(int status, const std::error_category& category) noexcept {
    switch (status) {
        case E_ZEL_CONNECT_FAILED:
            return std::errc::connection_refused;
        case E_ZEL_SERVER_UNREACHABLE:
            return std::errc::host_unreachable;
        case E_ZEL_TIMEOUT:
        case E_ZEL_STOP_TIMEOUT:
            return std::errc::timed_out;
        case E_ZEL_PORT_IN_USE:
        case E_ZEL_LISTEN_FAILED:
            return std::errc::address_in_use;
        case E_ZEL_BIND_FAILED:
            return std::errc::address_not_available;
        case E_ZEL_CONNECTION_CLOSED:
            return std::errc::connection_reset;
        case E_ZEL_WRITE_FAILED:
        case E_ZEL_READ_FAILED:
        case E_ZEL_RECEIVE_FAILED:
            return std::errc::io_error;
        case E_ZEL_BAD_ADDRESS:
        case E_ZEL_BAD_SETTINGS:
        case E_ZEL_TLS_BAD_SETTINGS:
        case E_ZEL_MULTICAST_FAILED:
        case static_cast<int>(errc::NullPointer):
            return std::errc::invalid_argument;
        case E_ZEL_TLS_HANDSHAKE_FAILED:
            return std::errc::protocol_error;
        case E_ZEL_TLS_UNAVAILABLE:
            return std::errc::operation_not_supported;
        case E_ZEL_ADD_THREAD_FAILED:
            return std::errc::resource_unavailable_try_again;
        default:
            return std::error_condition(status, category);
    }
}

// The category of every status the library returns. Its name is "r7net" and
// its message for a value is ZELNetStatusText's: the status's name, or the
// hexadecimal form of a value the library does not return. Codes compare by
// category address: a host that builds the face into several shared objects
// of its own with hidden visibility gets one category per object.
class StatusCategoryType final : public std::error_category {
public:
    // "r7net".
    const char* name() const noexcept override { return "r7net"; }
    // ZELNetStatusText(status).
    std::string message(int status) const override { return ZELNetStatusText(status); }
    // StatusCondition(status).
    std::error_condition default_error_condition(int status) const noexcept override {
        return StatusCondition(status, *this);
    }
};

// The one category object (of this binary; see above).
inline const std::error_category& StatusCategory() noexcept {
    static const StatusCategoryType category;
    return category;
}

// The empty code (success) for 0, the status in StatusCategory() otherwise.
inline std::error_code ErrorCode(int status) noexcept {
    return status == 0 ? std::error_code() : std::error_code(status, StatusCategory());
}

// Found by argument-dependent lookup: makes r7net::errc an error code enum.
inline std::error_code make_error_code(errc status) noexcept { return ErrorCode(static_cast<int>(status)); }

// A failure with the reason the library knew at the time: code says what
// failed (compare it with std::errc or r7net::errc), detail why, in words
// (the system's error, OpenSSL's reason, the settings file and line; see
// ZELNetLastFailure.h), empty when nothing more is known.
struct Failure {
    // What failed; empty for success.
    std::error_code code;
    // Why, in words; empty when the library knew no more than the code.
    std::string detail;

    // Something failed.
    explicit operator bool() const noexcept { return static_cast<bool>(code); }
    // "E_ZEL_CONNECT_FAILED: connect() failed with WSAECONNREFUSED (10061); ...",
    // or the code's message alone without a detail.
    std::string Message() const { return detail.empty() ? code.message() : code.message() + ": " + detail; }
};

// What the throwing forms throw: a std::system_error whose what() carries
// the step, the detail and the code's message: "r7net::Client::Connect
// (connect() failed with WSAECONNREFUSED (10061); Every connect attempt
// failed): E_ZEL_CONNECT_FAILED".
class Error : public std::system_error {
public:
    // what: the step that failed ("r7net::Client::Connect").
    Error(const Failure& failure, const char* what)
        : std::system_error(failure.code, failure.detail.empty()
                                              ? std::string(what)
                                              : std::string(what) + " (" + failure.detail + ")"),
          detail_(failure.detail) {}
    // The detail of the failure, empty when none was known.
    const std::string& Detail() const noexcept { return detail_; }

private:
    std::string detail_;
};

// For the throwing forms: r7net::Error carrying the failure, with what() in front.
inline void ThrowIfFailed(const Failure& failure, const char* what) {
    if (failure.code) throw Error(failure, what);
}
// The same for a code without a detail.
inline void ThrowIfFailed(const std::error_code& code, const char* what) {
    ThrowIfFailed(Failure{code, {}}, what);
}

}  // namespace r7net

namespace std {
template <>
struct is_error_code_enum<r7net::errc> : true_type {};
}  // namespace std
