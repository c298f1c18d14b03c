#include "support/https_test_server.h"

namespace tarnwick::test {

std::string HttpsTestServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

}  // namespace tarnwick::test
