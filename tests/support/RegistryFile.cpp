/*
 * Writes a registry text into a fresh directory from mkdtemp and points KorRegistry at it; the
 * destructor resets the store path before deleting the file, then the directory, which must be
 * empty to be removed.
 */
#include "RegistryFile.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "KorRegistry.h"

namespace r7test {

const char* const kServerKeyLine = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Data Sources\\OstrelServer]\n";

RegistryFile::RegistryFile(const std::string& body) {
    char pattern[] = "/tmp/r7net-transport-XXXXXX";
    directory_ = mkdtemp(pattern);
    path_ = directory_ + "/registry.reg";
    std::ofstream(path_) << "Windows Registry Editor Version 5.00\n\n" << body;
    KorRegistry::SetStorePath(path_);
}

RegistryFile::~RegistryFile() {
    KorRegistry::SetStorePath("");
    std::remove(path_.c_str());
    std::remove(directory_.c_str());
}

}  // namespace r7test
