/*
 * Cuts the silent stretches out of a video through a chain of ffmpeg runs. The sound is extracted
 * to a temporary WAV, silence detection on it yields periods, and these become a plan of segments
 * to keep. Each segment is encoded to its own clip, and the verified clips are joined into a
 * staged file that is probed and then committed. Steps hand over through files in one temporary
 * folder, and a cancelled run ends the chain at once. Errors thrown on the way are turned into a
 * failed result at the entry point.
 */
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "engine/media_path_argument.h"
#include "engine/number_text.h"
#include "engine/pipeline_text.h"
#include "engine/silence_planner.h"
#include "engine/video_processor.h"
#include "platform/fs.h"
#include "platform/staged_output.h"
#include "platform/utf8_path.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

const ProcessingResult kCancelled{false, "Cancelled by user"};

// Paths written into the concat list and probed, as UTF-8 text.
std::string path_text(const fs::path& path) {
    return platform::path_to_utf8(path);
}

// The concat list, open from before the first clip until the clip loop ends. Written in binary
// mode: each line carries its own platform line break.
class ConcatList {
public:
    // Clearing errno first means that a value seen in fail comes from this attempt and not from
    // some earlier call.
    explicit ConcatList(const fs::path& path) : path_(path) {
        errno = 0;
        out_.open(path, std::ios::binary);
        if (!out_)
            fail("cannot create");
    }

    // ffmpeg resolves relative entries against the list's own folder, so the absolute path keeps
    // an entry valid wherever the process runs. The stream buffers, so a write error may surface
    // only in close.
    void add(const fs::path& clip) {
        errno = 0;
        out_ << concat_list_line(path_text(fs::absolute(clip)), kWindows);
        if (!out_)
            fail("cannot write");
    }

    // Flushes the buffered lines, which is where a full disk can first show. A second call finds
    // the stream closed and does nothing.
    void close() {
        if (!out_.is_open())
            return;
        errno = 0;
        out_.close();
        if (!out_)
            fail("cannot write");
    }

    const fs::path& path() const { return path_; }

private:
    [[noreturn]] void fail(const char* what) {
        // Saved before the string work below, which may itself change errno. Zero means no system
        // reason is known, and none is appended.
        const int error = errno;
        std::string text = std::string(what) + " " + path_text(path_);
        if (error != 0)
            text += ": " + std::string(std::strerror(error));
        throw std::runtime_error(text);
    }

    fs::path path_;
    std::ofstream out_;
};

// State of a single run. The members are references to the caller's arguments, so an instance must
// not outlive the call that made it.
struct Pipeline {
    VideoProcessor& engine;
    const std::string& input_path;
    const std::string& output_path;
    const std::string& silence_threshold;

    ProcessingResult run() {
        const auto input_info = engine.get_video_info(input_path);
        if (!input_info)
            return {false, "Could not get video info"};
        // The flag only produces a warning. An input that really has no sound is stopped later,
        // when the extraction has no stream to write and ffmpeg fails.
        if (!input_info->has_audio) {
            engine.log("Warning: Could not determine if video has audio. Will proceed anyway.");
        }
        const double input_duration = input_info->duration;
        engine.log("Original duration: " + fixed(input_duration, 2) + " seconds");

        if (engine.is_cancel_requested())
            return kCancelled;

        // Removed with everything in it on every way out, after the list file (declared later)
        // has been closed.
        const platform::TempDir work_dir("silence_remover_");
        return run_in(work_dir.path(), input_duration);
    }

