#pragma once

#include <optional>
#include <string>

namespace tarnwick {

// Why the renders cannot write `output_path`, judged by its extension, by which ffmpeg chooses
// the container: they write H.264 video with AAC sound (AAC sound alone when `has_video` is false)
// and check the written file's stream lengths, which only some containers allow. Nothing when
// they can. Asked before any work, so that a container that cannot take the output fails at once
// instead of after a full render.
std::optional<std::string> output_container_problem(const std::string& output_path, bool has_video);

}  // namespace tarnwick
