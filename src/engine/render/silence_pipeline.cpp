#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "engine/analysis/detector_level.h"
#include "engine/analysis/speech_detector.h"
#include "engine/analysis/wav_envelope.h"
#include "engine/command_text.h"
#include "engine/media_path_argument.h"
#include "engine/number_text.h"
#include "engine/plan/render_plan.h"
#include "engine/plan/silence_planner.h"
#include "engine/probe/media_info_parser.h"
#include "engine/probe/stream_probe.h"
#include "engine/render/output_container.h"
#include "engine/render/pipeline_text.h"
#include "engine/render/render_check.h"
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

const ProcessingResult kCancelled{false, "Cancelled by user", true};

// Paths written into the concat list and probed, as UTF-8 text.
std::string path_text(const fs::path& path) {
    return platform::path_to_utf8(path);
}

// The times of each clip command. Video is cut on its frame grid, and the sound at the same
// instants, so each clip holds a whole number of frames and as much sound; a clip whose start or
// length falls between frames would carry its picture and its sound out of step by that
// fraction. A file without video is cut where the plan says.
struct ClipCut {
    std::string start;   // "-ss"
    std::string length;  // "-t"
    double seconds = 0.0;
    std::optional<FrameSegment> frames;  // on the video's grid; empty without video
};

std::optional<ClipCut> clip_cut(const KeepSegment& segment, bool has_video, double fps) {
    if (!has_video) {
        const double length = segment.end - segment.start;
        return ClipCut{command_time(segment.start), command_time(length), length, std::nullopt};
    }
    const std::optional<FrameSegment> frames = snap_segment(segment, fps);
    if (!frames)
        return std::nullopt;
    const double start = static_cast<double>(frames->first_frame) / fps;
    const double length = static_cast<double>(frames->end_frame - frames->first_frame) / fps;
    return ClipCut{command_time(start), command_time(length), length, frames};
}

// The file written for the re-encoding join's filter graph.
constexpr const char* kJoinScriptName = "concat_filter.txt";

// An error that names the file and the OS error.
[[noreturn]] void file_error(const char* what, const fs::path& path, int error) {
    std::string text = std::string(what) + " " + path_text(path);
    if (error != 0)
        text += ": " + std::string(std::strerror(error));
    throw std::runtime_error(text);
}

void write_text_file(const fs::path& path, const std::string& text) {
    errno = 0;
    std::ofstream out(path, std::ios::binary);
    if (!out)
        file_error("cannot create", path, errno);
    out << text;
    out.close();
    if (!out)
        file_error("cannot write", path, errno);
}

// The concat list, open from before the first clip until the clip loop ends. Written in binary
// mode: each line carries its own platform line break.
class ConcatList {
public:
    explicit ConcatList(const fs::path& path) : path_(path) {
        errno = 0;
        out_.open(path, std::ios::binary);
        if (!out_)
            fail("cannot create");
    }

    void add(const fs::path& clip) {
        errno = 0;
        out_ << concat_list_line(path_text(fs::absolute(clip)), kWindows);
        if (!out_)
            fail("cannot write");
    }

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
    [[noreturn]] void fail(const char* what) { file_error(what, path_, errno); }

    fs::path path_;
    std::ofstream out_;
};

struct Pipeline {
    Pipeline(VideoProcessor& engine, const std::string& input_path, const std::string& output_path,
             const std::optional<std::string>& silence_threshold)
        : engine(engine),
          input_path(input_path),
          output_path(output_path),
          silence_threshold(silence_threshold) {}

    VideoProcessor& engine;
    const std::string& input_path;
    const std::string& output_path;
    // Nothing: -30 dB, unless the recording shows that it would not serve.
    const std::optional<std::string>& silence_threshold;

    // Facts of the input, from its probe.
    double input_duration = 0.0;
    std::optional<StreamFacts> input_streams;
    bool has_video = true;
    double fps = 30.0;
    // The length of the input's sound as decoded into the WAV file (its "Duration:" line).
    std::optional<double> decoded_sound;

