#include "platform/long_path.h"

namespace tarnwick::platform {

std::filesystem::path extended_path(const std::filesystem::path& path) {
    return path;
}

std::filesystem::path long_path(const std::filesystem::path& path) {
    return path;
}

}  // namespace tarnwick::platform
