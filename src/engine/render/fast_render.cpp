/*
 * Plans which parts of a recording to keep and renders them with ffmpeg. Both plan_cut overloads
 * end in plan_probed_cut, which finds the silences, derives the segments to keep and snaps them to
 * frames. render_fast first tries to encode all segments in one run through a filter script; if
 * that run fails, render_clip_by_clip encodes them one at a time and joins them. Either way the
 * result goes to a staged file, which is probed and compared with the plan before it is committed.
 * Failure and cancellation travel back in the outcome values, and exceptions are turned into error
 * texts.
 */
#include "engine/render/fast_render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "engine/analysis/sound_analysis.h"
#include "engine/command_text.h"
#include "engine/media_path_argument.h"
#include "engine/probe/cut_input.h"
#include "engine/probe/media_info_parser.h"
#include "engine/render/filter_script.h"
#include "engine/render/output_container.h"
#include "engine/render/pipeline_text.h"
#include "engine/video_processor.h"
#include "platform/fs.h"
#include "platform/staged_output.h"
#include "platform/utf8_path.h"

namespace tarnwick {

namespace {

namespace fs = std::filesystem;

// A short number for filter options: "-30", "0.5", "-42.5".
std::string short_number(double value) {
    char buffer[64];
    // Ten significant digits hide binary noise: the sum of 0.1 and 0.2 prints as "0.3".
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

// Seconds for "-ss"/"-t", rounded down to whole microseconds (ffmpeg's time resolution), so that a
// cut never lands after the frame it is meant to include.
std::string seek_text(double seconds) {
    char buffer[64];
    // Printing alone would round to the nearest microsecond, so the value is floored first:
    // 0.0333337 gives "0.033333". The small amount added before the floor makes up for binary
    // error, as a product just below 1200000 would otherwise lose a whole microsecond. Negative
    // times become 0.
    std::snprintf(buffer, sizeof buffer, "%.6f",
                  std::floor(std::max(0.0, seconds) * 1e6 + 1e-6) / 1e6);
    return buffer;
}

// Rounds to the nearest microsecond where seek_text rounds down, so 0.0333337 gives "0.033334". It
// writes the lengths in the join list, which are not seek positions.
std::string duration_text(double seconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", seconds);
    return buffer;
}

// Shared by the one-pass command and the clip encodes, so that a fallback render has the same
// picture settings. The sound settings below are shared in the same way with the final step of the
// fallback.
const std::vector<std::string> kVideoEncoder = {"-c:v", "libx264", "-preset", "fast", "-crf", "23"};
const std::vector<std::string> kAudioEncoder = {"-c:a", "aac", "-b:a", "128k"};
// The reports go to standard output, where run_with_progress looks for them, and -nostats turns
// off ffmpeg's usual status line.
const std::vector<std::string> kProgress = {"-progress", "pipe:1", "-nostats"};

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

RenderOutcome cancelled_outcome() {
    RenderOutcome outcome;
    outcome.cancelled = true;
    outcome.message = "Cancelled by user";
    return outcome;
}

// One encode per segment with input seeking (each clip decodes from the keyframe before its
// start, not from the file's start), audio kept as PCM in the clips so that joining adds no
// encoder padding at the joints, a stream-copy join with each clip's exact length, and one AAC
// encode of the joined sound.
// Returns an error text, or nothing on success; "Cancelled by user" when cancelled.
std::optional<std::string> render_clip_by_clip(VideoProcessor& processor,
                                               const std::string& input_path,
                                               const fs::path& output_path, const RenderPlan& plan,
                                               const fs::path& work,
                                               const ProgressCallback& on_progress) {
    const std::string& ffmpeg = processor.ffmpeg_executable();
    const fs::path list_path = work / "clips.txt";
    // Gets one entry per finished clip. Write errors are not tested in the loop but once after the
    // file is closed.
    std::ofstream list(list_path, std::ios::binary);
    double done = 0.0;
    for (std::size_t i = 0; i < plan.segments.size(); ++i) {
        // Catches a request that came between two encodes, before another one is started.
        if (processor.is_cancel_requested())
            return "Cancelled by user";
        const FrameSegment& segment = plan.segments[i];
        char name[32];
        // Index 7 gives "clip_007.mov". The join follows the order of the list and not the names,
        // so four digits from clip 1000 on do not disturb it.
        std::snprintf(name, sizeof name, "clip_%03zu.mov", i);
        const fs::path clip = work / platform::path_from_utf8(name);
        // Both -ss and -t stand before -i and therefore apply to the input. The length is the time
        // of the frame count, the same expression that the list entry and the running total use
        // below.
        std::vector<std::string> cmd = {
            ffmpeg, "-nostdin",
            "-ss",  seek_text(plan.time_of(segment.first_frame)),
            "-t",   seek_text(plan.time_of(segment.end_frame - segment.first_frame)),
            "-i",   media_path_argument(input_path)};
        if (plan.has_video)
            append(cmd, {"-map", "0:v:0"});
        // Sound is mapped without a condition, so an input that has no audio stream makes the
        // command fail.
        append(cmd, {"-map", "0:a:0"});
        if (plan.has_video)
            append(cmd, kVideoEncoder);
        append(cmd, {"-c:a", "pcm_s16le"});
        append(cmd, kProgress);
        append(cmd, {"-y", media_file_argument(clip)});
        ProgressCallback clip_progress;
        // Each clip reports its time from 0, so the length of the finished clips is added: with 12
        // s done, a report of 3 s is passed on as 15. The reference to done is used only while
        // this clip's command runs.
        if (on_progress)
            clip_progress = [&](double seconds) { on_progress(done + seconds); };
        CommandResult result = run_with_progress(processor, cmd, clip_progress);
        if (result.returncode == CommandResult::cancelled)
            return "Cancelled by user";
        // A run that exits with 0 but leaves no file also counts as failed, since the join would
        // miss it. Segments are numbered from 1 in the message.
        if (result.returncode != 0 || !fs::exists(clip))
            return "Failed to render segment " + std::to_string(i + 1) + ": " +
                   last_output_line(result.output);
        // The stated duration makes the join place the next clip exactly where this one ends
        // (otherwise it uses the container's rounded length, a fraction of a millisecond off
        // per joint).
        list << concat_list_line(platform::path_to_utf8(clip), false) << "duration "
             << duration_text(plan.time_of(segment.end_frame - segment.first_frame)) << "\n";
        done += plan.time_of(segment.end_frame - segment.first_frame);
    }
    // Closing writes out what is still buffered before ffmpeg reads the list. The test after it
    // catches a failed open, a failed write and a failed flush alike.
    list.close();
    if (!list)
        return "Could not write " + platform::path_to_utf8(list_path);

    const fs::path joined = work / "joined.mov";
    // With "-safe 0" the concat demuxer accepts absolute paths in the list. The join and the final
    // step run without progress reports, so on_progress stays silent from here on.
    CommandResult join = processor.run_command({ffmpeg, "-nostdin", "-f", "concat", "-safe", "0",
                                                "-i", media_file_argument(list_path), "-c", "copy",
                                                "-y", media_file_argument(joined)});
    if (join.returncode == CommandResult::cancelled)
        return "Cancelled by user";
    if (join.returncode != 0)
        return "Failed to concatenate segments: " + last_output_line(join.output);

    // The picture was encoded with the clips and is only copied here. The -y is needed because the
    // output path may already hold what a failed one-pass run left there.
    std::vector<std::string> finish = {ffmpeg, "-nostdin", "-i", media_file_argument(joined)};
    if (plan.has_video)
        append(finish, {"-map", "0:v:0", "-c:v", "copy"});
    append(finish, {"-map", "0:a:0"});
    append(finish, kAudioEncoder);
    append(finish, {"-y", media_file_argument(output_path)});
    CommandResult final_result = processor.run_command(finish);
    if (final_result.returncode == CommandResult::cancelled)
        return "Cancelled by user";
    if (final_result.returncode != 0)
        return "Failed to write the output: " + last_output_line(final_result.output);
    return std::nullopt;
}

}  // namespace

// A threshold of -30 and a minimum of 0.5 seconds give "silencedetect=n=-30dB:d=0.5".
std::string silencedetect_filter(const SilenceSettings& settings) {
    return "silencedetect=n=" + short_number(settings.threshold_db) +
           "dB:d=" + short_number(settings.min_silence);
}

namespace {

// The detection and the plan for an input described by `probed`.
PlanOutcome plan_probed_cut(VideoProcessor& processor, const std::string& input_path,
                            const SilenceSettings& settings, const CutInputOutcome& probed) {
    PlanOutcome outcome;
    try {
        // The code below reads probed.info without testing it, so a failed probe has to end here.
        if (pass_on_failure(probed, outcome))
            return outcome;
        const VideoInfo& info = *probed.info;
        // Automatic settings take their silences from the sound analysis and return from this
        // block, without a silencedetect run.
        if (settings.automatic) {
            AnalysisOutcome analysed = analyze_probed_sound(processor, input_path, probed);
            // Cancellation is tested before the missing analysis, so that an interrupted run is
            // not reported as an error.
            if (analysed.cancelled || processor.is_cancel_requested()) {
                outcome.cancelled = true;
            } else if (!analysed.analysis) {
                outcome.error = analysed.error;
            } else {
                outcome.plan = plan_from_analysis(*analysed.analysis, settings);
            }
            return outcome;
        }

        // The detector reads the sound as mono 16 kHz 16-bit samples, converted exactly as the
        // per-clip path converts it into its WAV file (the same aformat constraints, so the same
        // automatic resampler), in one decode without the file.
        CommandResult detect = processor.run_command(
            {processor.ffmpeg_executable(), "-nostdin", "-i", media_path_argument(input_path),
             "-vn", "-af",
             "aformat=sample_fmts=s16:sample_rates=16000:channel_layouts=mono," +
                 silencedetect_filter(settings),
             "-f", "null", "-"});
        // Comes before the test for a non-zero code, which a cancelled command also has.
        if (detect.returncode == CommandResult::cancelled || processor.is_cancel_requested()) {
            outcome.cancelled = true;
            return outcome;
        }
        if (detect.returncode != 0) {
            outcome.error = "Failed to analyze audio";
            return outcome;
        }

        CutPlan plan;
        plan.input = info;
        plan.silent_periods = parse_silent_periods(detect.output);
        const std::optional<double> sound_end = last_progress_time(detect.output);
        // With a picture the stated duration bounds the plan. Sound alone has no picture to
        // follow, so the end that the decode reached is taken into account as well.
        const double length =
            info.has_video ? info.duration : sound_only_length(info.duration, sound_end);
        plan.segments = plan_keep_segments(plan.silent_periods, length, settings.lead,
                                           settings.tail, sound_end);
        // The segments are planned in seconds and only then moved to frame positions, so the
        // frames have to be derived again whenever the segments change.
        plan.frames = info.has_video ? snap_to_frames(plan.segments, info.fps)
                                     : snap_sound_only(plan.segments);
        // A known fraction replaces the rate left by the snapping, since a rate such as 30000/1001
        // has no exact value as a double.
        if (info.has_video && probed.frame_rate.known())
            plan.frames.frame_rate = probed.frame_rate;
        outcome.plan = std::move(plan);
    } catch (const std::exception& error) {
        outcome.error = std::string("Error: ") + error.what();
    }
    return outcome;
}

}  // namespace

PlanOutcome plan_cut(VideoProcessor& processor, const std::string& input_path,
                     const SilenceSettings& settings) {
    CutInputOutcome probed;
    try {
        probed = probe_cut_input(processor, input_path);
    } catch (const std::exception& error) {
        // Kept in the probe's outcome instead of being returned at once, so that plan_probed_cut
        // passes it on like other probe failures.
        probed.error = std::string("Error: ") + error.what();
    }
    return plan_probed_cut(processor, input_path, settings, probed);
}

// Uses facts that were read earlier and so saves a probe. They must describe the file at
// input_path, because the sound is still read from there.
PlanOutcome plan_cut(VideoProcessor& processor, const std::string& input_path,
                     const SilenceSettings& settings, const StreamFacts& facts) {
    return plan_probed_cut(processor, input_path, settings, cut_input_from_facts(facts));
}

// Only builds the argument list. The filter script has to define the labels mapped here, so
// has_video must agree with the plan from which the script was built.
std::vector<std::string> one_pass_command(const std::string& ffmpeg, const std::string& input_path,
                                          const std::string& script_path,
                                          const std::string& output_path, bool has_video) {
    std::vector<std::string> cmd = {ffmpeg,
                                    "-nostdin",
                                    "-i",
                                    media_path_argument(input_path),
                                    "-filter_complex_script",
                                    media_path_argument(script_path)};
    if (has_video)
        append(cmd, {"-map", "[outv]"});
    append(cmd, {"-map", "[outa]"});
    if (has_video)
        append(cmd, kVideoEncoder);
    append(cmd, kAudioEncoder);
    append(cmd, kProgress);
    append(cmd, {"-y", media_path_argument(output_path)});
    return cmd;
}

RenderOutcome render_fast(VideoProcessor& processor, const std::string& input_path,
                          const std::string& output_path, const RenderPlan& plan,
                          const ProgressCallback& on_progress) {
    RenderOutcome outcome;
    // This test and the container test come before the work folder and the staged file are made.
    if (plan.segments.empty()) {
        outcome.message = "Error: No non-silent content found in video";
        return outcome;
    }
    if (auto problem = output_container_problem(output_path, plan.has_video)) {
        outcome.message = *problem;
        return outcome;
    }
    try {
        // A missing folder is named with the output it is for: the temporary file beside the
        // output, which the error would otherwise name, means nothing to the user.
        const fs::path folder = platform::path_from_utf8(output_path).parent_path();
        std::error_code ec;
        // An empty folder part means the current directory and needs no test. With the error code
        // a path that cannot be examined does not throw but counts as missing.
        if (!folder.empty() && !fs::is_directory(folder, ec)) {
            outcome.message =
                "Error: The output's folder does not exist: " + platform::path_to_utf8(folder) +
                " (for " + output_path + ")";
            return outcome;
        }
        // Holds the filter script and, in the fallback, the clips, their list and the joined file,
        // so it must outlive both render attempts.
        platform::TempDir work("tarnwick_render_");
        // The render writes a temporary file beside the output, which takes the output's place
        // only once it has passed its checks.
        platform::StagedOutput staged(platform::path_from_utf8(output_path));
        const std::string staged_text = platform::path_to_utf8(staged.path());
        const fs::path script_path = work.path() / "filter.txt";
        {
            std::ofstream script(script_path, std::ios::binary);
            script << build_filter_script(plan);
            // Closed before ffmpeg opens it, and tested afterwards so that a failed flush is
            // noticed too. The exception ends in this function's catch and becomes the outcome's
            // message.
            script.close();
            if (!script)
                throw std::runtime_error("could not write " + platform::path_to_utf8(script_path));
        }
        if (processor.is_cancel_requested())
            return cancelled_outcome();
        CommandResult result = run_with_progress(
            processor,
            one_pass_command(processor.ffmpeg_executable(), input_path,
                             platform::path_to_utf8(script_path), staged_text, plan.has_video),
            on_progress);
        // Has to be told apart from a failure, or the fallback would start encoding after the user
        // had cancelled.
        if (result.returncode == CommandResult::cancelled)
            return cancelled_outcome();
        if (result.returncode != 0) {
            processor.log("Warning: One-pass render failed (" + last_output_line(result.output) +
                          "); rendering clip by clip instead.");
            // Set before the attempt, so a fallback that fails is reported as used too. A tool
            // that could not be started also leads here.
            outcome.used_fallback = true;
            if (auto problem = render_clip_by_clip(processor, input_path, staged.path(), plan,
                                                   work.path(), on_progress)) {
                // The text itself is the signal for cancellation, so it must stay identical to the
                // one render_clip_by_clip returns.
                if (*problem == "Cancelled by user")
                    return cancelled_outcome();
                outcome.message = *problem;
                return outcome;
            }
        }
        // An exit status of 0 does not prove that anything was written.
        if (!staged.has_content()) {
            outcome.message = "Failed to create output video";
            return outcome;
        }
        // Probes the staged file, since the final path does not hold the new render yet. Lengths
        // the container leaves out are measured from the packets, which gives the comparison with
        // the plan something to work on.
        outcome.output = probe_written_streams(processor, staged_text);
        // Taken only when there is no ffprobe at all. A file that an existing ffprobe cannot read
        // stays without facts and fails the next test.
        if (!outcome.output && !processor.ffprobe_executable()) {
            // Without ffprobe the media probe's fallback tells the streams and the file's length.
            if (std::optional<VideoInfo> info = processor.get_video_info(staged_text))
                outcome.output =
                    facts_from_container(info->has_video, info->has_audio, info->duration);
        }
        if (!outcome.output) {
            outcome.message = "Could not verify output video";
            return outcome;
        }
        if (auto mismatch = check_render_lengths(plan, *outcome.output)) {
            outcome.message = "Output does not match the plan: " + *mismatch;
            return outcome;
        }
        // Earlier returns and exceptions skip this step, so a failed or cancelled render does not
        // replace an output that was there before.
        staged.commit();
        outcome.success = true;
        char text[200];
        // A plan without a picture leaves out the video length, which would otherwise show as a
        // negative number.
        if (plan.has_video) {
            std::snprintf(text, sizeof text,
                          "Rendered %zu segments: video %.3fs, audio %.3fs, planned %.3fs",
                          plan.segments.size(), outcome.output->video_duration,
                          outcome.output->audio_duration, plan.duration());
        } else {
            std::snprintf(text, sizeof text, "Rendered %zu segments: audio %.3fs, planned %.3fs",
                          plan.segments.size(), outcome.output->audio_duration, plan.duration());
        }
        outcome.message = text;
    } catch (const std::exception& error) {
        outcome.message = std::string("Error: ") + error.what();
    }
    return outcome;
}

}  // namespace tarnwick
