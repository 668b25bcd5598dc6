// Internal: certificates and keys made for the test run with the openssl tool, never kept in the tree.
#pragma once

#include <string>

namespace r7test {

// Made once per test program in a temporary directory, removed at exit:
//   ca.pem               the test authority
//   server.pem/.key      issued by it for localhost and 127.0.0.1
//   expired.pem          the same key and names, expired yesterday
//   cn-only.pem          the same key, CN=localhost and no subjectAltName
//   client.pem/.key      a client certificate issued by it
//   other-ca.pem         an authority that issued none of these
//   stranger.pem/.key    a client certificate issued by other-ca
// Keys are readable by their owner only.
class TlsTestFiles {
public:
    // The one set of the program; Ready() false (and Error() why) when the
    // library was built without TLS, or the openssl tool is missing or failed.
    static const TlsTestFiles& Get();

    bool Ready() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    std::string Path(const std::string& name) const { return directory_ + "/" + name; }
    const std::string& Directory() const { return directory_; }

private:
    TlsTestFiles();
    bool run(const std::string& command);

    std::string directory_;
    std::string error_;
};

}  // namespace r7test
