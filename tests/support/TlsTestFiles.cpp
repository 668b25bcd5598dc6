/*
 * Builds the test certificates by running openssl commands in a new temporary directory, once, on
 * the first call of Get. The constructor checks for TLS support, the directory and the tool in
 * turn, then issues the files in order of dependency: authorities before what they sign. The first
 * failure is kept in error_ and turns every later step into a no-op.
 */
#include "TlsTestFiles.h"

#include <cstdlib>
#include <fstream>

#include "StrongPtr.h"
#include "ZELNetClient.h"

namespace r7test {

namespace {

// A copy outside the object, because an exit handler takes no arguments.
std::string g_directory;

// A build without TLS refuses every TLS setting, the empty one too.
bool libraryHasTls() {
    // The client is only a probe for the TLS call and is never connected.
    KorBase::StrongPtr<ZELNetClient> client(ZELNetCreateClient(u"127.0.0.1", 1, 1));
    return ZELNetClientUseTls(client.get(), ZELNetTlsSettings()) != E_ZEL_TLS_UNAVAILABLE;
}

void removeDirectory() {
    if (!g_directory.empty()) std::system(("rm -rf '" + g_directory + "'").c_str());
}

}  // namespace

const TlsTestFiles& TlsTestFiles::Get() {
    // Never deleted, so references to it stay valid during exit, too.
    static const TlsTestFiles* const files = new TlsTestFiles();
    return *files;
}

bool TlsTestFiles::run(const std::string& command) {
    if (!error_.empty()) return false;
    // The umask has the key files created without access for others. The cd affects only the shell
    // started for this command.
    const std::string line = "cd '" + directory_ + "' && umask 077 && " + command + " >>openssl.log 2>&1";
    if (std::system(line.c_str()) != 0)
        error_ = "failed: " + command + " (see " + directory_ + "/openssl.log)";
    return error_.empty();
}

TlsTestFiles::TlsTestFiles() {
    if (!libraryHasTls()) {
        error_ = "the library was built without TLS";
        return;
    }
    char pattern[] = "/tmp/r7net-tls-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error_ = "no temporary directory";
        return;
    }
    directory_ = pattern;
    g_directory = directory_;
    // Registered as soon as the directory exists, so that the early return below still leaves
    // nothing behind.
    std::atexit(removeDirectory);
    if (std::system("openssl version >/dev/null 2>&1") != 0) {
        error_ = "the openssl tool is not installed";
        return;
    }
    std::ofstream(directory_ + "/server.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n";
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    const std::string sign = "openssl x509 -req -CA ca.pem -CAkey ca.key -CAcreateserial";
    run("openssl req -x509 " + key + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=R7Net Test CA'");
    run("openssl req -x509 " + key + " -keyout other-ca.key -out other-ca.pem -days 2 -subj '/CN=Other CA'");
    run("openssl req " + key + " -keyout server.key -out server.csr -subj '/CN=localhost'");
    run(sign + " -in server.csr -out server.pem -days 2 -extfile server.ext");
    // The same request is signed three times. A day count of -1 puts the end of validity before
    // now, and leaving out server.ext gives a certificate without alternative names.
    run(sign + " -in server.csr -out expired.pem -days -1 -extfile server.ext");
    run(sign + " -in server.csr -out cn-only.pem -days 2");
    run("openssl req " + key + " -keyout client.key -out client.csr -subj '/CN=r7net test client'");
    run(sign + " -in client.csr -out client.pem -days 2");
    run("openssl req " + key + " -keyout stranger.key -out stranger.csr -subj '/CN=stranger'");
    run("openssl x509 -req -CA other-ca.pem -CAkey other-ca.key -CAcreateserial -in stranger.csr -out "
        "stranger.pem -days 2");
    run("chmod 600 *.key");
}

}  // namespace r7test
