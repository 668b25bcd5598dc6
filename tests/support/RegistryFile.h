// Internal: a registry store of a test's own, in a temporary directory.
#pragma once

#include <string>

namespace r7test {

// The key of the server's settings, as a line of the store's text.
extern const char* const kServerKeyLine;

// Writes body (after the store's first line) to a new file and makes it the
// store for the object's lifetime.
class RegistryFile {
public:
    explicit RegistryFile(const std::string& body);
    ~RegistryFile();
    RegistryFile(const RegistryFile&) = delete;
    RegistryFile& operator=(const RegistryFile&) = delete;
    // For a child process: R7NET_REGISTRY=Path().
    const std::string& Path() const { return path_; }

private:
    std::string directory_;
    std::string path_;
};

}  // namespace r7test