    // Does the work inside a folder owned by run. Failure of a whole-file step ends the run, while
    // a segment that fails to encode or verify is logged and left out.
    ProcessingResult run_in(const fs::path& work_dir, double input_duration) {
        const std::string& ffmpeg = engine.ffmpeg_executable();
        const std::string audio_path = path_text(work_dir / "audio.wav");

        // Detection needs only the sound, so it gets mono 16-bit samples at 16000 per second:
        // 32,000 bytes per second, or about 19 MB for ten minutes.
        CommandResult extract = engine.run_command(
            {ffmpeg, "-i", media_path_argument(input_path), "-vn", "-ac", "1", "-ar", "16000",
             "-acodec", "pcm_s16le", "-y", media_path_argument(audio_path)},
            false);
        if (extract.returncode == CommandResult::cancelled)
            return kCancelled;
        if (extract.returncode != 0)
            return {false, "Failed to extract audio"};

        // The null output discards the decoded sound; what counts is the text the filter prints,
        // which is parsed from detect.output below.
        CommandResult detect =
            engine.run_command({ffmpeg, "-i", media_path_argument(audio_path), "-af",
                                silence_detect_filter(silence_threshold), "-f", "null", "-"});
        if (detect.returncode == CommandResult::cancelled)
            return kCancelled;
        if (detect.returncode != 0)
            return {false, "Failed to analyze audio"};

        const std::vector<SilentPeriod> periods = parse_silent_periods(detect.output);
        detect.output.clear();
        engine.log("Found " + std::to_string(periods.size()) + " silent periods");
        // Counts as success although nothing is written to output_path, so a caller cannot take
        // success to mean that an output file exists.
        if (periods.empty()) {
            engine.log("No silence found in the video.");
            return {true, no_silence_message()};
        }

        const std::vector<KeepSegment> plan = plan_keep_segments(periods, input_duration);
        for (const std::string& line : plan_report_lines(plan))
            engine.log(line);
        if (plan.empty())
            return {false, "Error: No non-silent content found in video"};

        std::vector<fs::path> segment_files;
        ConcatList list(work_dir / "segments.txt");
        // Log lines count from 1, file names use the plan index from 0. Skipped segments leave
        // gaps in the names, which is harmless because the joins use the recorded clips.
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (engine.is_cancel_requested())
                return kCancelled;
            const KeepSegment& segment = plan[i];
            const std::string n = std::to_string(i + 1);
            // The -t option takes a length, not an end time: a segment from 12.5 s to 20 s becomes
            // -ss 12.5 -t 7.5. Since -ss follows -i, ffmpeg decodes from the beginning and drops
            // what comes before the start, so later segments take longer to reach.
            const double length = segment.end - segment.start;
            // The same limit as kShortestRenderedSegment, written out here: 4.00 s to 4.03 s is
            // skipped.
            if (length <= 0.05) {
                engine.log("Skipping segment " + n + " (too short: " + fixed(length, 2) + "s)");
                continue;
            }
            const fs::path clip = work_dir / platform::path_from_utf8(segment_file_name(i));
            engine.log("Extracting segment " + n + ": " + fixed(segment.start, 2) + "s to " +
                       fixed(segment.end, 2) + "s");
            // ffmpeg reads "-ss"/"-t" only in positional notation.
            const CommandResult encode = engine.run_command({ffmpeg,
                                                             "-i",
                                                             media_path_argument(input_path),
                                                             "-ss",
                                                             command_time(segment.start),
                                                             "-t",
                                                             command_time(length),
                                                             "-c:v",
                                                             "libx264",
                                                             "-preset",
                                                             "fast",
                                                             "-crf",
                                                             "23",
                                                             "-c:a",
                                                             "aac",
                                                             "-b:a",
                                                             "128k",
                                                             "-avoid_negative_ts",
                                                             "make_zero",
                                                             "-y",
                                                             media_file_argument(clip)},
                                                            false);
            if (encode.returncode == CommandResult::cancelled)
                return kCancelled;

            // With the error code, a failed file query counts as a missing clip and does not throw
            // out of the loop.
            std::error_code ec;
            if (encode.returncode == 0 && fs::exists(clip, ec)) {
                const auto clip_info = engine.get_video_info(path_text(clip));
                // Exit status 0 alone does not prove a usable clip. The list and segment_files
                // grow together here, so the copying join and the encoding join see the same clips
                // in the same order.
                if (clip_info && clip_info->duration > 0) {
                    list.add(clip);
                    segment_files.push_back(clip);
                    engine.log("  ✓ Segment " + n + " created (" + fixed(clip_info->duration, 2) +
                               "s)");
                } else {
                    engine.log("  ✗ Segment " + n + " failed verification");
                }
            } else {
                engine.log("  ✗ Segment " + n + " extraction failed");
            }
        }
        // Must precede the join, because ffmpeg opens the list by name and would miss lines still
        // in the buffer.
        list.close();
        if (segment_files.empty())
            return {false, "Failed to extract any video segments"};

