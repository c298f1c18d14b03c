#pragma once

#include <string>

#include "engine/render/fast_render.h"

namespace tarnwick {

class VideoProcessor;

// Writes the whole input to `output_path` when there is nothing to cut, so that every input of a
// batch has its output: its first video stream (when `has_video`) and first sound stream copied
// as they are, or, where the output's container cannot hold them (PCM sound in MP4, say), encoded
// as a render would encode them. The same staged, checked output as render_fast: a failed or
// cancelled copy leaves a file at `output_path` as it was. The message says what was done.
RenderOutcome copy_whole_input(VideoProcessor& processor, const std::string& input_path,
                               const std::string& output_path, bool has_video);

}  // namespace tarnwick
