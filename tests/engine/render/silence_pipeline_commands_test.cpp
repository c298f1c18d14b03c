/*
 * Runs the whole silence-removal pipeline against fake ffmpeg and ffprobe shell scripts, so that
 * its commands, log, messages and clean-up can be checked exactly and without real media. Tests
 * steer the fakes through files in a test folder: flag files make a command fail, text files
 * supply detector output and probed lengths, and the fake ffmpeg records its arguments there. The
 * fixture reads those records back and puts placeholders in place of changing paths. A test
 * arranges its files, calls run(), then compares result, log and leftovers; tests that loop over
 * cases call reset() first, as the files outlast a run.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "engine/render/pipeline_text.h"
#include "engine/video_processor.h"
#include "support/test_support.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A fake ffmpeg that records every argument list, prints the detector output the test chose
// and "writes" its outputs as one-byte files; a fake ffprobe that describes every file as the test
// chose. Flag files in the test folder make single commands fail. A temporary output beside the
// output (".output.tarnwick-k3j9x2aa.mp4") answers to the output's name.
// clang-format off
constexpr const char* kFakeFfmpeg = R"sh(#!/bin/sh
d="$FAKE_DIR"
if [ "$1" = "-version" ]; then echo 'ffmpeg version 9.9-fake Copyright (c) the FFmpeg developers'; exit 0; fi
for a in "$@"; do printf '%s\n' "$a"; done >> "$d/ffmpeg_runs.txt"
echo '--' >> "$d/ffmpeg_runs.txt"
for a in "$@"; do last=$a; done
name=$(basename "$last" | sed -E 's/^\.(.*)\.tarnwick-[a-z0-9]{8}(\.[^.]*)?$/\1\2/')
case " $* " in
*" -vn "*)
    stat -c %a "$(dirname "$last")" > "$d/work_dir_mode.txt"
    [ -f "$d/fail_extract" ] && exit 1 ;;
*silencedetect*)
    [ -f "$d/fail_detect" ] && exit 1
    cat "$d/detect.txt" >&2
    exit 0 ;;
*" -f concat "*)
    [ -f "$d/slow_join" ] && { printf x > "$last"; exec sleep 60; }
    prev=
    for a in "$@"; do
        if [ "$prev" = -i ]; then cp "$a" "$d/concat_list.txt"; fi
        prev=$a
    done
    [ -f "$d/fail_concat" ] && exit 1 ;;
*" -filter_complex_script "*)
    prev=
    for a in "$@"; do
        if [ "$prev" = -filter_complex_script ]; then cp "$a" "$d/join_script.txt"; fi
        prev=$a
    done
    [ -f "$d/fail_reencode" ] && exit 1 ;;
*)
    [ -f "$d/fail_$name" ] && exit 1 ;;
esac
[ -f "$d/no_file_$name" ] || printf x > "$last"
exit 0
)sh";

// Answers by file name: a file called json_ plus the name replaces the whole answer, one called
// duration_ plus the name just the lengths, and otherwise the file is described as 2.0 s of 25 fps
// video with sound. The sed line maps a temporary output back to the output's name, so
// duration_output.mp4 applies before the file reaches its final path. Content is not looked at,
// which is why the media files can be empty or one byte long.
constexpr const char* kFakeFfprobe = R"sh(#!/bin/sh
d="$FAKE_DIR"
if [ "$1" = "-version" ]; then echo 'ffprobe version 9.9-fake'; exit 0; fi
for a in "$@"; do last=$a; done
name=$(basename "$last" | sed -E 's/^\.(.*)\.tarnwick-[a-z0-9]{8}(\.[^.]*)?$/\1\2/')
if [ -f "$d/json_$name" ]; then cat "$d/json_$name"; exit 0; fi
duration=2.0
[ -f "$d/duration_$name" ] && duration=$(cat "$d/duration_$name")
printf '{"format": {"duration": "%s"}, "streams": [{"codec_type": "video", "width": 160, "height": 120, "r_frame_rate": "25/1", "duration": "%s"}, {"codec_type": "audio", "sample_rate": "44100", "duration": "%s"}]}\n' "$duration" "$duration" "$duration"
)sh";
// clang-format on

// The detector's own lines, as ffmpeg logs them: "silence_start: 2" -> "[silencedetect @ 0x55d0]
// silence_start: 2".
std::string detector_lines(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& message : messages)
        text += "[silencedetect @ 0x55d0c8a0] " + message + "\n";
    return text;
}

// Silences at 2-3 s and 6-7.5 s of a 10 s input: keeps (0, 2.21), (2.93, 6.21), (7.43, 10).
constexpr const char* kTwoSilences =
    "[silencedetect @ 0x55d0c8a0] silence_start: 2\n"
    "size=N/A time=00:00:03.00 bitrate=N/A speed= 500x\n"
    "[silencedetect @ 0x55d0c8a0] silence_end: 3 | silence_duration: 1\n"
    "[silencedetect @ 0x55d0c8a0] silence_start: 6\n"
    "[silencedetect @ 0x55d0c8a0] silence_end: 7.5 | silence_duration: 1.5\n";

// Sets up the fakes, a temporary folder and the environment that leads the engine to them, and
// offers helpers that read a finished run back from the recorded files. GoogleTest builds a new
// fixture object for each test, so nothing carries over between tests, but the cases within one
// test share it.
class SilencePipelineCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TARNWICK_SKIP_ON_WINDOWS(
            "its fake ffmpeg and ffprobe are shell scripts that act per command");
        test::write_file(bin / "ffmpeg", kFakeFfmpeg);
        test::write_file(bin / "ffprobe", kFakeFfprobe);
        fs::create_directories(tmp);
        // An empty file will do as the input, since the fakes go by names and not by content.
        test::write_file(input, "", 0644);
        reset();
    }

    // Back to a run that succeeds: every flag and record of an earlier run removed.
    void reset() {
        // Goes through the test folder's top level alone: bin and tmp are directories and stay,
        // the input is spared, and the other files go, including an output left by the run before.
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            if (entry.is_regular_file() && entry.path() != input)
                fs::remove(entry.path());
        }
        // The plan made from kTwoSilences keeps 2.21 + 3.28 + 2.57 = 8.06 s, so the output length
        // stated here fits it.
        detector_output(kTwoSilences);
        set("duration_input.mp4", "10.000000");
        set("duration_output.mp4", "8.060000");
        // A callback from an earlier case may hold references to that case's loop variable, which
        // is gone by now.
        on_line = nullptr;
    }

    // Without text the file is a plain flag: the scripts then test just for its existence.
    void set(const std::string& name, const std::string& text = "") {
        test::write_file(folder / name, text, 0644);
    }
    void detector_output(const std::string& text) { set("detect.txt", text); }

    // Runs the engine once and returns its result. before is called with the engine ahead of the
    // run, for requests made too early. Each log line is recorded first and then given to on_line,
    // so a line at which a test cancels or throws is still in the log.
    ProcessingResult run(const std::function<void(VideoProcessor&)>& before = {}) {
        VideoProcessor engine([this](const std::string& line) {
            log.sink()(line);
            if (on_line)
                on_line(line);
        });
        // Drops whatever was logged while the engine was built, so that the log starts with the
        // run's own first line.
        log.clear();
        // on_line reaches the engine through this pointer. It is cleared after the run because the
        // engine is local to this call.
        engine_in_run = &engine;
        if (before)
            before(engine);
        ProcessingResult result = engine.remove_silence_from_video(input.string(), output.string());
        engine_in_run = nullptr;
        return result;
    }

    // Every ffmpeg run but the version probes, as argument lists (without the program).
    std::vector<Lines> ffmpeg_runs() const {
        // Starts with one empty list; each "--" closes the current list and opens the next. The
        // lines -i, a, -- give {-i, a} and an empty list, so the last one is dropped at the end,
        // and an empty record gives no runs. The format relies on arguments without line breaks.
        std::vector<Lines> runs(1);
        for (const std::string& line : split_lines(test::read_file(folder / "ffmpeg_runs.txt"))) {
            if (line == "--") {
                runs.emplace_back();
            } else {
                runs.back().push_back(line);
            }
        }
        runs.pop_back();
        return runs;
    }

    // Matches a whole argument and not part of one: "-ss" finds the clip encodes and "concat" the
    // copy join. The runs stay in the order in which they were made.
    std::vector<Lines> runs_with(const std::string& arg) const {
        std::vector<Lines> found;
        for (const Lines& run : ffmpeg_runs()) {
            if (std::find(run.begin(), run.end(), arg) != run.end())
                found.push_back(run);
        }
        return found;
    }

    // The work directory, as the audio extraction named it.
    std::string work_dir() const {
        // The directory's name changes from run to run, so it is taken from the last argument of
        // the extraction, the path of audio.wav. Clips of a sound-only input carry -vn too, but
        // they come later; hence front().
        const auto extractions = runs_with("-vn");
        // The text for "none" must not be empty, because replace_all would not come to an end with
        // an empty search text.
        if (extractions.empty())
            return "(none)";
        return fs::path(extractions.front().back()).parent_path().string();
    }

    // The temporary output the joins wrote, as the copy join named it.
    std::string staged_output() const {
        // Known once the copy join has started. The re-encoding join must write to the same path,
        // which the {staged} in its expected command confirms.
        const auto joins = runs_with("concat");
        if (joins.empty())
            return "(none)";
        return joins.front().back();
    }

    // The log with the run's paths written as {in}, {out}, {staged} and {work}.
    Lines normalized_log() const {
        // With the changing names replaced, a whole log can be compared with a literal list. Both
        // names come from the recorded commands, so this is for use after run().
        const std::string work = work_dir();
        const std::string staged = staged_output();
        Lines lines = log.lines();
        for (std::string& line : lines) {
            replace_all(line, work, "{work}");
            replace_all(line, staged, "{staged}");
            replace_all(line, input.string(), "{in}");
            replace_all(line, output.string(), "{out}");
        }
        return lines;
    }

    // Text after the last line break is dropped. The record read this way ends each line with a
    // break, so nothing of it is lost.
    static Lines split_lines(const std::string& text) {
        Lines lines;
        std::size_t begin = 0;
        for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos;
             begin = end + 1) {
            lines.push_back(text.substr(begin, end - begin));
        }
        return lines;
    }

    // Replaces each occurrence and goes on behind the inserted text, so a replacement that
    // contains the search text is not replaced again. from must not be empty: find would succeed
    // at each position and the text would grow without end.
    static void replace_all(std::string& text, const std::string& from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }

    // The exact argument list for one clip. -ss and -t stand after -i, so ffmpeg applies them to
    // the output: it decodes from the start and discards frames up to that time, which does not
    // tie the cut to a keyframe. The second time is a length, not an end.
    static Lines clip_command(const std::string& start, const std::string& length,
                              const std::string& clip) {
        return {"-i",   "{in}", "-ss", start,  "-t",  length, "-c:v", "libx264", "-preset",
                "fast", "-crf", "23",  "-c:a", "aac", "-b:a", "128k", "-y",      "{work}/" + clip};
    }

    // The runs with paths written as {in}, {out}, {staged} and {work}.
    std::vector<Lines> normalized_runs_with(const std::string& arg) const {
        // Does for each argument what normalized_log does for each line. It also shows where one
        // argument ends and the next begins, which the log, with its spaces, cannot.
        const std::string work = work_dir();
        const std::string staged = staged_output();
        auto runs = runs_with(arg);
        for (Lines& run : runs) {
            for (std::string& a : run) {
                replace_all(a, work, "{work}");
                replace_all(a, staged, "{staged}");
                replace_all(a, input.string(), "{in}");
                replace_all(a, output.string(), "{out}");
            }
        }
        return runs;
    }

    // Declared first, since the paths and environment values below are built from it, and so
    // destroyed last, when the objects that use it are gone.
    test::TempFolder folder;
    fs::path bin = folder / "bin";
    fs::path tmp = folder / "tmp";
    fs::path input = folder / "input.mp4";
    fs::path output = folder / "output.mp4";
    // Both scripts find their flag and text files through this variable.
    test::ScopedEnv fake_dir{"FAKE_DIR", folder.path().string()};
    test::ScopedEnv path_env{"PATH", test::search_path_with(bin)};
    // Puts the engine's work directory into tmp, where a test can see whether anything is left.
    test::ScopedEnv tmpdir{"TMPDIR", tmp.string()};
    test::LogRecorder log;
    // Called with each line as it is logged, so a test can cancel or throw at an exact point in
    // the middle of a run.
    std::function<void(const std::string&)> on_line;
    // Null outside run(); the callbacks that cancel test it first.
    VideoProcessor* engine_in_run = nullptr;
};

TEST_F(SilencePipelineCommandsTest, ThreeSegmentsFromCommandToMessage) {
    const ProcessingResult result = run();

    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, success_message(10.0, 8.06, 3, output.string()));
    const std::string probe =
        "Running: ffprobe -v quiet -print_format json -show_format "
        "-show_streams ";
    const std::string encode = " -c:v libx264 -preset fast -crf 23 -c:a aac -b:a 128k -y {work}/";
    // The whole log is compared, order included. The segment lines give the planned times, the
    // commands the times on the frame grid: 2.21 s at 25 fps is frame 55.25, so the first clip
    // ends at frame 55 and -t is 55 / 25 = 2.2. Segment 3 starts at 185.75, so at frame 186, or
    // 7.44 s. The 2.00 s of each clip is the fake probe's default, and the expected 8.06 s is the
    // sum of the unsnapped lengths.
    EXPECT_EQ(normalized_log(),
              (Lines{
                  probe + "{in}",
                  "Original duration: 10.00 seconds",
                  "Running: ffmpeg -i {in} -vn -ac 1 -ar 16000 -acodec pcm_s16le -y "
                  "{work}/audio.wav",
                  "Running: ffmpeg -i {work}/audio.wav -af silencedetect=n=-30dB:d=0.5 -f null -",
                  "Found 2 silent periods",
                  "Will keep 3 non-silent segments (with padding):",
                  "  Segment 1: 0.00s to 2.21s (duration: 2.21s)",
                  "  Segment 2: 2.93s to 6.21s (duration: 3.28s)",
                  "  Segment 3: 7.43s to 10.00s (duration: 2.57s)",
                  "Extracting segment 1: 0.00s to 2.21s",
                  // On the 25 fps frame grid: frames 0-55, 73-155 and 186-250.
                  "Running: ffmpeg -i {in} -ss 0 -t 2.2" + encode + "segment_000.mp4",
                  probe + "{work}/segment_000.mp4",
                  "  ✓ Segment 1 created (2.00s)",
                  "Extracting segment 2: 2.93s to 6.21s",
                  "Running: ffmpeg -i {in} -ss 2.92 -t 3.28" + encode + "segment_001.mp4",
                  probe + "{work}/segment_001.mp4",
                  "  ✓ Segment 2 created (2.00s)",
                  "Extracting segment 3: 7.43s to 10.00s",
                  "Running: ffmpeg -i {in} -ss 7.44 -t 2.56" + encode + "segment_002.mp4",
                  probe + "{work}/segment_002.mp4",
                  "  ✓ Segment 3 created (2.00s)",
                  "Successfully extracted 3 segments",
                  "Concatenating segments...",
                  "Running: ffmpeg -f concat -safe 0 -i {work}/segments.txt -c:v copy -af "
                  "aresample=async=1:min_hard_comp=0 -c:a aac -b:a 128k -y {staged}",
                  probe + "{staged}",
                  "Expected duration: 8.06s",
                  "Actual duration: 8.06s",
              }));

    // The log shows a command as one string; these are the arguments as the program received them,
    // one by one.
    EXPECT_EQ(normalized_runs_with("-ss"), (std::vector<Lines>{
                                               clip_command("0", "2.2", "segment_000.mp4"),
                                               clip_command("2.92", "3.28", "segment_001.mp4"),
                                               clip_command("7.44", "2.56", "segment_002.mp4"),
                                           }));

    // The work directory is private, lies in the temporary folder and is gone afterwards.
    const fs::path work = work_dir();
    EXPECT_EQ(work.parent_path(), tmp);
    EXPECT_EQ(work.filename().string().rfind("silence_remover_", 0), 0u) << work;
    // The fake noted the mode while the extraction ran, because the directory no longer exists at
    // this point.
    EXPECT_EQ(test::read_file(folder / "work_dir_mode.txt"), "700\n");
    EXPECT_EQ(test::folder_entries(tmp), Lines{});

    // This is the copy the fake made during the join. The concat demuxer plays the files in the
    // order listed, so the lines must follow the segments.
    EXPECT_EQ(test::read_file(folder / "concat_list.txt"),
              "file '" + work.string() + "/segment_000.mp4'\n" + "file '" + work.string() +
                  "/segment_001.mp4'\n" + "file '" + work.string() + "/segment_002.mp4'\n");

    // The joins write a hidden temporary file beside the output, with the output's extension;
    // it becomes the output once the run has succeeded.
    const fs::path staged = staged_output();
    // The same folder means the same file system, so the finished file can be renamed into place.
    // The extension matters because ffmpeg picks the container from it.
    EXPECT_EQ(staged.parent_path(), folder.path());
    EXPECT_EQ(staged.filename().string().rfind(".output.tarnwick-", 0), 0u) << staged;
    EXPECT_EQ(staged.extension(), ".mp4");
    EXPECT_FALSE(fs::exists(staged));
    // The byte the fake wrote to the temporary path, so the output holds what the join produced.
    EXPECT_EQ(test::read_file(output), "x");
}

TEST_F(SilencePipelineCommandsTest, TooShortSegmentIsSkippedAndKeepsItsIndex) {
    // A detector that reports times before 0 makes the first kept stretch 0.02 s long.
    detector_output(detector_lines({"silence_start: -5", "silence_end: -4", "silence_start: -0.19",
                                    "silence_end: 2 | silence_duration: 2.19", "silence_start: 6",
                                    "silence_end: 7.5 | silence_duration: 1.5"}));
    set("duration_output.mp4", "6.84");

    const ProcessingResult result = run();

    EXPECT_TRUE(result.success);
    // Two, as the message counts the clips that were joined and not the segments planned.
    EXPECT_EQ(result.message, success_message(10.0, 6.84, 2, output.string()));
    const Lines lines = normalized_log();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Skipping segment 1 (too short: 0.02s)"),
              lines.end());
    // The skipped stretch still counts here: 0.02 + 4.28 + 2.57 = 6.87, while the clips on the
    // frame grid add up to 6.84.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Expected duration: 6.87s"), lines.end());
    EXPECT_EQ(normalized_runs_with("-ss"), (std::vector<Lines>{
                                               clip_command("1.92", "4.28", "segment_001.mp4"),
                                               clip_command("7.44", "2.56", "segment_002.mp4"),
                                           }));
    const std::string work = work_dir();
    EXPECT_EQ(test::read_file(folder / "concat_list.txt"),
              "file '" + work + "/segment_001.mp4'\nfile '" + work + "/segment_002.mp4'\n");
}

// The probed input does list a video stream, but one marked as an attached picture, so it counts
// as sound alone.
TEST_F(SilencePipelineCommandsTest, SoundOnlyInputIsCutWhereThePlanSays) {
    // Without a frame grid the times stand as planned, and ffmpeg's time options reject "3e-05":
    // a stretch starting that close to 0 is written out.
    set("json_input.mp4",
        R"({"format": {"duration": "10.0"}, "streams": [{"codec_type": "audio", "duration": "10.0"},
            {"codec_type": "video", "disposition": {"attached_pic": 1}}]})");
    set("json_output.mp4",
        R"({"format": {"duration": "9.99"}, "streams": [{"codec_type": "audio",
            "sample_rate": "44100", "duration": "9.99"}]})");
    // The kept stretch starts 0.07 s before the silence ends, at about 0.00003 s, and runs to 10
    // s, which makes it 9.99997 s long.
    detector_output(detector_lines({"silence_start: 0", "silence_end: 0.07003 | x"}));
    set("fail_concat");

    const ProcessingResult result = run();

    EXPECT_TRUE(result.success) << result.message;
    const auto clips = runs_with("-ss");
    ASSERT_EQ(clips.size(), 1u);
    // Positions in the clip command: the start follows -ss at 2, the length follows -t at 4, and
    // -vn stands where the video codec options would begin.
    EXPECT_EQ(clips[0][3], "0.00002999999999998837");
    EXPECT_EQ(clips[0][5], "9.99997");
    EXPECT_EQ(clips[0][6], "-vn") << "a cover picture is left out";
    // The re-encoding join takes the sound alone.
    const auto joins = normalized_runs_with("-filter_complex_script");
    ASSERT_EQ(joins.size(), 1u);
    // Unlike the join with a picture, this one maps no [outv] and names no video codec.
    EXPECT_EQ(joins[0], (Lines{"-filter_complex_threads", "1", "-filter_complex_script",
                               "{work}/concat_filter.txt", "-map", "[outa]", "-c:a", "aac", "-b:a",
                               "128k", "-y", "{staged}"}));
    EXPECT_EQ(test::read_file(folder / "join_script.txt"),
              "amovie=filename=" + work_dir() +
                  "/segment_000.mp4[s0];\n"
                  "[s0]atrim=duration=9.999970[a0];\n[a0]concat=n=1:v=0:a=1[outa]\n");
}

// The first join's failure shows in the log but not in the result, which reads as if the copy join
// had worked.
TEST_F(SilencePipelineCommandsTest, FailedCopyJoinFallsBackToReencoding) {
    set("fail_concat");

    const ProcessingResult result = run();

    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, success_message(10.0, 8.06, 3, output.string()));
    const Lines lines = normalized_log();
    const auto notice = std::find(lines.begin(), lines.end(),
                                  "Concatenation with copy failed, trying with re-encoding...");
    ASSERT_NE(notice, lines.end());
    // The entry directly before the notice, so the copy join was tried first and nothing else came
    // between.
    EXPECT_EQ(notice[-1],
              "Running: ffmpeg -f concat -safe 0 -i {work}/segments.txt -c:v copy -af "
              "aresample=async=1:min_hard_comp=0 -c:a aac -b:a 128k -y {staged}");
    // One run, with both streams mapped from the graph. The clips do not appear among the
    // arguments; the script names them.
    EXPECT_EQ(normalized_runs_with("-filter_complex_script"), (std::vector<Lines>{{
                                                                  "-filter_complex_threads",
                                                                  "1",
                                                                  "-filter_complex_script",
                                                                  "{work}/concat_filter.txt",
                                                                  "-map",
                                                                  "[outv]",
                                                                  "-c:v",
                                                                  "libx264",
                                                                  "-preset",
                                                                  "fast",
                                                                  "-crf",
                                                                  "23",
                                                                  "-map",
                                                                  "[outa]",
                                                                  "-c:a",
                                                                  "aac",
                                                                  "-b:a",
                                                                  "128k",
                                                                  "-y",
                                                                  "{staged}",
                                                              }}));
    // Each clip's sound is cut to the clip's length on the frame grid.
    const std::string work = work_dir();
    // 2.2, 3.28 and 2.56 s are 55, 82 and 64 frames at 25 fps. Sound that ran past its picture
    // would push the two apart a little more with each clip joined.
    EXPECT_EQ(test::read_file(folder / "join_script.txt"),
              "movie=filename=" + work +
                  "/segment_000.mp4:streams=dv+da[v0][s0];\n"
                  "[s0]atrim=duration=2.200000[a0];\n"
                  "movie=filename=" +
                  work +
                  "/segment_001.mp4:streams=dv+da[v1][s1];\n"
                  "[s1]atrim=duration=3.280000[a1];\n"
                  "movie=filename=" +
                  work +
                  "/segment_002.mp4:streams=dv+da[v2][s2];\n"
                  "[s2]atrim=duration=2.560000[a2];\n"
                  "[v0][a0][v1][a1][v2][a2]concat=n=3:v=1:a=1[outv][outa]\n");
}

TEST_F(SilencePipelineCommandsTest, ReencodingJoinOfHundredsOfClipsKeepsItsCommandLineShort) {
    // 400 pauses in 1000 s: 401 clips. With one "-i" per clip the join's command line would pass
    // the 32767 characters Windows allows.
    std::vector<std::string> messages;
    // Pause k lies between 2.5k + 1 and 2.5k + 2 s. With padding the first clip lasts 1.21 s, the
    // 399 between pauses 1.78 s each and the last 0.57 s: 712 s in all, the output length set
    // below.
    for (int k = 0; k < 400; ++k) {
        messages.push_back("silence_start: " + std::to_string(2.5 * k + 1));
        messages.push_back("silence_end: " + std::to_string(2.5 * k + 2) + " | x");
    }
    detector_output(detector_lines(messages));
    set("duration_input.mp4", "1000.0");
    set("duration_output.mp4", "712.0");
    set("fail_concat");

    const ProcessingResult result = run();

    EXPECT_TRUE(result.success) << result.message;
    // The log holds the full command line, so its length can be measured there.
    const Lines lines = log.lines();
    const auto join = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("-filter_complex_script") != std::string::npos;
    });
    ASSERT_NE(join, lines.end());
    // The 1000 characters of margin leave room for paths longer than the test's.
    EXPECT_LT(join->size(), 32767u - 1000u) << *join;
    EXPECT_EQ(join->find("segment_"), std::string::npos) << "no clip on the command line";
    const std::string script = test::read_file(folder / "join_script.txt");
    // Clip numbers start at 0, so the 401st clip is segment_400.
    EXPECT_NE(script.find("/segment_400.mp4:streams=dv+da[v400][s400];"), std::string::npos);
    EXPECT_NE(script.find("concat=n=401:v=1:a=1[outv][outa]"), std::string::npos);
}

// A clip that cannot be made fails the run at once: joining the others would leave a stretch of
// the input out of the output without a word. The log keeps its lines about the clip; the result
// names the stretch and what the tool said.
TEST_F(SilencePipelineCommandsTest, AClipThatCannotBeMadeFailsTheRun) {
    // knob is the name of a file in the test folder and value its content; a null value makes an
    // empty flag file. line is what the log must say about the clip, message the run's full
    // result.
    struct Case {
        const char* knob;
        const char* value;
        const char* line;
        std::string message;
    };
    const std::string lacking = ", so the output would lack that stretch: ";
    // Three ways for a clip to fail: the tool exits with 1, it exits with 0 but leaves no file, or
    // the file has no length. Messages count segments from 1 and file names from 0, so
    // segment_001.mp4 is segment 2.
    const Case cases[] = {
        {"fail_segment_001.mp4", nullptr, "  ✗ Segment 2 extraction failed",
         "Segment 2 (2.93s to 6.21s) could not be extracted" + lacking +
             "ffmpeg ended with status 1"},
        {"no_file_segment_001.mp4", nullptr, "  ✗ Segment 2 extraction failed",
         "Segment 2 (2.93s to 6.21s) could not be extracted" + lacking + "ffmpeg wrote no clip"},
        {"duration_segment_002.mp4", "0.000000", "  ✗ Segment 3 failed verification",
         "Segment 3 (7.43s to 10.00s) failed verification" + lacking +
             "the probe finds no length in the clip ffmpeg wrote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.knob);
        reset();
        c.value ? set(c.knob, c.value) : set(c.knob);

        const ProcessingResult result = run();

        EXPECT_FALSE(result.success);
        // Success is false after a cancellation too, so this field is what tells a failure from
        // one.
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.message, c.message);
        const Lines lines = normalized_log();
        for (const char* line : {"  ✓ Segment 1 created (2.00s)", c.line})
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
        // The run stops before the join is even announced.
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "Concatenating segments..."), lines.end());
        EXPECT_EQ(test::folder_entries(tmp), Lines{});
    }
}

// Every outcome removes the work directory and the temporary output; the user's file at the
// output path is replaced only by a run that wrote a checked output, and is else kept byte for
// byte.
TEST_F(SilencePipelineCommandsTest, EveryOutcomeLeavesNoWorkDirectoryAndKeepsTheOutputUnlessDone) {
    // arrange changes the fakes' files once reset() has run. Success alone does not tell whether
    // the output is replaced, since finding no silence is a success that writes nothing; hence
    // replaces_output.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool success;
        std::string message;
        bool replaces_output = false;
    };
    // The short closing text, expected where the output is not shorter than the input and there is
    // no saving to report.
    const std::string complete = "Complete! Video saved to:\n" + output.string();
    // The rows roughly follow the run, from the input probe to the final length check. In the
    // length messages the plan is 55 + 82 + 64 = 201 frames at 25 fps, or 8.040 s, and not the
    // unsnapped 8.06 s. Where the input explains the shortfall, because its sound or its video
    // ends before the stated length, a second sentence says so.
    const std::vector<Case> cases = {
        {"input probe gives nothing",
         [&] { set("json_input.mp4", R"({"format": {"duration": "unknown"}})"); }, false,
         "Could not get video info"},
        {"audio extraction fails", [&] { set("fail_extract"); }, false, "Failed to extract audio"},
        {"silence detection fails", [&] { set("fail_detect"); }, false, "Failed to analyze audio"},
        {"no silence", [&] { detector_output("size=N/A time=00:00:10.00 speed=900x\n"); }, true,
         no_silence_message()},
        {"silence everywhere",
         [&] {
             // Padding alone could leave 0 to 0.21 s and 9.93 to 10 s. An input that is silent
             // from end to end must give an error and not those scraps.
             detector_output(detector_lines({"silence_start: 0", "silence_end: 10 | x"}));
         },
         false, "Error: No non-silent content found in video"},
        {"input without length", [&] { set("duration_input.mp4", "0.000000"); }, false,
         "Error: No non-silent content found in video"},
        {"the first clip fails", [&] { set("fail_segment_000.mp4"); }, false,
         "Segment 1 (0.00s to 2.21s) could not be extracted, so the output would lack that "
         "stretch: ffmpeg ended with status 1"},
        {"a later clip is no video", [&] { set("json_segment_002.mp4", "{}"); }, false,
         "Segment 3 (7.43s to 10.00s) failed verification, so the output would lack that "
         "stretch: the probe finds no length in the clip ffmpeg wrote"},
        {"both joins fail",
         [&] {
             set("fail_concat");
             set("fail_reencode");
         },
         false, "Failed to concatenate segments"},
        {"join leaves no file", [&] { set("no_file_output.mp4"); }, false,
         "Failed to create output video"},
        {"output probe gives nothing", [&] { set("json_output.mp4", "[]"); }, false,
         "Could not verify output video"},
        {"output without length (its index was never written)",
         [&] { set("duration_output.mp4", "0.000000"); }, false, "Could not verify output video"},
        // A silence after the end: the plan keeps all 10 s.
        {"output as long as the input",
         [&] {
             detector_output(detector_lines({"silence_start: 12", "silence_end: 13 | x"}));
             set("duration_output.mp4", "10.0");
         },
         true, complete, true},
        {"output longer than the input, within a frame",
         [&] {
             // The output is 0.03 s longer than the plan, less than the 0.04 s a frame lasts at 25
             // fps, so it passes.
             detector_output(detector_lines({"silence_start: 12", "silence_end: 13 | x"}));
             set("duration_output.mp4", "10.03");
         },
         true, complete, true},
        {"output shorter than its plan", [&] { set("duration_output.mp4", "5.0"); }, false,
         "Output does not match the plan: video lasts 5.000s but the plan 8.040s."},
        {"output from an input whose sound ends early",
         [&] {
             // The WAV file's own description, printed before the detector's lines.
             detector_output(
                 "Input #0, wav, from 'audio.wav':\n"
                 "  Duration: 00:00:05.00, bitrate: 256 kb/s\n" +
                 std::string(kTwoSilences));
             set("duration_output.mp4", "5.0");
         },
         false,
         "Output does not match the plan: video lasts 5.000s but the plan 8.040s. The input is "
         "shorter than it claims: its sound ends at 5.00s, though it states 10.00s."},
        {"output from an input whose video ends early",
         [&] {
             set("json_input.mp4",
                 R"({"format": {"duration": "10.0"}, "streams": [{"codec_type": "video",
                     "r_frame_rate": "25/1", "duration": "4.0"}, {"codec_type": "audio",
                     "duration": "10.0"}]})");
             set("json_output.mp4",
                 R"({"format": {"duration": "8.04"}, "streams": [{"codec_type": "video",
                     "duration": "3.0"}, {"codec_type": "audio", "duration": "8.04"}]})");
         },
         false,
         "Output does not match the plan: video lasts 3.000s but the plan 8.040s. The input's "
         "video ends at 4.00s, though the input lasts 10.00s."},
        {"output without sound",
         [&] {
             set("json_output.mp4",
                 R"({"format": {"duration": "8.04"}, "streams": [{"codec_type": "video",
                     "duration": "8.04"}]})");
         },
         false, "Output does not match the plan: the output has no measurable audio stream."},
        {"output shorter than the input", [] {}, true,
         success_message(10.0, 8.06, 3, output.string()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.arrange();
        // Written after reset(), which removes any output, so each case starts with a known file
        // at the output path.
        test::write_file(output, "the user's video", 0644);

        const ProcessingResult result = run();

        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(test::folder_entries(tmp), Lines{});
        // "x" is the byte the fake writes, so it marks a replaced file.
        EXPECT_EQ(test::read_file(output), c.replaces_output ? "x" : "the user's video");
        for (const std::string& name : test::folder_entries(folder.path()))
            EXPECT_EQ(name.find(".tarnwick-"), std::string::npos) << name;
    }
}

TEST_F(SilencePipelineCommandsTest, NoSilenceWritesNoOutput) {
    detector_output("size=N/A time=00:00:10.00 speed=900x\n");

    const ProcessingResult result = run();

    EXPECT_TRUE(result.success);
    // No file stood at the output path before the run, so this shows that none was created.
    EXPECT_FALSE(fs::exists(output));
    const Lines lines = normalized_log();
    // Fatal, because the next line reads the last entry but one.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Found 0 silent periods");
    EXPECT_EQ(lines.back(), "No silence found in the video.");
    // The run ends after the detection, with no clip encoded.
    EXPECT_TRUE(runs_with("-ss").empty());
}

// A probe that lists no audio stream does not stop the run: it logs a warning and lets the
// extraction decide, which fails here.
TEST_F(SilencePipelineCommandsTest, VideoWithoutSoundIsTriedAnyway) {
    set("json_input.mp4",
        R"({"format": {"duration": "10.0"}, "streams": [{"codec_type": "video"}]})");
    set("fail_extract");

    const ProcessingResult result = run();

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "Failed to extract audio");
    const Lines lines = normalized_log();
    // lines[0] is the probe command, so the warning is expected at 1 and the duration at 2.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Warning: Could not determine if video has audio. Will proceed anyway.");
    EXPECT_EQ(lines[2], "Original duration: 10.00 seconds");
}

TEST_F(SilencePipelineCommandsTest, CancellationPoints) {
    struct Case {
        const char* cancel_at;  // the log line after which cancel() is called
        std::size_t clip_runs;  // clips encoded before the run stopped
        bool work_dir_made;
    };
    // Each row cancels later than the one before, the last one when all clips are made and the
    // join is next. The first comes before the extraction, so no command names a work directory.
    const Case cases[] = {
        {"Original duration: 10.00 seconds", 0, false},
        // No child runs then: the encode runs to its end, the next segment is not started.
        {"Extracting segment 1: 0.00s to 2.21s", 1, true},
        {"  ✓ Segment 2 created (2.00s)", 2, true},
        {"Successfully extracted 3 segments", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cancel_at);
        reset();
        // Runs inside the engine's log call, so cancel() arrives at an exact point of the run. The
        // test for null covers a line logged while no run is under way.
        on_line = [&](const std::string& line) {
            if (line == c.cancel_at && engine_in_run)
                engine_in_run->cancel();
        };

        const ProcessingResult result = run();

        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, "Cancelled by user");
        EXPECT_EQ(runs_with("-ss").size(), c.clip_runs);
        EXPECT_TRUE(runs_with("concat").empty());
        // work_dir() reads the extraction's arguments, so "(none)" means that no extraction was
        // started.
        EXPECT_EQ(work_dir() != "(none)", c.work_dir_made);
        EXPECT_EQ(test::folder_entries(tmp), Lines{});
    }
}

// CANCEL and Ctrl-C use cancel_run(): also a join that starts after it is stopped, and the user's
// file at the output path stays as it was.
TEST_F(SilencePipelineCommandsTest, CancelRunStopsEvenAJoinThatStartsAfterIt) {
    for (const char* cancel_at :
         {"Successfully extracted 3 segments", "Concatenating segments..."}) {
        SCOPED_TRACE(cancel_at);
        reset();
        // A join that would take long: it is stopped as soon as it has started.
        set("slow_join");
        test::write_file(output, "the user's video", 0644);
        // Both lines are logged before the join's command starts, when there is no child to stop,
        // so the request has to be remembered until there is one. The fake then writes one byte to
        // the temporary output and turns into a 60 s sleep, which leaves a half-made file for the
        // engine to remove.
        on_line = [&](const std::string& line) {
            if (line == cancel_at && engine_in_run)
                engine_in_run->cancel_run();
        };

        const ProcessingResult result = run();

        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, "Cancelled by user");
        EXPECT_EQ(test::read_file(output), "the user's video");
        EXPECT_EQ(test::folder_entries(tmp), Lines{});
        for (const std::string& name : test::folder_entries(folder.path()))
            EXPECT_EQ(name.find(".tarnwick-"), std::string::npos) << name;
    }
}

// A cancel() made before remove_silence_from_video starts does not carry over into the run. This
// differs from render_fast, whose test expects a cancel_run() made beforehand to stop the render.
TEST_F(SilencePipelineCommandsTest, CancelBeforeTheRunIsForgotten) {
    const ProcessingResult result = run([](VideoProcessor& engine) { engine.cancel(); });

    EXPECT_TRUE(result.success) << result.message;
}

TEST_F(SilencePipelineCommandsTest, FailingLogSinkEndsTheRunWithAnError) {
    // The lines come from different stages: before the extraction, after the detection, between
    // two clips, and after the join, when a temporary output has been written. An exception from
    // the log callback must end the run at each of them, with its text in the message and nothing
    // left in tmp.
    for (const char* failing_line : {"Original duration: 10.00 seconds", "Found 2 silent periods",
                                     "  ✓ Segment 2 created (2.00s)", "Expected duration: 8.06s"}) {
        SCOPED_TRACE(failing_line);
        reset();
        on_line = [&](const std::string& line) {
            if (line == failing_line)
                throw std::runtime_error("log panel is gone");
        };

        const ProcessingResult result = run();

        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.message, "Error: log panel is gone");
        EXPECT_EQ(test::folder_entries(tmp), Lines{});
    }
}

TEST_F(SilencePipelineCommandsTest, UnwritableTemporaryFolderIsAnError) {
#ifndef _WIN32
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
#endif
    // The folder can still be listed and entered, but nothing can be created in it, so making the
    // work directory fails.
    fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_exec);

    const ProcessingResult result = run();

    // Write permission is given back before the checks, so that the folder can be cleared away
    // when the fixture ends, whatever the checks find.
    fs::permissions(tmp, fs::perms::owner_all);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message.rfind("Error: ", 0), 0u) << result.message;
    // The failure comes before the first extraction, so ffmpeg was not started for it.
    EXPECT_TRUE(runs_with("-vn").empty());
}

}  // namespace
}  // namespace tarnwick
