#include "RegistryStoreCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "KorRegistry.h"
#include "RegistryStoreParser.h"
#include "RegistryText.h"

namespace KorRegistry {

namespace {

constexpr const char* kDefaultStorePath = "/etc/r7net/registry.reg";
// A store is a short settings file; anything larger is not one (and a path
// pointed at a device or a huge file must not stall a server's accept).
constexpr off_t kMaxStoreBytes = 16 * 1024 * 1024;
// Timestamps move in coarse steps, so a file rewritten within this long of
// its last parse may look unchanged by its metadata alone.
constexpr int64_t kRacyWindowNs = int64_t{2} * 1000 * 1000 * 1000;
// Tests make many stores; a bound keeps the cache from growing with them.
constexpr size_t kMaxCachedFiles = 32;

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;

    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && mtime_ns == o.mtime_ns &&
               ctime_ns == o.ctime_ns;
    }
};

struct CachedStore {
    FileIdentity identity;
    bool racy = true;
    std::string bytes;
    std::shared_ptr<const RegistryStore> store;  // null when malformed
    std::string error;
};

std::mutex g_lock;
std::map<std::string, CachedStore> g_cache;  // guarded by g_lock
std::string g_override_path;                 // guarded by g_lock
std::atomic<long> g_parse_count{0};

int64_t Nanoseconds(const struct timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

FileIdentity IdentityOf(const struct stat& st) {
    FileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtime_ns = Nanoseconds(st.st_mtim);
    id.ctime_ns = Nanoseconds(st.st_ctim);
    return id;
}

bool IsRacy(const FileIdentity& id) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t newest = id.mtime_ns > id.ctime_ns ? id.mtime_ns : id.ctime_ns;
    return Nanoseconds(now) - newest < kRacyWindowNs;
}

[[noreturn]] void FailToRead(const std::string& path, const std::string& why) {
    throw StoreUnusable(path + ": cannot read the registry store: " + why);
}

// The file's bytes and the identity of the very file they came from.
std::string ReadStoreFile(const std::string& path, FileIdentity* identity) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) FailToRead(path, std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) FailToRead(path, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) FailToRead(path, "not a regular file");
    if (st.st_size > kMaxStoreBytes) FailToRead(path, "larger than 16 MiB");
    std::string bytes;
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) FailToRead(path, std::strerror(errno));
        if (n == 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
        if (bytes.size() > static_cast<size_t>(kMaxStoreBytes)) FailToRead(path, "larger than 16 MiB");
    }
    *identity = IdentityOf(st);
    return bytes;
}

void Parse(CachedStore& entry, const std::string& path) {
    ++g_parse_count;
    entry.store.reset();
    entry.error.clear();
    try {
        entry.store = ParseRegistryStore(DecodeStoreText(entry.bytes, path), path);
    } catch (const KeyException& e) {
        // Reported by whoever reads a setting from it, which then fails.
        entry.error = e.what();
    }
}

std::shared_ptr<const RegistryStore> Answer(const CachedStore& entry) {
    if (!entry.store) throw StoreUnusable(entry.error);
    return entry.store;
}

}  // namespace

std::shared_ptr<const RegistryStore> LoadStore(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_lock);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        // No file where nobody named one: a machine without settings.
        if (error == ENOENT && path == kDefaultStorePath) throw KeyException(path + ": no registry store");
        FailToRead(path, std::strerror(error));
    }
    auto cached = g_cache.find(path);
    if (cached != g_cache.end() && !cached->second.racy && cached->second.identity == IdentityOf(st)) {
        return Answer(cached->second);
    }

    FileIdentity identity;
    std::string bytes = ReadStoreFile(path, &identity);
    if (cached == g_cache.end()) {
        if (g_cache.size() >= kMaxCachedFiles) g_cache.clear();
        cached = g_cache.emplace(path, CachedStore()).first;
    }
    CachedStore& entry = cached->second;
    // Same bytes, same answer: rewriting a file unchanged costs no parse.
    const bool unchanged = entry.bytes == bytes && (entry.store || !entry.error.empty());
    entry.identity = identity;
    entry.racy = IsRacy(identity);
    if (!unchanged) {
        entry.bytes = std::move(bytes);
        Parse(entry, path);
    }
    return Answer(entry);
}

void SetStorePath(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_override_path = path;
}

std::string StorePath() {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (!g_override_path.empty()) return g_override_path;
    }
    const char* configured = std::getenv("R7NET_REGISTRY");
    return configured != nullptr && *configured != '\0' ? configured : kDefaultStorePath;
}

std::string StoreProblem() {
    try {
        LoadStore(StorePath());
    } catch (const StoreUnusable& e) {
        return e.what();
    } catch (const KeyException&) {
        // A missing default store: no settings, nothing wrong.
    }
    return std::string();
}

long StoreParseCount() { return g_parse_count.load(); }

}  // namespace KorRegistry
