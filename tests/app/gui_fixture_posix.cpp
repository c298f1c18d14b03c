#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/gui_fixture.h"

namespace tarnwick::test {

namespace fs = std::filesystem;

int child_processes_named(const std::string& name) {
    int count = 0;
    const std::string own = std::to_string(getpid());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream status(entry.path() / "status");
        std::string line, comm, ppid;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) {
                comm = line.substr(line.find_first_not_of(" \t", 5));
            } else if (line.rfind("PPid:", 0) == 0) {
                ppid = line.substr(line.find_first_not_of(" \t", 5));
            }
        }
        if (comm == name && ppid == own) {
            ++count;
        }
    }
    return count;
}

}  // namespace tarnwick::test
