#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "support/https_test_server.h"
#include "support/test_host.h"
#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

// The script as a child process; it ends when its standard input is closed.
struct HttpsTestServer::Running {
    pid_t pid = -1;
    int stdin_fd = -1;

    ~Running() {
        if (stdin_fd >= 0)
            close(stdin_fd);
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
};

HttpsTestServer::HttpsTestServer(const fs::path& root, const fs::path& work)
    : running_(std::make_unique<Running>()) {
    ca_bundle_ = work / "ca.pem";
    untrusted_ca_bundle_ = work / "other_ca.pem";

    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    const fs::path script = fs::path(TARNWICK_TEST_SUPPORT_DIR) / "https_test_server.py";
    const std::vector<std::string> args = {python_interpreter(), utf8(script), utf8(root),
                                           utf8(work)};
    running_->pid = fork();
    if (running_->pid < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (running_->pid == 0) {
        dup2(to_child[0], STDIN_FILENO);
        dup2(from_child[1], STDOUT_FILENO);
        close(to_child[0]);
        close(to_child[1]);
        close(from_child[0]);
        close(from_child[1]);
        std::vector<char*> argv;
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    running_->stdin_fd = to_child[1];

    std::string line;
    pollfd ready{from_child[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&ready, 1, 15000) > 0) {
        char buffer[64];
        const ssize_t got = read(from_child[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    close(from_child[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
        running_.reset();
        throw std::runtime_error("the HTTPS test server did not start");
    }
}

HttpsTestServer::~HttpsTestServer() = default;

}  // namespace tarnwick::test
