#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tarnwick::test {

// A real HTTPS server on 127.0.0.1: https_test_server.py, with a certificate for the IP address
// 127.0.0.1 signed by a CA created for it. On POSIX the script runs as a child process; the
// Windows tests, run under wine, have the test host start it on the Linux side. Besides the files
// beneath `root` it answers /nolength/NAME, /redirect/NAME, /short/NAME, /stall/NAME and
// /slow/NAME (see the script). Meant to be started once per test suite.
class HttpsTestServer {
public:
    // Creates the CAs and certificates in `work` (which must exist) and starts serving `root`.
    HttpsTestServer(const std::filesystem::path& root, const std::filesystem::path& work);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:{port}/{path}".
    std::string url(const std::string& path) const;
    // The CA that signed the server's certificate.
    const std::filesystem::path& ca_bundle() const { return ca_bundle_; }
    // A CA that the server's certificate does not chain to.
    const std::filesystem::path& untrusted_ca_bundle() const { return untrusted_ca_bundle_; }

    struct Running;  // the running server, as each system keeps it

private:
    std::unique_ptr<Running> running_;
    int port_ = 0;
    std::filesystem::path ca_bundle_;
    std::filesystem::path untrusted_ca_bundle_;
};

}  // namespace tarnwick::test
