// Internal: OpenSSL's reason for a failure, as one line for a record.
#pragma once

#include <string>

struct ssl_st;

// Empties the calling thread's OpenSSL error queue into the text ("error:
// 0A000086:SSL routines::certificate verify failed"), with the certificate
// check's verdict when iSsl has one ("(certificate has expired)"), or when
// the queue is empty what SSL_get_error said of iResult. iSsl may be null
// (then iResult is ignored). Never holds key material: OpenSSL's texts name
// what failed, not the data.
std::string OpenSslReason(const ssl_st* iSsl, int iResult);
