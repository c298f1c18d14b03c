#include "support/https_test_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

namespace {

fs::path script_path() {
    return fs::path(__FILE__).parent_path() / "https_test_server.py";
}

void run_or_throw(const std::string& command) {
    if (shell(command) != 0)
        throw std::runtime_error("test set-up failed: " + command);
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// A self-signed CA in {dir}/{name}.pem with its key in {dir}/{name}.key.
void make_ca(const fs::path& dir, const std::string& name) {
    run_or_throw(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -days 2 -subj '/CN=Tarnwick test " +
        name +
        "'"
        " -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign"
        " -keyout " +
        quoted(dir / (name + ".key")) + " -out " + quoted(dir / (name + ".pem")) + " 2>/dev/null");
}

}  // namespace

std::string python_interpreter() {
    for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
        if (access(candidate, X_OK) == 0)
            return candidate;
    }
    throw std::runtime_error("python3 not found");
}

HttpsTestServer::HttpsTestServer(const fs::path& root, const fs::path& work) {
    make_ca(work, "ca");
    make_ca(work, "other_ca");
    ca_bundle_ = work / "ca.pem";
    untrusted_ca_bundle_ = work / "other_ca.pem";
    write_file(work / "server.ext",
               "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
               "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n",
               0644);
    run_or_throw(
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -subj /CN=127.0.0.1 -keyout " +
        quoted(work / "server.key") + " -out " + quoted(work / "server.csr") + " 2>/dev/null");
    run_or_throw("openssl x509 -req -days 2 -in " + quoted(work / "server.csr") + " -CA " +
                 quoted(ca_bundle_) + " -CAkey " + quoted(work / "ca.key") +
                 " -CAcreateserial -extfile " + quoted(work / "server.ext") + " -out " +
                 quoted(work / "server.pem") + " 2>/dev/null");

    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    const std::string python = python_interpreter();
    const std::vector<std::string> args = {python, script_path().string(), root.string(),
                                           (work / "server.pem").string(),
                                           (work / "server.key").string()};
    pid_ = fork();
    if (pid_ < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ == 0) {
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
    stdin_fd_ = to_child[1];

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
        stop();
        throw std::runtime_error("the HTTPS test server did not start");
    }
}

HttpsTestServer::~HttpsTestServer() {
    stop();
}

void HttpsTestServer::stop() {
    if (stdin_fd_ >= 0) {
        close(stdin_fd_);
        stdin_fd_ = -1;
    }
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

std::string HttpsTestServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

}  // namespace tarnwick::test
