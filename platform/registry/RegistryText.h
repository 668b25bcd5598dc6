// Internal: text forms of the registry store (file encodings, names).
#pragma once

#include <string>

namespace KorRegistry {

// The store file's bytes as UTF-8: UTF-16LE (with a BOM, as regedit writes
// version 5.00 files, or recognised by its zero high bytes), UTF-16BE with
// a BOM, or UTF-8 with or without a BOM. Throws KeyException naming path
// for a UTF-16 file of odd length.
std::string DecodeStoreText(const std::string& bytes, const std::string& path);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD. Null gives "".
std::string Utf16ToUtf8(const char16_t* text);

// Names match case-insensitively in the ASCII range, like the Windows
// registry for the names it is given in practice.
std::string FoldCase(std::string text);

}  // namespace KorRegistry
