#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tarnwick::test {

// A real HTTPS server on 127.0.0.1, run as a Python child process (https_test_server.py), with
// a certificate for the IP address 127.0.0.1 signed by a CA created for it. Besides the files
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

private:
    void stop();

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int port_ = 0;
    std::filesystem::path ca_bundle_;
    std::filesystem::path untrusted_ca_bundle_;
};

// The Python interpreter the helper scripts run with (an absolute path).
std::string python_interpreter();

}  // namespace tarnwick::test
