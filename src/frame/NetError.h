// Internal: the error object the library throws.
#pragma once

#include "Message.h"

namespace NetError {

// KorBase::ExceptionImpl<KorBase::Message> with the unknown domain, id -1
// and the text (empty when null).
[[noreturn]] void Throw(const char16_t* text);
KorBase::ExceptionImpl<KorBase::Message> Make(const char16_t* text);

}  // namespace NetError
