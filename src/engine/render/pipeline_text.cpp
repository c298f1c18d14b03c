/*
 * Builds the text that the clip-by-clip render hands to ffmpeg or shows to the user; nothing here
 * runs a command or touches a file. The silence filter comes first in a run, then clip names and
 * list lines while clips are cut, and the join graph only if the stream-copy join fails. The
 * functions share no state.
 */
#include "engine/render/pipeline_text.h"

#include <cstdio>

#include "engine/number_text.h"
#include "engine/render/filter_script.h"

namespace tarnwick {

std::string segment_file_name(std::size_t index) {
    // Three digits are a minimum width, so larger indexes grow the name; even a 20-digit index
    // needs only 33 bytes with the terminator.
    char name[48];
    std::snprintf(name, sizeof name, "segment_%03zu.mp4", index);
    return name;
}

std::string concat_list_line(std::string_view absolute_path, bool windows) {
    std::string_view path = absolute_path;
    if (path.find_first_of("\r\n") != std::string_view::npos)
        path = path.substr(path.find_last_of(windows ? "/\\" : "/") + 1);
    // Without a separator, find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
    // path.
    std::string line = "file '";
    for (char c : path) {
        if (windows && c == '\\') {
            line += '/';
        } else if (c == '\'') {
            // Close the quoted part, an escaped quote, open it again.
            line += "'\\''";
        } else {
            line += c;
        }
    }
    line += '\'';
    line += windows ? "\r\n" : "\n";
    return line;
}

std::string concat_filter_script(const std::vector<JoinClip>& clips, bool has_video) {
    std::string script;
    std::string inputs;
    for (std::size_t k = 0; k < clips.size(); ++k) {
        const std::string n = std::to_string(k);
        char length[64];
        std::snprintf(length, sizeof length, "%.6f", clips[k].length);
        if (has_video) {
            // The path is escaped for two parsers: "C:/a.mp4" goes in as "C\\:/a.mp4".
            script += "movie=filename=" + filter_option_value(clips[k].path) + ":streams=dv+da[v" +
                      n + "][s" + n + "];\n";
            inputs += "[v" + n + "]";
        } else {
            script += "amovie=filename=" + filter_option_value(clips[k].path) + "[s" + n + "];\n";
        }
        script += "[s" + n + "]atrim=duration=" + length + "[a" + n + "];\n";
        // Concat takes its inputs clip by clip, video before sound, so this must follow the [v]
        // label added above.
        inputs += "[a" + n + "]";
    }
    return script + inputs + "concat=n=" + std::to_string(clips.size()) +
           (has_video ? ":v=1:a=1[outv][outa]\n" : ":v=0:a=1[outa]\n");
}

std::string silence_detect_filter(std::string_view silence_threshold) {
    std::string level;
    for (std::size_t i = 0; i < silence_threshold.size();) {
        // At the last character substr returns just that one, so the comparison cannot run past
        // the end. Both "-30dB" and "-30" give n=-30dB.
        if (silence_threshold.substr(i, 2) == "dB") {
            i += 2;
        } else {
            level += silence_threshold[i++];
        }
    }
    // The pipeline passes the same 0.5 s to choose_detector_level; keep the two equal.
    return "silencedetect=n=" + level + "dB:d=0.5";
}

std::string success_message(double input_duration, double new_duration, std::size_t clip_count,
                            const std::string& output_path) {
    const double time_removed = input_duration - new_duration;
    // Needs a nonzero input length; the pipeline calls this only when the input outlasts a
    // positive output. 60 s cut to 45 s reports 15.0 seconds (25.0%).
    const double percentage = time_removed / input_duration * 100;
    return "Success!\n"
           "\n"
           "Original: " +
           fixed(input_duration, 1) + " seconds\nNew: " + fixed(new_duration, 1) +
           " seconds\nTime removed: " + fixed(time_removed, 1) + " seconds (" +
           fixed(percentage, 1) +
           "%)\n"
           "\n"
           "✓ Silent sections removed from BOTH audio and video\n"
           "✓ Video has been physically cut to match audio\n"
           "✓ Added 0.07-0.21s padding to prevent word cutoff\n"
           "✓ " +
           std::to_string(clip_count) + " segments concatenated\nSaved to:\n" + output_path;
}

std::string no_silence_message() {
    return "No silence was found in the video.\n"
           "\n"
           "The video was analyzed but no silent sections meeting the threshold were detected.\n"
           "\n"
           "This could mean:\n"
           "• The video has continuous audio throughout\n"
           "• The silence threshold is too high\n"
           "• The minimum silence duration is too long\n"
           "\n"
           "No output file was created.";
}

}  // namespace tarnwick
