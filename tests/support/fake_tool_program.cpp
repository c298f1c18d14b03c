// fake_tool: the Windows stand-in for ffmpeg, ffprobe and the like in the tests. A test places a
// copy of this program under the tool's name with what it should do appended to the file (see
// write_fake_tool in fake_tool_win32.cpp), so every copy of that copy, an installed one too,
// behaves the same. It then, on every run:
//   - appends its own full path as one line to the run log,
//   - appends its arguments to the argument log (their count and '\n', then each followed by
//     '\0'),
//   - waits `delay_ms` (a tool slow to answer),
//   - writes `out` to standard output and `err` to standard error, as they are,
//   - writes its process id into the pid file,
//   - exits with `status`, or hangs until it is ended.
// With a version text, a run whose only argument is "-version" just writes it and exits with 0.
// A copy without the appended part answers every call with status 97.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kMarker[8] = {'T', 'W', 'F', 'A', 'K', 'E', '0', '1'};

struct Behaviour {
    std::string out, err, run_log, args_log, pid_file, version;
    bool has_version = false;
    int status = 0;
    bool hang = false;
    DWORD delay_ms = 0;
};

std::string to_utf8(const std::wstring& wide) {
    if (wide.empty())
        return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
    return text;
}

std::wstring to_wide(const std::string& text) {
    if (text.empty())
        return {};
    int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::wstring own_path() {
    std::wstring path(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path;
}

std::string read_whole_file(const std::wstring& path) {
    std::string data;
    if (FILE* file = _wfopen(path.c_str(), L"rb")) {
        char buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            data.append(buffer, n);
        std::fclose(file);
    }
    return data;
}

// The appended part: "{field}={length}:{bytes}" entries, then its own length (8 bytes, little
// endian) and the marker.
bool read_behaviour(Behaviour& behaviour) {
    const std::string file = read_whole_file(own_path());
    if (file.size() < 16 || std::memcmp(file.data() + file.size() - 8, kMarker, 8) != 0)
        return false;
    unsigned long long length = 0;
    for (int i = 0; i < 8; ++i)
        length |=
            static_cast<unsigned long long>(static_cast<unsigned char>(file[file.size() - 16 + i]))
            << (8 * i);
    if (length > file.size() - 16)
        return false;
    std::string fields = file.substr(file.size() - 16 - length, length);
    std::size_t at = 0;
    while (at < fields.size()) {
        const std::size_t equals = fields.find('=', at);
        const std::size_t colon = fields.find(':', equals);
        if (equals == std::string::npos || colon == std::string::npos)
            return false;
        const std::string name = fields.substr(at, equals - at);
        const std::size_t size = std::stoull(fields.substr(equals + 1, colon - equals - 1));
        const std::string value = fields.substr(colon + 1, size);
        at = colon + 1 + size;
        if (name == "out")
            behaviour.out = value;
        else if (name == "err")
            behaviour.err = value;
        else if (name == "run_log")
            behaviour.run_log = value;
        else if (name == "args_log")
            behaviour.args_log = value;
        else if (name == "pid_file")
            behaviour.pid_file = value;
        else if (name == "status")
            behaviour.status = std::stoi(value);
        else if (name == "hang")
            behaviour.hang = value == "1";
        else if (name == "delay_ms")
            behaviour.delay_ms = static_cast<DWORD>(std::stoul(value));
        else if (name == "version") {
            behaviour.version = value;
            behaviour.has_version = true;
        }
    }
    return true;
}

void append_to(const std::string& path, const std::string& text, const wchar_t* mode = L"ab") {
    if (path.empty())
        return;
    if (FILE* file = _wfopen(to_wide(path).c_str(), mode)) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}

void write_all(FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    Behaviour behaviour;
    if (!read_behaviour(behaviour)) {
        write_all(stderr, "fake_tool: this copy says nothing about what to do\n");
        return 97;
    }
    if (behaviour.has_version && argc == 2 && std::wstring(argv[1]) == L"-version") {
        write_all(stdout, behaviour.version);
        return 0;
    }
    append_to(behaviour.run_log, to_utf8(own_path()) + "\n");
    if (!behaviour.args_log.empty()) {
        std::string run = std::to_string(argc - 1) + "\n";
        for (int i = 1; i < argc; ++i) {
            run += to_utf8(argv[i]);
            run += '\0';
        }
        append_to(behaviour.args_log, run);
    }
    if (behaviour.delay_ms > 0)
        Sleep(behaviour.delay_ms);
    write_all(stdout, behaviour.out);
    write_all(stderr, behaviour.err);
    append_to(behaviour.pid_file, std::to_string(GetCurrentProcessId()), L"wb");
    if (behaviour.hang)
        Sleep(INFINITE);
    return behaviour.status;
}
