// Internal: the reason a host's call failed, taken from the Error records written on its thread while it ran.
#pragma once

#include <mutex>
#include <string>

namespace NetLog {

// While one lives, every Error record the library writes on this thread is
// also kept here as text, whether the Error level is on or not: a host that
// keeps the library quiet still learns why its call failed. The innermost
// capture of a thread takes the records; it gives the thread back to the
// one it replaced when it ends.
class FailureCapture {
public:
    FailureCapture();
    ~FailureCapture();
    FailureCapture(const FailureCapture&) = delete;
    FailureCapture& operator=(const FailureCapture&) = delete;

    // The records' texts in the order written, joined by "; ".
    const std::string& text() const { return text_; }

    // For the record macros; inline, as every Error record asks.
    static bool active() { return current_ != nullptr; }
    static void note(const std::u16string& iText);
    // A reason that no record carries (the system's error of a call).
    static void note(const std::string& iText);
    // "connect() failed with WSAECONNREFUSED (10061)" for a call of the sockets layer.
    static void noteSocketError(const char* iCall, int iError);

private:
    static inline thread_local FailureCapture* current_ = nullptr;

    FailureCapture* outer_;
    std::string text_;
};

// The last failure of one client or server, for any thread to read.
class LastFailure {
public:
    void set(std::string iText);
    std::string get() const;

private:
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace NetLog

namespace NetLog {

// Captures for the length of one host call and leaves what it caught in
// the object's LastFailure: empty when the call wrote no Error record.
class FailureScope {
public:
    explicit FailureScope(LastFailure& oTarget) : target_(oTarget) {}
    ~FailureScope() { target_.set(capture_.text()); }
    FailureScope(const FailureScope&) = delete;
    FailureScope& operator=(const FailureScope&) = delete;

private:
    LastFailure& target_;
    FailureCapture capture_;
};

}  // namespace NetLog
