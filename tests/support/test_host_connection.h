#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::test {

// One request to the test host service (Windows under wine): sends the request line, reads the
// answer line, and keeps the connection open until destroyed, which ends what the request
// started (an HTTPS server).
class HostConnection {
public:
    explicit HostConnection(const std::string& request);
    ~HostConnection();
    HostConnection(const HostConnection&) = delete;
    HostConnection& operator=(const HostConnection&) = delete;

    const std::string& answer() const { return answer_; }

private:
    std::uintptr_t socket_ = ~std::uintptr_t{0};
    std::string answer_;
};

}  // namespace tarnwick::test
