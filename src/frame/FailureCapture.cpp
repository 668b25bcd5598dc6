#include "FailureCapture.h"

#include <utility>

#include "Strings.h"
#include "WinSock.h"

namespace NetLog {

FailureCapture::FailureCapture() : outer_(current_) { current_ = this; }

FailureCapture::~FailureCapture() { current_ = outer_; }

void FailureCapture::note(const std::string& iText) {
    FailureCapture* capture = current_;
    if (capture == nullptr || iText.empty()) return;
    if (!capture->text_.empty()) capture->text_ += "; ";
    capture->text_ += iText;
}

void FailureCapture::note(const std::u16string& iText) {
    if (current_ != nullptr) note(KorBase::WideCharToMultiByte(iText, false));
}

void FailureCapture::noteSocketError(const char* iCall, int iError) {
    if (current_ == nullptr || iError == 0) return;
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
