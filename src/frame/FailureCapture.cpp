#include "FailureCapture.h"

#include <utility>

#include "Strings.h"
#include "WinSock.h"

namespace NetLog {

namespace {

thread_local FailureCapture* current_capture = nullptr;

}  // namespace

FailureCapture::FailureCapture() : outer_(current_capture) { current_capture = this; }

FailureCapture::~FailureCapture() { current_capture = outer_; }

bool FailureCapture::active() { return current_capture != nullptr; }

void FailureCapture::note(const std::string& iText) {
    FailureCapture* capture = current_capture;
    if (capture == nullptr || iText.empty()) return;
    if (!capture->text_.empty()) capture->text_ += "; ";
    capture->text_ += iText;
}

void FailureCapture::note(const std::u16string& iText) {
    if (current_capture != nullptr) note(KorBase::WideCharToMultiByte(iText, false));
}

void FailureCapture::noteSocketError(const char* iCall, int iError) {
    if (current_capture == nullptr || iError == 0) return;
    const char* name = WinSock::WsaErrorName(iError);
    note(std::string(iCall) + " failed with " + (name != nullptr ? name : "error") + " (" +
         std::to_string(iError) + ")");
}

void LastFailure::set(std::string iText) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = std::move(iText);
}

std::string LastFailure::get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

}  // namespace NetLog
