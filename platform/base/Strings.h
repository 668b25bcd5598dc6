// Public: narrow (UTF-8) and wide (UTF-16) text and the conversions between them.
#pragma once

#include <string>

#include "R7PlatformExport.h"

namespace KorBase {

using ReturnString = std::string;
using ReturnWString = std::u16string;

// UTF-8 to UTF-16. A null text gives the empty text; a malformed sequence
// becomes U+FFFD. The flag is accepted for the callers' form and has no
// effect (the conversion is always UTF-8).
R7PLATFORM_API ReturnWString MultiByteToWideChar(const char* text, bool flag);
R7PLATFORM_API ReturnWString MultiByteToWideChar(const std::string& text, bool flag);

// UTF-16 to UTF-8. A null text gives the empty text; a lone surrogate
// becomes U+FFFD.
R7PLATFORM_API ReturnString WideCharToMultiByte(const char16_t* text, bool flag);
R7PLATFORM_API ReturnString WideCharToMultiByte(const std::u16string& text, bool flag);

}  // namespace KorBase
