#include <stdexcept>

#include "support/https_test_server.h"
#include "support/test_host.h"
#include "support/test_host_connection.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

// The test host's server runs as long as the connection that asked for it stays open.
struct HttpsTestServer::Running {
    explicit Running(const std::string& request) : host(request) {}
    HostConnection host;
};

HttpsTestServer::HttpsTestServer(const fs::path& root, const fs::path& work)
    : running_(std::make_unique<Running>("https\t" + host_path(root) + "\t" + host_path(work))) {
    ca_bundle_ = work / "ca.pem";
    untrusted_ca_bundle_ = work / "other_ca.pem";
    try {
        port_ = std::stoi(running_->host.answer());
    } catch (const std::exception&) {
        throw std::runtime_error("the HTTPS test server did not start: " + running_->host.answer());
    }
}

HttpsTestServer::~HttpsTestServer() = default;

}  // namespace tarnwick::test