    ProcessingResult run() {
        const auto input = engine.describe_media(input_path);
        if (!input)
            return {false, "Could not get video info"};
        const VideoInfo& input_info = input->info;
        if (!input_info.has_audio) {
            engine.log("Warning: Could not determine if video has audio. Will proceed anyway.");
        }
        input_duration = input_info.duration;
        input_streams = input->streams;
        // The frame grid of the first video stream (a cover picture attached to sound is none).
        has_video = input_streams ? input_streams->has_video : input_info.has_video;
        fps = grid_rate(input_streams && input_streams->fps > 0.0 ? input_streams->fps
                                                                  : input_info.fps);
        engine.log("Original duration: " + fixed(input_duration, 2) + " seconds");
        if (auto problem = output_container_problem(output_path, has_video))
            return {false, *problem};

        if (engine.is_cancel_requested())
            return kCancelled;

        // The joins write a temporary file beside the output, which takes the output's place only
        // once the run has succeeded and the file has passed its checks. It is made before any
        // work, so that a name the system refuses (too long a path) fails at once.
        platform::StagedOutput staged(platform::path_from_utf8(output_path));
        // Removed with everything in it on every way out, after the list file (declared later)
        // has been closed.
        const platform::TempDir work_dir("silence_remover_");
        return run_in(work_dir.path(), staged);
    }

    // The re-encoding join: the clips as sources of a filter graph read from a file, so that the
    // command line does not grow with the number of clips (Windows allows 32767 characters). One
    // decoder thread per clip: every clip is open at once.
    std::vector<std::string> reencoding_join(const fs::path& work_dir,
                                             const std::vector<fs::path>& clips,
                                             const std::vector<ClipCut>& cuts,
                                             const std::string& output_argument) {
        std::vector<JoinClip> sources;
        for (std::size_t k = 0; k < clips.size(); ++k)
            sources.push_back({media_file_argument(clips[k]), cuts[k].seconds});
        const fs::path script = work_dir / kJoinScriptName;
        write_text_file(script, concat_filter_script(sources, has_video));

        std::vector<std::string> cmd{engine.ffmpeg_executable(), "-filter_complex_threads", "1",
                                     "-filter_complex_script", media_file_argument(script)};
        if (has_video) {
            for (const char* arg :
                 {"-map", "[outv]", "-c:v", "libx264", "-preset", "fast", "-crf", "23"}) {
                cmd.push_back(arg);
            }
        }
        for (const char* arg : {"-map", "[outa]", "-c:a", "aac", "-b:a", "128k", "-y"})
            cmd.push_back(arg);
        cmd.push_back(output_argument);
        return cmd;
    }

    // The output against the clips it was joined from, as the one-pass render checks its own:
    // the streams the input had, each within one frame (and for AAC one encoder frame) per clip.
    std::optional<std::string> check_output(const VideoProcessor::MediaDescription& output,
                                            const std::vector<ClipCut>& cuts) const {
        RenderPlan joined;
        joined.has_video = has_video;
        joined.fps = has_video ? fps : kSoundOnlyGridRate;
        double sound_only_length = 0.0;
        for (const ClipCut& cut : cuts) {
            if (cut.frames)
                joined.segments.push_back(*cut.frames);
            sound_only_length += cut.seconds;
        }
        if (!has_video) {
            // The plan's own lengths, on the millisecond grid the tolerance is counted in.
            joined.segments = {
                {0, static_cast<std::int64_t>(sound_only_length * kSoundOnlyGridRate + 0.5)}};
        }
        const StreamFacts facts =
            output.streams ? *output.streams
                           : facts_from_container(output.info.has_video, output.info.has_audio,
                                                  output.info.duration);
        return check_render_lengths(joined, facts, cuts.size());
    }

    // -30 dB where it serves. Where the sound of the WAV file shows that it would remove most of
    // the speech (a quiet recording) or find no silence between pauses (a noisy one), the level
    // the speech found asks for, with a warning that names both.
    std::string default_threshold(const fs::path& wav) {
        constexpr double kDefaultDb = -30.0;
        const std::optional<SoundEnvelope> envelope = read_wav_envelope(wav);
        if (!envelope)
            return "-30dB";
        const SpeechDetection speech =
            detect_speech(envelope->band_levels(), envelope->voice_levels(),
                          envelope->hiss_levels(), envelope->voicing(), envelope->low_levels());
        const std::optional<DetectorLevelChoice> choice =
            choose_detector_level(*envelope, speech, kDefaultDb, 0.5, kLeadMargin, kTailMargin);
        if (!choice)
            return "-30dB";
        engine.log(detector_level_warning(*choice, kDefaultDb, speech.levels));
        return fixed(choice->level_db, 0) + "dB";
    }

