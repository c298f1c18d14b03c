// A child program for the process tests. Arguments are steps, run in order:
//   out:N        write N bytes to stdout      err:N       write N bytes to stderr
//   print:TEXT   write TEXT to stdout         eprint:TEXT write TEXT to stderr
//   sleep:MS     sleep MS milliseconds        ignore-term ignore SIGTERM from now on
//   exit:CODE    exit with CODE               raise:SIG   kill itself with signal SIG
// Escapes in TEXT: \n, \r and \t. Without an exit step the program exits with 0.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string unescape(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            result += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
        } else {
            result += text[i];
        }
    }
    return result;
}

void write_bytes(std::FILE* stream, long long count) {
    std::string block(8192, 'x');
    for (std::size_t i = 63; i < block.size(); i += 64)
        block[i] = '\n';
    while (count > 0) {
        auto n = static_cast<std::size_t>(count < 8192 ? count : 8192);
        std::fwrite(block.data(), 1, n, stream);
        count -= static_cast<long long>(n);
    }
    std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto colon = arg.find(':');
        std::string verb = arg.substr(0, colon);
        std::string value = colon == std::string::npos ? "" : arg.substr(colon + 1);
        if (verb == "out") {
            write_bytes(stdout, std::atoll(value.c_str()));
        } else if (verb == "err") {
            write_bytes(stderr, std::atoll(value.c_str()));
        } else if (verb == "print") {
            std::fputs(unescape(value).c_str(), stdout);
            std::fflush(stdout);
        } else if (verb == "eprint") {
            std::fputs(unescape(value).c_str(), stderr);
            std::fflush(stderr);
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(value.c_str())));
        } else if (verb == "ignore-term") {
#ifndef _WIN32
            std::signal(SIGTERM, SIG_IGN);
#endif
        } else if (verb == "exit") {
            return std::atoi(value.c_str());
        } else if (verb == "raise") {
            std::raise(std::atoi(value.c_str()));
        } else {
            std::fprintf(stderr, "test_child: unknown step %s\n", arg.c_str());
            return 100;
        }
    }
    return 0;
}
