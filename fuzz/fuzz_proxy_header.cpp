// Fuzz target: the PROXY protocol header a balancer sends first. The parse
// must stay inside the bytes it is given, never end a header past them or
// past the longest taken, and give the same header when fed exactly that
// header, while anything shorter of it is still only a beginning.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "ProxyHeader.h"

namespace {

ProxyHeader::Status ParseCopy(const uint8_t* data, size_t size, ProxyHeader& header) {
    // An exact-size copy, so the address sanitizer sees a read beyond it.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(copy.get(), data, size);
    return ParseProxyHeader(copy.get(), size, header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4 * kProxyHeaderMaxBytes) return 0;
    ProxyHeader header;
    const ProxyHeader::Status status = ParseCopy(data, size, header);
    if (status == ProxyHeader::Status::NeedMore && size >= kProxyHeaderMaxBytes) __builtin_trap();
    if (status != ProxyHeader::Status::Complete) return 0;
    if (header.length == 0 || header.length > size || header.length > kProxyHeaderMaxBytes) __builtin_trap();
    ProxyHeader again;
    if (ParseCopy(data, header.length, again) != ProxyHeader::Status::Complete ||
        again.length != header.length || again.source != header.source ||
        !(again.address == header.address) || again.port != header.port)
        __builtin_trap();
    ProxyHeader shorter;
    if (ParseCopy(data, header.length - 1, shorter) != ProxyHeader::Status::NeedMore) __builtin_trap();
    return 0;
}