    // The run fails when a clip cannot be made: joining the others would leave a stretch of the
    // input out of the output without a word. Names the stretch and what the tool said.
    ProcessingResult clip_failure(std::size_t number, const KeepSegment& segment,
                                  const std::string& what, const std::string& reason) const {
        return {false, "Segment " + std::to_string(number) + " (" + fixed(segment.start, 2) +
                           "s to " + fixed(segment.end, 2) + "s) " + what +
                           ", so the output would lack that stretch: " + reason};
    }

    ProcessingResult run_in(const fs::path& work_dir, platform::StagedOutput& staged) {
        const std::string& ffmpeg = engine.ffmpeg_executable();
        const std::string audio_path = path_text(work_dir / "audio.wav");

        CommandResult extract = engine.run_command(
            {ffmpeg, "-i", media_path_argument(input_path), "-vn", "-ac", "1", "-ar", "16000",
             "-acodec", "pcm_s16le", "-y", media_path_argument(audio_path)},
            false);
        if (extract.returncode == CommandResult::cancelled)
            return kCancelled;
        if (extract.returncode != 0)
            return {false, "Failed to extract audio"};

        const std::string threshold =
            silence_threshold ? *silence_threshold : default_threshold(work_dir / "audio.wav");
        CommandResult detect =
            engine.run_command({ffmpeg, "-i", media_path_argument(audio_path), "-af",
                                silence_detect_filter(threshold), "-f", "null", "-"});
        if (detect.returncode == CommandResult::cancelled)
            return kCancelled;
        if (detect.returncode != 0)
            return {false, "Failed to analyze audio"};

        // The WAV file begins where the sound does: on the input's timeline, which the clips are
        // cut on, its times come later by the sound's start (a sound that begins after the
        // picture).
        const double sound_start = input_streams ? input_streams->audio_start : 0.0;
        std::vector<SilentPeriod> periods = parse_silent_periods(detect.output);
        for (SilentPeriod& period : periods) {
            period.start += sound_start;
            period.end += sound_start;
        }
        // The WAV file holds what could be decoded of the input's sound.
        const double wav_length = parse_ffmpeg_diagnostics(detect.output, audio_path).duration;
        if (wav_length > 0.0)
            decoded_sound = wav_length;
        detect.output.clear();
        engine.log("Found " + std::to_string(periods.size()) + " silent periods");
        if (periods.empty()) {
            engine.log("No silence found in the video.");
            ProcessingResult nothing{true, no_silence_message()};
            nothing.nothing_cut = true;
            return nothing;
        }

        const std::vector<KeepSegment> plan = plan_keep_segments(
            periods, has_video ? input_duration : sound_only_length(input_duration, decoded_sound),
            kLeadMargin, kTailMargin,
            decoded_sound ? std::optional<double>(*decoded_sound + sound_start) : std::nullopt,
            sound_start);
        for (const std::string& line : plan_report_lines(plan))
            engine.log(line);
        if (plan.empty())
            return {false, "Error: No non-silent content found in video"};

        std::vector<fs::path> segment_files;
        std::vector<ClipCut> clip_cuts;
        ConcatList list(work_dir / "segments.txt");
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (engine.is_cancel_requested())
                return kCancelled;
            const KeepSegment& segment = plan[i];
            const std::string n = std::to_string(i + 1);
            const double length = segment.end - segment.start;
            const std::optional<ClipCut> cut = clip_cut(segment, has_video, fps);
            if (length <= 0.05 || !cut) {
                engine.log("Skipping segment " + n + " (too short: " + fixed(length, 2) + "s)");
                continue;
            }
            const fs::path clip = work_dir / platform::path_from_utf8(segment_file_name(i));
            engine.log("Extracting segment " + n + ": " + fixed(segment.start, 2) + "s to " +
                       fixed(segment.end, 2) + "s");
            // ffmpeg reads "-ss"/"-t" only in positional notation. No "-avoid_negative_ts
            // make_zero": it would shift each clip's picture by the encoder's frame delay, which
            // the join then shows as a frame held at every joint.
            std::vector<std::string> encode_cmd{
                ffmpeg, "-i",       media_path_argument(input_path), "-ss", cut->start,
                "-t",   cut->length};
            if (!has_video)
                encode_cmd.push_back("-vn");
            for (const char* arg : {"-c:v", "libx264", "-preset", "fast", "-crf", "23", "-c:a",
                                    "aac", "-b:a", "128k", "-y"}) {
                encode_cmd.push_back(arg);
            }
            encode_cmd.push_back(media_file_argument(clip));
            // Captured, so that a failure can say what the tool said.
            const CommandResult encode = engine.run_command(encode_cmd, true);
            if (encode.returncode == CommandResult::cancelled)
                return kCancelled;

            std::error_code ec;
            if (encode.returncode != 0 || !fs::exists(clip, ec)) {
                engine.log("  ✗ Segment " + n + " extraction failed");
                std::string reason = tool_error_line(encode.output);
                if (reason.empty())
                    reason = encode.returncode == 0
                                 ? "ffmpeg wrote no clip"
                                 : "ffmpeg ended with status " + std::to_string(encode.returncode);
                return clip_failure(i + 1, segment, "could not be extracted", reason);
            }
            const auto clip_info = engine.get_video_info(path_text(clip));
            if (!clip_info || !(clip_info->duration > 0)) {
                engine.log("  ✗ Segment " + n + " failed verification");
                if (engine.is_cancel_requested())
                    return kCancelled;
                return clip_failure(i + 1, segment, "failed verification",
                                    "the probe finds no length in the clip ffmpeg wrote");
            }
            list.add(clip);
            segment_files.push_back(clip);
            clip_cuts.push_back(*cut);
            engine.log("  ✓ Segment " + n + " created (" + fixed(clip_info->duration, 2) + "s)");
        }
        list.close();
        if (segment_files.empty())
            return {false, "Failed to extract any video segments"};