        engine.log("Successfully extracted " + std::to_string(segment_files.size()) + " segments");
        if (engine.is_cancel_requested())
            return kCancelled;

        // The joins write a temporary file beside the output, which takes the output's place only
        // once the run has succeeded and the file has passed its checks.
        platform::StagedOutput staged(platform::path_from_utf8(output_path));
        engine.log("Concatenating segments...");
        // Copying is tried first because the clips share their encoder settings and need no second
        // encode. The -safe 0 option lets the list hold absolute paths.
        CommandResult join = engine.run_command(
            {ffmpeg, "-f", "concat", "-safe", "0", "-i", media_file_argument(list.path()), "-c",
             "copy", "-y", media_file_argument(staged.path())},
            false);
        if (join.returncode == CommandResult::cancelled)
            return kCancelled;

        // The fallback decodes each clip as an input of its own and joins them in a filter,
        // without using the list. It writes to the same staged path, where -y replaces anything
        // the first attempt left.
        if (join.returncode != 0) {
            engine.log("Concatenation with copy failed, trying with re-encoding...");
            std::vector<std::string> cmd{ffmpeg};
            for (const fs::path& clip : segment_files) {
                cmd.push_back("-i");
                cmd.push_back(media_file_argument(clip));
            }
            cmd.push_back("-filter_complex");
            // The count must equal the number of -i inputs added above, and the filter has to
            // label its results [outv] and [outa] for the maps that follow.
            cmd.push_back(concat_filter_text(segment_files.size()));
            for (const char* arg :
                 {"-map", "[outv]", "-map", "[outa]", "-c:v", "libx264", "-preset", "fast", "-crf",
                  "23", "-c:a", "aac", "-b:a", "128k", "-y"}) {
                cmd.push_back(arg);
            }
            cmd.push_back(media_file_argument(staged.path()));
            join = engine.run_command(cmd, false);
            if (join.returncode == CommandResult::cancelled)
                return kCancelled;
        }
        // Judges whichever join ran last, so a successful fallback clears the failure of the copy.
        if (join.returncode != 0)
            return {false, "Failed to concatenate segments"};

        if (!staged.has_content())
            return {false, "Failed to create output video"};

        const auto output_info = engine.get_video_info(path_text(staged.path()));
        // A file without length is no video: ffmpeg can end with status 0 after failing to
        // write the index at the end (a full disk), and the probe's fallback reads it as 0 s.
        if (!output_info || !(output_info->duration > 0))
            return {false, "Could not verify output video"};
        const double new_duration = output_info->duration;

        // Sums the whole plan, including segments skipped or failed above, and is only logged: a
        // plan of 10, 0.03 and 5 s expects 15.03 s although the clips hold about 15 s.
        double expected_duration = 0.0;
        for (const KeepSegment& segment : plan)
            expected_duration += segment.end - segment.start;
        engine.log("Expected duration: " + fixed(expected_duration, 2) + "s");
        engine.log("Actual duration: " + fixed(new_duration, 2) + "s");
        // Comes after the last check and the last use of the staged path. A return before this
        // point drops the new file.
        staged.commit();

        // Encoding can make the result as long as the input or slightly longer, as with 10.00 s in
        // and 10.02 s out. No time was saved then, so the plain message is used.
        if (input_duration - new_duration > 0) {
            return {true, success_message(input_duration, new_duration, segment_files.size(),
                                          output_path)};
        }
        return {true, "Complete! Video saved to:\n" + output_path};
    }
};

}  // namespace

// Runs one pipeline and turns anything thrown inside it into a failed result, so callers need to
// look only at the return value.
ProcessingResult VideoProcessor::remove_silence_from_video(const std::string& input_path,
                                                           const std::string& output_path,
                                                           const std::string& silence_threshold) {
    // Lets the processor be used again after a cancelled run. Only requests made after this point
    // can stop the new one.
    cancel_requested = false;
    try {
        // The initialisers follow the member order of Pipeline. The three strings share a type, so
        // swapping them would still compile.
        return Pipeline{*this, input_path, output_path, silence_threshold}.run();
    } catch (const std::exception& e) {
        return {false, std::string("Error: ") + e.what()};
    } catch (...) {
        return {false, "Error: unknown error"};
    }
}

}  // namespace tarnwick
