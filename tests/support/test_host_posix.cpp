#include <unistd.h>

#include <stdexcept>

#include "support/test_host.h"
#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

std::string host_path(const fs::path& path) {
    return utf8(path);
}

std::string python_interpreter() {
    for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
        if (access(candidate, X_OK) == 0)
            return candidate;
    }
    throw std::runtime_error("python3 not found");
}

void build_archive(const fs::path& description) {
    const fs::path script = fs::path(TARNWICK_TEST_SUPPORT_DIR) / "make_test_archive.py";
    const int status =
        shell("'" + python_interpreter() + "' '" + utf8(script) + "' '" + utf8(description) + "'");
    if (status != 0)
        throw std::runtime_error("could not build the archive described in " + utf8(description));
}

}  // namespace tarnwick::test