        engine.log("Successfully extracted " + std::to_string(segment_files.size()) + " segments");
        if (engine.is_cancel_requested())
            return kCancelled;

        engine.log("Concatenating segments...");
        // The picture is copied; the sound is encoded once more, following the clips' time
        // stamps: AAC clips joined back to back by copy would each add the next clip's encoder
        // start-up frame and the previous clip's padding, and the sound would run ahead of the
        // picture by tens of milliseconds at every joint.
        const std::string output_argument = media_file_argument(staged.path());
        CommandResult join = engine.run_command(
            {ffmpeg, "-f", "concat", "-safe", "0", "-i", media_file_argument(list.path()), "-c:v",
             "copy", "-af", "aresample=async=1:min_hard_comp=0", "-c:a", "aac", "-b:a", "128k",
             "-y", output_argument},
            false);
        if (join.returncode == CommandResult::cancelled)
            return kCancelled;

        if (join.returncode != 0) {
            engine.log("Concatenation with copy failed, trying with re-encoding...");
            join = engine.run_command(
                reencoding_join(work_dir, segment_files, clip_cuts, output_argument), false);
            if (join.returncode == CommandResult::cancelled)
                return kCancelled;
        }
        if (join.returncode != 0)
            return {false, "Failed to concatenate segments"};

        if (!staged.has_content())
            return {false, "Failed to create output video"};

        auto output = engine.describe_media(path_text(staged.path()));
        // Matroska and FLV state no stream lengths; they are measured from the packets then.
        if (output && output->streams)
            measure_missing_lengths(engine, path_text(staged.path()), *output->streams);
        // A file without length is no video: ffmpeg can end with status 0 after failing to
        // write the index at the end (a full disk), and the probe's fallback reads it as 0 s.
        if (!output || !(output->info.duration > 0))
            return {false, "Could not verify output video"};
        const double new_duration = output->info.duration;

        double expected_duration = 0.0;
        for (const KeepSegment& segment : plan)
            expected_duration += segment.end - segment.start;
        engine.log("Expected duration: " + fixed(expected_duration, 2) + "s");
        engine.log("Actual duration: " + fixed(new_duration, 2) + "s");

        if (auto mismatch = check_output(*output, clip_cuts)) {
            return {false, "Output does not match the plan: " + *mismatch + "." +
                               input_shortfall(input_duration, input_streams, decoded_sound)};
        }
        staged.commit();

        if (input_duration - new_duration > 0) {
            return {true, success_message(input_duration, new_duration, segment_files.size(),
                                          output_path)};
        }
        return {true, "Complete! Video saved to:\n" + output_path};
    }
};

}  // namespace

ProcessingResult VideoProcessor::remove_silence_from_video(
    const std::string& input_path, const std::string& output_path,
    const std::optional<std::string>& silence_threshold) {
    cancel_requested = false;
    try {
        return Pipeline(*this, input_path, output_path, silence_threshold).run();
    } catch (const std::exception& e) {
        return {false, std::string("Error: ") + e.what()};
    } catch (...) {
        return {false, "Error: unknown error"};
    }
}

}  // namespace tarnwick
