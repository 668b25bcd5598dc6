/*
 * Lists the dynamic symbols of the built platform library with nm and checks that no listed socket
 * function name appears there unmangled, while the namespaced versions do. It skips when the
 * binary directory is not set or nm yields nothing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string DynamicSymbols(const std::string& library) {
    // --defined-only leaves out symbols the library merely imports; C library functions it calls,
    // such as send, would otherwise look like exports.
    const std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    // An empty result makes the caller skip the test rather than fail it.
    if (pipe == nullptr) return {};
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    ::pclose(pipe);
    return text;
}

// Catches the sockets layer replacing the C library's own socket functions in the host process.
TEST(WinSockExport, NoPosixNameIsExportedAsAPlainSymbol) {
    const char* root = std::getenv("R7NET_TEST_BINARY_DIR");
    if (root == nullptr) GTEST_SKIP() << "R7NET_TEST_BINARY_DIR is not set (run through ctest)";
    const std::string library = std::string(root) + "/platform/libR7Platform.so";
    const std::string symbols = DynamicSymbols(library);
    if (symbols.empty()) GTEST_SKIP() << "nm gave no symbols for " << library;
    std::set<std::string> exported;
    std::istringstream lines(symbols);
    std::string line;
    while (std::getline(lines, line)) {
        // The name is the last field of an nm line: "0000000000001139 T send" gives "send". Whole
        // names are stored, so a mangled name that contains "send" does not match it.
        const size_t space = line.rfind(' ');
        exported.insert(space == std::string::npos ? line : line.substr(space + 1));
    }
    const char* posix_names[] = {
        "send",        "recv",     "select",    "socket",    "close",         "connect",    "accept",
        "bind",        "listen",   "sendto",    "recvfrom",  "setsockopt",    "getsockopt", "getsockname",
        "getpeername", "shutdown", "inet_addr", "inet_ntoa", "gethostbyname", "htons",      "htonl",
        "ntohs",       "ntohl",    "poll",      "accept4",   "closesocket",   "WSAStartup", "WSACleanup"};
    for (const char* name : posix_names)
        EXPECT_EQ(exported.count(name), 0u) << name << " is exported as a C symbol";
    // The layer's own functions are there, under their namespace.
    EXPECT_NE(symbols.find("_ZN7WinSock6socketEiii"), std::string::npos);
    // The mangled form of WinSock::select(int, fd_set*, fd_set*, fd_set*, const timeval*);
    // changing the signature or namespace changes this string.
    EXPECT_NE(symbols.find("_ZN7WinSock6selectEiPNS_6fd_setES1_S1_PKNS_7timevalE"), std::string::npos);
}

}  // namespace
