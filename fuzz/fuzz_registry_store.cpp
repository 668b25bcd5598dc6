// Fuzz target: the bytes of a registry store file, decoded and parsed as the
// registry does for every new connection. A bad file must be refused with a
// KeyException naming the file; any other exception, a crash or a hang is a
// fault. A parsed store must answer a lookup.
#include <cstddef>
#include <cstdint>
#include <string>

#include "KorRegistry.h"
#include "RegistryStoreParser.h"
#include "RegistryText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (64u << 10)) return 0;
    static const std::string kPath = "fuzz.reg";
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto store = KorRegistry::ParseRegistryStore(KorRegistry::DecodeStoreText(bytes, kPath), kPath);
        store->Find(KorRegistry::ROOT_LOCAL_MACHINE, "software\\norvane\\data sources\\ostrelserver");
    } catch (const KorRegistry::KeyException& e) {
        if (std::string(e.what()).compare(0, kPath.size() + 1, kPath + ":") != 0) __builtin_trap();
    }
    return 0;
}
