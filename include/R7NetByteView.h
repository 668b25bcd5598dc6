// Public: a read-only view of bytes that the r7net face sends.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

namespace r7net {

// Bytes the caller keeps alive for the call that takes them: text (a
// std::string_view, a string literal without its terminating zero), a
// pointer and a size, or any contiguous container of one-byte elements with
// data() and size() (std::string, std::vector<std::byte>, std::array of
// unsigned char, std::span<const std::byte> in C++20).
class ByteView {
public:
    ByteView() noexcept = default;
    // size bytes from data on.
    ByteView(const void* data, std::size_t size) noexcept
        : data_(static_cast<const std::byte*>(data)), size_(size) {}
    // The characters of text.
    ByteView(std::string_view text) noexcept : ByteView(text.data(), text.size()) {}
    // The characters of a zero-terminated text, its zero left out; none for null.
    ByteView(const char* text) noexcept
        : ByteView(text != nullptr ? std::string_view(text) : std::string_view()) {}

    // The elements of a contiguous container of one-byte elements.
    template <class Container,
              class Element = std::remove_pointer_t<decltype(std::declval<const Container&>().data())>,
              class = decltype(std::declval<const Container&>().size()),
              class = std::enable_if_t<sizeof(Element) == 1 && std::is_trivially_copyable_v<Element> &&
                                       !std::is_same_v<std::decay_t<Container>, ByteView>>>
    ByteView(const Container& bytes) noexcept : ByteView(bytes.data(), bytes.size()) {}

    // The first byte; null for no bytes.
    const std::byte* data() const noexcept { return data_; }
    // How many bytes.
    std::size_t size() const noexcept { return size_; }
    // No bytes.
    bool empty() const noexcept { return size_ == 0; }

private:
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace r7net
