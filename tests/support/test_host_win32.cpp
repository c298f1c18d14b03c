#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h.
#include <windows.h>

#include <stdexcept>

#include "platform/os_facts.h"
#include "support/test_host.h"
#include "support/test_host_connection.h"
#include "support/test_support.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

namespace {

struct WinsockStartup {
    WinsockStartup() {
        WSADATA data;
        if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw std::runtime_error("WSAStartup failed");
    }
};

}  // namespace

HostConnection::HostConnection(const std::string& request) {
    static WinsockStartup winsock;
    const auto port = platform::get_env("TARNWICK_TEST_HOST");
    if (!port || port->empty()) {
        throw std::runtime_error(
            "TARNWICK_TEST_HOST is not set: the Windows suite starts the test host "
            "(tests/support/test_host.py) and names its port there");
    }
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        throw std::runtime_error("cannot create a socket");
    auto fail = [s](const std::string& what) {
        ::closesocket(s);
        throw std::runtime_error(what);
    };
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(static_cast<u_short>(std::stoi(*port)));
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("cannot reach the test host on port " + *port);
    const std::string line = request + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
        const int n = ::send(s, line.data() + sent, static_cast<int>(line.size() - sent), 0);
        if (n <= 0)
            fail("cannot send to the test host");
        sent += static_cast<std::size_t>(n);
    }
    socket_ = static_cast<std::uintptr_t>(s);
    char c = 0;
    while (::recv(s, &c, 1, 0) == 1 && c != '\n')
        answer_ += c;
}

HostConnection::~HostConnection() {
    ::closesocket(static_cast<SOCKET>(socket_));
}

std::string host_path(const fs::path& path) {
    // wine's own export: the Linux path of a Windows one.
    using UnixName = char*(__cdecl*)(const wchar_t*);
    static const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_name == nullptr)
        throw std::runtime_error("not running under wine: no Linux side to ask");
    char* name = unix_name(fs::absolute(path).c_str());
    if (name == nullptr)
        throw std::runtime_error("no Linux path for " + utf8(path));
    std::string result = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

void build_archive(const fs::path& description) {
    HostConnection host("archive\t" + host_path(description));
    if (host.answer() != "ok")
        throw std::runtime_error("the test host could not build the archive: " + host.answer());
}

std::string python_interpreter() {
    throw std::logic_error("Python runs on the Linux side, through the test host");
}

}  // namespace tarnwick::test
