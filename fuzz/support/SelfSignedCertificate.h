// Internal: a certificate and key made for one fuzzing process, never one kept in the tree.
#pragma once

#include <string>

namespace r7fuzz {

// A self-signed P-256 certificate for localhost, valid for a day, and its
// key, as PEM files; false when OpenSSL could not make or write them.
bool WriteSelfSignedCertificate(const std::string& certificate, const std::string& key);

}  // namespace r7fuzz
