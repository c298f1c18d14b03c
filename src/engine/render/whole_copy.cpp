/*
 * Runs ffmpeg over a whole input without cutting, first as a stream copy and, if that exits with
 * an error, once more with libx264 and AAC. Both attempts write to one staged file, which must
 * have content and pass the stream check before commit puts it in place. Cancellation, failure and
 * standard exceptions all leave through the returned outcome, whose message says what happened.
 */
#include "engine/render/whole_copy.h"

#include <exception>
#include <vector>

#include "engine/command_text.h"
#include "engine/media_path_argument.h"
#include "engine/probe/stream_probe.h"
#include "engine/video_processor.h"
#include "platform/staged_output.h"
#include "platform/utf8_path.h"

namespace tarnwick {

namespace {

// Serves both attempts, so the stream mapping stays the same and only the codec options differ.
std::vector<std::string> copy_command(const std::string& ffmpeg, const std::string& input,
                                      const std::string& output, bool has_video, bool encode) {
    std::vector<std::string> cmd = {ffmpeg, "-nostdin", "-i", media_path_argument(input)};
    if (has_video)
        cmd.insert(cmd.end(), {"-map", "0:v:0"});
    // This map is not optional to ffmpeg: an input without a sound stream makes both attempts
    // fail.
    cmd.insert(cmd.end(), {"-map", "0:a:0"});
    if (!encode) {
        cmd.insert(cmd.end(), {"-c", "copy"});
    } else {
        if (has_video)
            cmd.insert(cmd.end(), {"-c:v", "libx264", "-preset", "fast", "-crf", "23"});
        cmd.insert(cmd.end(), {"-c:a", "aac", "-b:a", "128k"});
    }
    // The copy may leave a partial file for the encode to replace, and with -nostdin ffmpeg cannot
    // ask, so -y is needed.
    cmd.insert(cmd.end(), {"-y", media_path_argument(output)});
    return cmd;
}

}  // namespace

RenderOutcome copy_whole_input(VideoProcessor& processor, const std::string& input_path,
                               const std::string& output_path, bool has_video) {
    RenderOutcome outcome;
    try {
        platform::StagedOutput staged(platform::path_from_utf8(output_path));
        const std::string staged_text = platform::path_to_utf8(staged.path());
        const std::string& ffmpeg = processor.ffmpeg_executable();
        CommandResult result =
            processor.run_command(copy_command(ffmpeg, input_path, staged_text, has_video, false));
        // The flag is tested beside the return code so that a cancel arriving while the copy fails
        // does not start a long encode.
        if (result.returncode != 0 && result.returncode != CommandResult::cancelled &&
            !processor.is_cancel_requested()) {
            processor.log("Warning: The streams cannot be copied into this output (" +
                          last_output_line(result.output) + "); encoding them instead.");
            outcome.used_fallback = true;
            result = processor.run_command(
                copy_command(ffmpeg, input_path, staged_text, has_video, true));
        }
        // Comes before the failure test so that a cancelled run is not reported as an error. A
        // late request also discards a copy that finished.
        if (result.returncode == CommandResult::cancelled || processor.is_cancel_requested()) {
            outcome.cancelled = true;
            outcome.message = "Cancelled by user";
            return outcome;
        }
        if (result.returncode != 0) {
            outcome.message = "Failed to copy the input: " + last_output_line(result.output);
            return outcome;
        }
        if (!staged.has_content()) {
            outcome.message = "Failed to create output video";
            return outcome;
        }
        outcome.output = probe_streams(processor, staged_text);
        // Sound is required in either case, a picture only when has_video is set: a result with
        // sound alone passes for has_video false and fails for true.
        if (outcome.output &&
            !(outcome.output->has_audio && (!has_video || outcome.output->has_video))) {
            outcome.message = "Output does not match the input: a stream is missing";
            return outcome;
        }
        // Success is set after the commit, so a commit that throws reaches the handler with the
        // flag still unset.
        staged.commit();
        outcome.success = true;
        outcome.message = outcome.used_fallback ? "Nothing cut: the input encoded whole"
                                                : "Nothing cut: the input's streams copied";
    } catch (const std::exception& error) {
        outcome.message = std::string("Error: ") + error.what();
    }
    return outcome;
}

}  // namespace tarnwick
