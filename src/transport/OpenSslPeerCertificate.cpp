// The peer's certificate as a host reads it: subject, alternative names, verdict.
// The sockets layer's names must come before OpenSSL's, which declare a
// hostent of their own.
// clang-format off
#include "OpenSslEngine.h"
#include "IpAddress.h"
// clang-format on

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

namespace {

std::string subjectLine(X509* iCertificate) {
    BIO* out = BIO_new(BIO_s_mem());
    if (out == nullptr) return std::string();
    X509_NAME_print_ex(out, X509_get_subject_name(iCertificate), 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    std::string line = size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
    BIO_free(out);
    return line;
}

// An IP entry holds the address's 4 or 16 bytes; the text is the one the
// records use ("::1", not its full form).
std::string ipText(const ASN1_OCTET_STRING* iAddress) {
    const int length = ASN1_STRING_length(iAddress);
    if (length != 4 && length != 16) return std::string();
    IpAddress address;
    address.v6 = length == 16;
    std::memcpy(address.bytes, ASN1_STRING_get0_data(iAddress), static_cast<size_t>(length));
    return IpAddressText(address);
}

std::vector<std::string> alternativeNames(X509* iCertificate) {
    std::vector<std::string> names;
    auto* entries =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(iCertificate, NID_subject_alt_name, nullptr, nullptr));
    if (entries == nullptr) return names;
    for (int i = 0; i < sk_GENERAL_NAME_num(entries); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(entries, i);
        if (entry->type == GEN_DNS) {
            const ASN1_IA5STRING* dns = entry->d.dNSName;
            names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                               static_cast<size_t>(ASN1_STRING_length(dns)));
        } else if (entry->type == GEN_IPADD) {
            names.push_back(ipText(entry->d.iPAddress));
        }
    }
    GENERAL_NAMES_free(entries);
    return names;
}

}  // namespace

TlsEngine::PeerCertificate OpenSslEngine::peerCertificate() {
    PeerCertificate certificate;
    KorSynch::CriticalSection::SmartLock guard(*lock);
    if (SSL_is_init_finished(ssl) != 1) return certificate;
    const std::unique_ptr<X509, void (*)(X509*)> peer_certificate(SSL_get1_peer_certificate(ssl), X509_free);
    if (!peer_certificate) return certificate;
    certificate.present = true;
    certificate.verified = SSL_get_verify_result(ssl) == X509_V_OK;
    certificate.subject = subjectLine(peer_certificate.get());
    certificate.names = alternativeNames(peer_certificate.get());
    return certificate;
}
