#pragma once

#include <filesystem>
#include <string>

namespace tarnwick::test {

// What the tests need from Python on the machine that builds them: archives built by Python's
// zipfile and tarfile, and the HTTPS test server. On POSIX the scripts run as child processes. The
// Windows test programs run under wine on a Linux machine, where a service started by the Windows
// suite (test_host.py, its port in TARNWICK_TEST_HOST) runs them for the Linux side.

// The path as the machine running the Python scripts names it.
std::string host_path(const std::filesystem::path& path);

// Builds the archive that the JSON description names (make_test_archive.py). Throws on failure.
void build_archive(const std::filesystem::path& description);

// The Python interpreter the helper scripts run with (an absolute path; POSIX).
std::string python_interpreter();

}  // namespace tarnwick::test
