#include "StoreKey.h"

#include "RegistryText.h"

namespace KorRegistry {

namespace {

// A hex(4) value is a little-endian dword written out byte by byte.
constexpr int kHexDWordLittleEndian = 4;

}  // namespace

StoreKey::StoreKey(std::shared_ptr<const RegistryStore> store, const RegistryValues* values,
                   std::string display_name, RootHives root, std::string folded_path)
    : store_(std::move(store)),
      values_(values),
      display_name_(std::move(display_name)),
      root_(root),
      folded_path_(std::move(folded_path)) {}

std::vector<NameAndLine> StoreKey::Values() const {
    std::vector<NameAndLine> names;
    for (const auto& entry : *values_)
        names.push_back(NameAndLine{entry.second.written_name, entry.second.line});
    return names;
}

std::vector<NameAndLine> StoreKey::SubKeys() const { return store_->SubKeys(root_, folded_path_); }

// The name must be folded exactly as the parser folds it on storing, or the lookup misses. The
// result points into the store.
const RegistryValue* StoreKey::Find(const char16_t* name) const {
    auto it = values_->find(FoldCase(Utf16ToUtf8(name)));
    return it == values_->end() ? nullptr : &it->second;
}

bool StoreKey::ValueExists(const char16_t* name) const { return Find(name) != nullptr; }

std::string StoreKey::Where(const char16_t* name) const {
    return "value \"" + Utf16ToUtf8(name) + "\" of " + display_name_ + " (" + store_->Path() + ")";
}

unsigned int StoreKey::GetDWordValue(const char16_t* name) const {
    const RegistryValue* value = Find(name);
    const std::string where = Where(name);
    if (value == nullptr) throw KeyException("no " + where);
    if (value->kind == RegistryValue::Kind::DWord) return value->dword;
    // The bytes 39 30 00 00 give 0x3039 = 12345. Another length or hex type falls through to the
    // error.
    if (value->kind == RegistryValue::Kind::Hex && value->hex_type == kHexDWordLittleEndian &&
        value->bytes.size() == 4) {
        const auto& b = value->bytes;
        // Widened to unsigned before the shift, since a high byte of 0x80 or more would reach the
        // sign bit of an int.
        return static_cast<unsigned int>(b[0]) | (static_cast<unsigned int>(b[1]) << 8) |
               (static_cast<unsigned int>(b[2]) << 16) | (static_cast<unsigned int>(b[3]) << 24);
    }
    throw KeyException(where + " is not a dword");
}

std::string StoreKey::GetStringValue(const char16_t* name) const {
    const RegistryValue* value = Find(name);
    if (value == nullptr) throw KeyException("no " + Where(name));
    if (value->kind != RegistryValue::Kind::String) throw KeyException(Where(name) + " is not a string");
    return value->text;
}

}  // namespace KorRegistry
