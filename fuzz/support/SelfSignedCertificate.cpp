/*
 * Generates a fresh key, builds a certificate around it, signs that with the same key and writes
 * both out, the key unencrypted.
 */
#include "SelfSignedCertificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace r7fuzz {

bool WriteSelfSignedCertificate(const std::string& certificate, const std::string& key) {
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool written = false;
    if (pkey != nullptr && cert != nullptr) {
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Offsets in seconds from now: 0 for the start, 86400 (24 * 60 * 60) for the end.
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, pkey);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        // Using the subject as issuer is what makes the certificate self-signed.
        X509_set_issuer_name(cert, name);
        BIO* cert_file = nullptr;
        BIO* key_file = nullptr;
        // Signing follows every field set above because the signature covers them. The chain stops
        // at the first failure, leaving later BIO pointers null, which BIO_free accepts.
        written = X509_sign(cert, pkey, EVP_sha256()) != 0 &&
                  (cert_file = BIO_new_file(certificate.c_str(), "w")) != nullptr &&
                  PEM_write_bio_X509(cert_file, cert) == 1 &&
                  (key_file = BIO_new_file(key.c_str(), "w")) != nullptr &&
                  PEM_write_bio_PrivateKey(key_file, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        BIO_free(cert_file);
        BIO_free(key_file);
    }
    X509_free(cert);
    EVP_PKEY_free(pkey);
    return written;
}

}  // namespace r7fuzz
