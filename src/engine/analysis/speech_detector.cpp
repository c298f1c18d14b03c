// Speech and pause from the sound's band levels, with no threshold to set.
//
// What it measures. SoundEnvelope keeps, every 4 ms, three levels of the sound after a
// fourth-order high-pass at 200 Hz (and one of the low band under it, below): the band (everything
// above 200 Hz), its voiced part (200 Hz to 1 kHz) and its hiss part (above 2 kHz). Mains hum
// (50/60 Hz and its first harmonics), rumble, handling noise and most of a fan's drone lie below
// the band, while a voice keeps its harmonics and its consonants. The hum's harmonics that pass the
// high-pass (150 to 300 Hz, and more in a harsh buzz) are learned from the room and subtracted
// first (hum_canceller.h): they lifted a humming room's band by up to 10 dB and made it wobble by
// several decibels from frame to frame, so speech ending 3 to 6 dB over the room was cut with it.
// Vowels carry most of their sound in the voiced part; the soft ends of words (an "s", a fading
// "f") are often heard only in the hiss part, where a room's noise lies lower. Beside the levels it
// keeps the voicing of each frame (voicing_meter.h): how strongly the voiced part repeats itself at
// a voice's pitch. A frame is at a voice's pitch where that reaches 0.6 for 12 ms or more: a vowel
// reads 0.85 to 1, a room, a breath or traffic passing 0.2 to 0.4. It cannot decide alone (a soft
// syllable under a fan's blade tones read 0.44 to 0.7), so it only keeps noise out where the levels
// are fooled: steps 2 and 6. And it keeps the low band under the band, 100 to 200 Hz, where a deep
// voice's fading syllables still sound when nothing is left above 200 Hz, but where hum, rumble, a
// fridge and traffic lie too: step 5 reads it only in a quiet, steady room.
//
// How it reads them, and why those numbers (tried on bench/detection_corpus.sh: real speech under
// room tone, hum, rumble, a fan, typing and breaths, from a quiet lecture to a noisy room):
// 1. Levels are smoothed over 20 ms (five frames, averaged as power): a syllable lasts 60 ms and
//    more, a single frame of noise wobbles by several decibels.
// 2. Each level's noise floor is its 10th percentile. Speech stops between words, between
//    phrases and at every stop consonant, so a tenth of any recording, even one without a
//    pause, is room. Where the room swells for a while (traffic passing, 6 to 10 dB over its
//    usual level for seconds), the floor follows it in the long stretches with no voice at its
//    pitch: room_swell.h says how, and why it is read there and nowhere else.
// 3. The speech level is the 95th percentile of the levels at least 6 dB over the floor: the
//    loud part of the voice, whatever share of the recording it fills. Fewer than 0.25 s of such
//    levels, or a speech level less than 12 dB over the floor, and voice and room cannot be told
//    apart: nothing is cut (a fixed threshold would cut speech there, or nothing).
// 4. Hysteresis. A syllable starts where the voiced level rises 6.5 dB over its floor, or to
//    22 dB under its speech level where the two lie further apart (breaths and lip noise sit
//    25 dB and more under the speech), and stays there for 48 ms (dips of up to 8 ms bridged).
//    A key click, a tap or a bump, smeared over the 20 ms smoothing, stays under 40 ms; a breath
//    or a hiss, whose sound lies mostly above 1 kHz, is no syllable either: at least 30 % of
//    what a syllable adds to the room must lie in the voiced band.
//    The floor's 6.5 dB applies only where the voice stands less than 28.5 dB over the room,
//    as in a quiet lecture (and so does step 6's "as loud as a syllable's start"). There a
//    phrase's last syllable, at a voice's pitch, often rises only 6.5 to 7.5 dB over the room:
//    at 7.5 dB it started no stretch and, beyond the reach of step 6 from the syllables before
//    it, was cut (up to 0.9 s of a phrase's end). On fifteen draws of the quiet lecture, 6.5 dB
//    removed half as much of the audible speech and clipped and squeezed less, but left two more
//    pauses long (4 against 2); 6 and 5.5 dB left more still on the tuning draws (34 and 36
//    against 29) and met every target on fewer of them (23 of 50 against 25).
// 5. From there the stretch goes on while the band or the hiss band stays 4 dB over its floor
//    (dips of up to 32 ms bridged): a voice 6 dB over the noise is still heard, so a soft word
//    ending stays with its word. A phrase's last sounds are often short bursts of hiss after its
//    last vowel (the release of a final "t": 20 to 40 ms each, the first about 30 ms after the
//    vowel), too short to be told from key clicks on their own; bridging 24 ms lost them, and
//    the pause after them kept under 0.15 s of its lead and tail (once on the mains hum input).
//    The price: typing that starts within 32 ms of the speech, its strokes as close, is taken in
//    with it.
//    Where the voice stands less than 18 dB over the room, the low band counts too, while it
//    stands 6 dB over its own floor (smoothed over 60 ms: over 20 ms a band 100 Hz wide wobbles
//    by several decibels of the room's own noise), when it is steady: at most 1.5 % of the frames
//    with no sound within 0.25 s reach those 6 dB. In three draws of the quiet lecture a man's
//    phrase ends in 0.4 to 0.5 s heard only there, 4 to 11 dB over the room, and was cut; over
//    its fifteen draws the audible speech removed went from 2.70 to 1.73 s and the clipped edges
//    from 50 to 29, while the median tails grew by 5 to 16 ms (the soft low end is kept before
//    the tail is counted). Read wherever the low band is steady, whatever the voice's distance,
//    it left pauses long on the fan, the loud talk and the traffic; the kitchen's fridge and
//    the traffic fail the steadiness test. It starts no stretch, and step 7 does not follow it
//    (that left two more pauses long). Step 6 hears it too, but takes in a sound heard only
//    there only with a trace of a voice's pitch (0.43 in one frame): a thump, a footstep or a
//    knock on the desk lie there as well, and within reach of a phrase were taken in.
// 6. The sounds around a stretch that belong to it are taken in, on each side:
//    - the first one starting within 200 ms, when it is voiced and short (12 to 100 ms: a weak
//      syllable after a short break) or too weak to start a stretch of its own (no syllable of
//      step 4 in it), or sustained and loud (48 ms or more, as loud as a
//      syllable's start), or, before a stretch, short (100 ms at most) with nothing over the room
//      for a second before it (a click of the lips as the speaker starts), or, after a stretch,
//      within 280 ms, unvoiced by the share above but at a voice's pitch, 48 ms or more and
//      sounding as a fricative (a final "z", below);
//    - then, one after another, each voiced sound of 24 ms or more, too weak to start a stretch
//      of its own, that starts within 320 ms of the last one taken (a phrase trailing off in
//      soft syllables; a word that could start a stretch stays one, so a short pause before it
//      can still be cut when the minimum silence asks for it), or within 400 ms when a frame of
//      it is at a voice's pitch (room noise seldom is, and 400 ms is still under the shortest
//      pause worth cutting), and each sibilant of 48 ms or more
//      within 200 ms (an "s" or a "t" heard only in the hiss band: at least 70 % of what it adds to
//      the room lies above 2 kHz), or, after a stretch, within 280 ms when it sounds as a
//      fricative (below).
//    A click or a train of them (typing) is neither voiced nor long enough; a breath is no
//    sibilant (its sound spreads from 400 Hz up, half of it or more below 2 kHz) and is taken
//    only as the first sound, when it is as loud as speech. Flickers of the room under 24 ms
//    never chain.
//    Why: on the quiet lecture and the mains hum, soft word endings (a fading syllable 250 ms
//    after the last loud one, then an "s") were cut with their tail margin used up by the
//    speech: pauses squeezed under 0.15 s and audible speech removed. One sound only, as before,
//    could not reach them; chaining every kind of sound took breaths and typing in.
//    A voiced sound lying more than 180 ms from every frame at a voice's pitch is taken only with
//    a trace of a pitch itself (voicing 0.43 somewhere in it). Under traffic, typing and breaths,
//    room noise passed the voiced-share test in short bursts 200 to 900 ms from the last vowel
//    (voicing 0.26 to 0.40) and chained a phrase across a pause of 1.7 s. The soft sounds taken
//    that far from a vowel on the other inputs read 0.31 to 0.56; leaving out those under 0.43
//    shortened two tails there (to 108 and 140 ms) and lost no speech, while 0.47 cut a soft
//    ending on three of them: the margin is small.
//    Why 400 ms at a voice's pitch: one recording's phrase (the noisy room and the mains hum, in
//    six draws) starts with two voiced bursts of 20 to 40 ms, 0.25 to 0.38 s before its first
//    vowel, at a voice's pitch (voicing 0.8): its start was clipped by 0.31 s. Any reach from
//    352 to 500 ms takes them in, and no other figure of the five draws of every scene gets
//    worse; 600 ms and more leaves pauses long. Reaching 360 ms for every voiced sound also took
//    them in, but took the fan's blade noise (voicing 0.49) across a pause of 1.08 s.
//    A sibilant is taken wherever it lies from a voice's pitch: it is voiceless, so it has no
//    pitch to show, and the pitch test is there for noise that passed the voiced-share test.
//    Noise seldom lies 70 % above 2 kHz for 48 ms (key clicks are shorter, breaths and traffic
//    lower). A phrase's final "s" (100 to 200 ms long, 10 to 33 dB over the room, 100 to 200 ms
//    after its last vowel's stretch ends) lies further than 180 ms from the vowel's last pitched
//    frame: it was cut, and the pause after it squeezed, on the noisy room, the mains hum, the
//    fan and held out 3 (a first "s" too, once, on the quiet lecture).
//    Why 280 ms for a sibilant that sounds as a fricative (80 % of its frames, unsmoothed, 4 dB
//    over the room, and no rise of more than 9 dB within 8 ms at its start): one phrase of the
//    quiet lecture ends in a syllable dying away under the room, then an "s" more than 200 ms
//    after the last sound heard, and in nine of its fifteen draws that ending was clipped by 99 to
//    127 ms. Taken at 240 ms with no test of its sound, the screencast's mouse clicks (a few frames
//    each, one sound on smoothed levels) left two pauses long; with the 80 % alone, a cup's clink
//    in held out 3 (sustained, but 14 dB over the room within 4 ms) left one. 60 or 70 % of the
//    frames left more; a bar of 8 dB, or of 6 dB from one frame to the next, cut real sibilants.
//    The margin is small: an "s" on the fan rises by exactly 9 dB within 8 ms, and so does
//    another clink of held out 3 (variant 11), which passes.
//    Only after a stretch: a phrase's first "s" runs on into its vowel, and that clink lay 280 ms
//    ahead of a phrase: taken, it left a pause of 0.77 s whole.
//    Why a final "z": a voiced fricative spreads its sound from the voiced band to the hiss band,
//    much of it between 1 and 2 kHz, so it is neither voiced nor a sibilant, and joined only as a
//    loud first sound within 200 ms. In the kitchen's first draw a phrase's last syllable dies
//    away under a dishwasher, then a "z" comes 224 ms after the last sound heard: its ending was
//    clipped by 65 ms and the pause after it squeezed to 0.09 s. Its pitch keeps out the noises
//    of that colour, the fricative's tests a creak.
//    Why a lone click before a stretch: speakers part their lips with a click, here 0.19 s before
//    a phrase's first syllable, 12 dB over the room and mostly above 1 kHz, like a key click. The
//    truth counts it as the phrase's start: it was clipped by 110 to 116 ms in nine draws of the
//    quiet lecture, and in some of the noisy room and the loud talk. Typing stops less than a
//    second before speech: a quiet of 0.5 s before the click left three pauses long; 1 and 1.5 s
//    left none.
// 7. Each stretch is then followed outward, on levels smoothed over 12 ms, to where its sound
//    meets the room: the first frame no more than 3 dB over the floor in both band and hiss
//    band, at most 0.25 s out and never into the next stretch. The cut is made there, so the
//    lead is counted from the edge of the speech, and the tail from where its last word fades
//    (below), not from where it crossed a threshold.
//    At a stretch's end, the edge goes on while the hiss band comes back 4 dB over its floor
//    (on these finer levels) within 32 ms, the gap step 5 bridges, each time out to where that
//    sound meets the room: a soft final "s" flickers about the room's level there, and the cut
//    came in its first dip. The telephone voices of the first held-out input lost 20 to 45 ms
//    of their endings so in eight of its fifteen draws, none now. Following the band too
//    lengthened one tail of the test command's quiet lecture by 60 ms, over soft speech the
//    scoring does not hear, which put its median past the target; it mended nothing more.
//    Then the stretch's end is drawn back over its sound's faint decay, to just after the last
//    frame whose band stands more than 5 dB over the room, or whose hiss band stands 4 dB over
//    its own (the soft "s" above), or whose low band is heard (step 5), and by 120 ms before the
//    heard end at most (a soft syllable trailing the phrase is speech, and a short tail would
//    cut it): a word is heard to end there, not where its sound has sunk into the room. Its last
//    20 to 80 ms (0 to 4 dB over the noise in the scoring's bands) are left to the tail, which
//    covers them unless it is set shorter. Counted from where the sound met the room, tails came
//    out 20 to 56 ms longer than set, with medians of 230 to 266 ms on 13 of the 50 tuning draws
//    (the quiet lecture, the mains hum, the first held-out input, the traffic and the kitchen), 2
//    now, and on 11 and 10 of draws 5 to 9 and 10 to 14, 3 now. With 6 dB, as many of the 50 met
//    every target, but more of what is heard was cut; with the hiss band read at 5 dB too, the
//    telephone voices' "s"; without the low band, a deep voice's ending. Drawn back by 80 ms at
//    most, one pause more was left long. Drawn forward so at a stretch's start, it met every target
//    on as many inputs and squeezed one pause more: the start is left where it meets the room, and
//    reaches back no further than where the stretch before met it (but see step 8: in a room
//    whose own noise reaches over 5 dB, it is drawn forward over that noise).
// 8. A pause is timed between the heard edges (step 5): what a listener hears as the gap. Pauses
//    at least the minimum silence long are cut between the sounding edges (step 7: the end may
//    lie inside the heard one), with the lead and tail the planner adds around them.
//    Where the room's own noise swings (traffic passing, typing), it reaches step 5's 4 dB over its
//    floor by itself now and then, and a stretch goes on over it for a while after its last word:
//    the heard edges are drawn in, for timing, over the frames at each end that stand under the
//    level the room stays under in 90 % of its frames outside the speech, at most 7 dB over its
//    floor. Where that is 4 dB or less, nothing moves (a quiet voice's soft syllable, heard in the
//    voiced band alone, may stand under it). The cut after a stretch still goes at its sounding
//    end; only more pauses are cut, and one of them may hold speech the detector does not hear
//    (below). In the traffic's draws a stretch ran on 40 to 190 ms past its last word over a swell
//    of the traffic, and pauses of 0.53 to 0.69 s were timed at 0.48 to 0.49 s and left whole. With
//    the room's reach (on the tuning draws, 4.9 to 7 dB where typing or traffic is heard between
//    the phrases, 4 to 4.1 dB in the other rooms) 21 pauses of the 50 tuning draws were left long,
//    not 25, and 33 met every target, not 30; on draws 5 to 9 and 10 to 14, 28 and 26 were left
//    long (30 and 28 before), 23 and 26 met every target (22 and 26). The reach of 85 % left more
//    pauses long; 92 %, and a cap of 6 or 8 dB, changed nothing. A fixed bar of 5 or 6 dB
//    everywhere met every target on 32 and 33 of the 50, but cut more of what is heard: the steady
//    rooms' soft edges are speech. The price: a pause just under the minimum, whose next phrase
//    starts too softly for step 4 to hear (loud talk, draw 8), is cut now, and with it 0.17 s of
//    that start.
//    Where the reach is over 5 dB (the level a word is heard to fade at, step 7), a stretch's
//    sounding start is drawn forward too, to the first frame that stands over it in the band, the
//    hiss band or the low band: step 7 followed it back over the room's swells, up to 250 ms, and
//    the lead was counted from there. The first held-out input's lead medians were 82 to 96 ms
//    against 70, past the target on five of its fifteen draws; 69 to 80 ms now, and no lead median
//    of the 150 draws is past it. The shortest leads shrink with them (to 30 ms; on the traffic one
//    start is cut 7 ms into what the scoring hears), and on the tuning draws one pause of the
//    traffic kept 0.147 s instead of 0.151, squeezed: 32 of 50 meet every target, and 24 and 28 of
//    draws 5 to 9 and 10 to 14 (84 of 150, 82 without it). Drawn forward by at most 12 or 20 ms,
//    the same pause was squeezed; drawn forward from a reach of 4 dB on (to 5 dB in the band), the
//    same inputs met every target. The end is not drawn back so: that squeezed six pauses more.

//
// Where it still falls short (bench/detection_corpus.sh, its held-out inputs):
// - A telephone-band "s" (2 to 4 kHz only) at 6 dB over the room is diluted in the hiss band,
//   which takes in the room up to 8 kHz, so it is heard only in bits; step 7 follows them while
//   they come within 32 ms of each other. A level of the hiss band's lower half (its samples
//   averaged 1-2-1) heard it whole, but only at no margin over that level's floor (at 1 dB it did
//   not), and lengthened the input's median tail by 8 ms, past the target: left out.
// - A sibilant more than 280 ms after the last sound heard over the room (the syllable before it
//   dying away under the noise and into the room's reflections), or more than 200 ms after it
//   when it starts as sharply as a clink (a "ts"), does not join the phrase: its ending is
//   clipped. A clink that rises no faster than an "s" does join.
// - A noise in the voiced band that touches a phrase (a chair's creak just before it) is heard
//   as the phrase's start, and the pause is cut only up to it.
// - A room's reflections are sound, and heard: a tail is counted from where they fade to 5 dB
//   over the room, some 20 ms after the dry speech ends in a small room.
// - The swell's floor and the pitch test of step 6 were made on the traffic input, so it is no
//   longer held out; the README has what it gave before, and on inputs made after it.
// - Most numbers above were tried on one draw of each scene. Drawn again with other pauses and
//   other noise (bench/detection_corpus.sh --variants), 18 of 50 inputs miss some target (the
//   400 ms pitched trail, the sibilants taken far from a pitch, the 6.5 dB syllable start, the
//   sibilant followed at the end, the low band, the fricative at 280 ms, the "z", the end drawn
//   back over its decay and the room's reach were made on those 50), and 26 and 22 of draws 5 to
//   9 and 10 to 14. Mostly where a phrase's last syllables fade to 2 to 5 dB over the room in
//   short bits, under the 4 dB of step 5 (the quiet lecture loses up to 0.8 s of such an ending),
//   where a pause a little over the minimum is timed under it (often with the speech itself going
//   on into it under the noise), and where a breath as loud as a syllable comes just before a
//   phrase. The voiced band's own level at a voice's pitch, pitch to start a stretch, and a fixed
//   higher bar for timing pauses each mended some draws and broke as many (README).

#include "engine/analysis/speech_detector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "engine/analysis/half_db.h"
#include "engine/analysis/room_swell.h"

namespace tarnwick {

namespace {

constexpr double kFrameSeconds = 0.004;

constexpr double kFloorPercentile = 0.10;
constexpr double kSpeechPercentile = 0.95;
constexpr double kActiveOverFloorDb = 6.0;
constexpr double kLeastActiveSeconds = 0.25;
constexpr double kStartOverFloorDb = 6.5;
constexpr double kStartUnderSpeechDb = 22.0;
constexpr double kEndOverFloorDb = 4.0;
constexpr int kShortestSyllable = 12;           // frames: 48 ms
constexpr int kBridgedDip = 2;                  // frames: 8 ms
constexpr std::int64_t kBridgedGap = 8;         // frames: 32 ms
constexpr std::int64_t kAttachGap = 50;         // frames: 200 ms
constexpr std::int64_t kShortestBurst = 3;      // frames: 12 ms
constexpr std::int64_t kLongestBurst = 25;      // frames: 100 ms
constexpr std::int64_t kShortestTrail = 6;      // frames: 24 ms
constexpr std::int64_t kTrailGap = 80;          // frames: 320 ms
constexpr std::int64_t kPitchedTrailGap = 100;  // frames: 400 ms
constexpr double kVoicedShare = 0.3;
constexpr double kSibilantShare = 0.7;
// A sibilant after its phrase, further than kAttachGap, up to kFarSibilantGap, is taken only when
// it is sustained (kSustainedShare of its own frames, unsmoothed, over the room) and rises as a
// fricative does: by no more than kOnsetRiseDb over kOnsetRiseFrames, in the kOnsetFrames from
// the frame before its hiss starts. A final "z" is taken as far when it sounds so too.
constexpr std::int64_t kFarSibilantGap = 70;  // frames: 280 ms
constexpr double kSustainedShare = 0.8;
constexpr double kOnsetRiseDb = 9.0;
constexpr std::int64_t kOnsetRiseFrames = 2;  // 8 ms
constexpr std::int64_t kOnsetFrames = 6;
// A short sound just before a phrase, with the room quiet for kQuietBeforeClick before it, is the
// speaker's lips or tongue parting.
constexpr std::int64_t kQuietBeforeClick = 250;  // frames: 1 s
constexpr double kSoundingOverFloorDb = 3.0;
// A stretch's sounding end is drawn back to just after its last frame whose band stands more than
// this over the room (or whose hiss band or low band is still heard), by kLongestFade before its
// heard end at most: the pause's cut, and its tail, start there.
constexpr double kFadedOverFloorDb = 5.0;
constexpr std::int64_t kLongestFade = 30;  // frames: 120 ms
constexpr int kFurthestEdge = 62;          // frames: about 0.25 s
// Pauses are timed between the frames that stand over what the room reaches by itself in this
// share of its frames outside the speech, kEndOverFloorDb at least and kLoudestRoomReachDb at most.
constexpr double kRoomReachShare = 0.9;
constexpr double kLoudestRoomReachDb = 7.0;
// The voicing of frame i + 4 is that of the 32 ms around frame i.
constexpr std::int64_t kVoicingLead = 4;          // frames
constexpr std::uint8_t kPitchedVoicing = 153;     // 0.6 of 1
constexpr std::int64_t kPitchedRun = 3;           // frames: 12 ms
constexpr std::int64_t kPitchReach = 45;          // frames: 180 ms
constexpr std::uint8_t kFaintPitchVoicing = 110;  // 0.43 of 1
// The low band (100 to 200 Hz) is smoothed over 60 ms: a band 100 Hz wide wobbles by several
// decibels over 20 ms of a room's noise.
constexpr int kLowSmoothing = 15;  // frames
constexpr double kLowOverFloorDb = 6.0;
constexpr double kLowUpToSeparationDb = 18.0;
constexpr std::int64_t kLowQuietReach = 62;  // frames: about 0.25 s
constexpr double kLowSteadyShare = 0.015;

// Levels averaged as power over `width` frames centred on each frame.
std::vector<double> smoothed(const std::vector<std::uint8_t>& levels, int width) {
    // The power of each of the 256 levels, worked out once: pow() per frame was a good part of
    // the detector's time.
    static const std::array<double, kHalfDbSteps> power_of = [] {
        std::array<double, kHalfDbSteps> table{};
        for (int step = 0; step < kHalfDbSteps; ++step)
            table[step] = std::pow(10.0, half_db_value(step) / 10.0);
        return table;
    }();
    const std::size_t n = levels.size();
    std::vector<double> power(n);
    for (std::size_t i = 0; i < n; ++i)
        power[i] = power_of[levels[i]];
    std::vector<double> out(n);
    const int half = width / 2;
    double sum = 0.0;
    int count = 0;
    // A running sum over [i - half, i + half], clipped to the sound.
    for (std::size_t i = 0; i < n + half; ++i) {
        if (i < n) {
            sum += power[i];
            ++count;
        }
        if (i >= static_cast<std::size_t>(2 * half + 1)) {
            sum -= power[i - 2 * half - 1];
            --count;
        }
        if (i >= static_cast<std::size_t>(half)) {
            const double mean = std::max(sum / count, 1e-12);
            out[i - half] = 10.0 * std::log10(mean);
        }
    }
    return out;
}

// The value below which `share` of the levels lie, from a histogram in half decibels.
double percentile(const std::array<std::int64_t, kHalfDbSteps>& histogram, std::int64_t total,
                  double share) {
    const auto wanted = static_cast<std::int64_t>(std::ceil(share * static_cast<double>(total)));
    std::int64_t seen = 0;
    for (int step = 0; step < kHalfDbSteps; ++step) {
        seen += histogram[step];
        if (seen >= std::max<std::int64_t>(wanted, 1))
            return half_db_value(step);
    }
    return half_db_value(kHalfDbSteps - 1);
}

SpeechLevels read_levels(const std::vector<double>& level) {
    SpeechLevels levels;
    if (level.empty())
        return levels;
    std::array<std::int64_t, kHalfDbSteps> all{};
    for (double db : level)
        ++all[half_db_step(db)];
    levels.noise_floor_db =
        percentile(all, static_cast<std::int64_t>(level.size()), kFloorPercentile);

    std::array<std::int64_t, kHalfDbSteps> active{};
    std::int64_t active_count = 0;
    for (double db : level) {
        if (db >= levels.noise_floor_db + kActiveOverFloorDb) {
            ++active[half_db_step(db)];
            ++active_count;
        }
    }
    if (active_count * kFrameSeconds < kLeastActiveSeconds) {
        levels.speech_level_db = levels.noise_floor_db;
        return levels;
    }
    levels.speech_level_db = percentile(active, active_count, kSpeechPercentile);
    levels.start_db = std::max(levels.noise_floor_db + kStartOverFloorDb,
                               levels.speech_level_db - kStartUnderSpeechDb);
    levels.end_db = levels.noise_floor_db + kEndOverFloorDb;
    levels.separable = levels.separation_db() >= kLeastSeparationDb;
    return levels;
}

// The room's floor under each frame, per band (dBFS): the whole recording's, raised where the
// room swells (room_swell.h); and the level where a syllable starts.
class Floors {
public:
    Floors(double band_db, double voice_db, double hiss_db, double speech_db, RoomSwell swell)
        : band_db_(band_db),
          voice_db_(voice_db),
          hiss_db_(hiss_db),
          speech_db_(speech_db),
          swell_(std::move(swell)) {}

    double band(std::int64_t i) const { return band_db_ + RoomSwell::db(swell_.band, i); }
    double voice(std::int64_t i) const { return voice_db_ + RoomSwell::db(swell_.voice, i); }
    double hiss(std::int64_t i) const { return hiss_db_ + RoomSwell::db(swell_.hiss, i); }
    double start(std::int64_t i) const {
        return std::max(voice(i) + kStartOverFloorDb, speech_db_ - kStartUnderSpeechDb);
    }

private:
    double band_db_, voice_db_, hiss_db_, speech_db_;
    RoomSwell swell_;
};

// The stretches of [from, to) at or above their frames' start levels that last long enough to be
// a syllable, dips of up to kBridgedDip frames bridged.
std::vector<FrameSpan> syllables(const std::vector<double>& level, const Floors& floors,
                                 std::int64_t from, std::int64_t to) {
    std::vector<FrameSpan> found;
    const std::int64_t n = to;
    std::int64_t i = from;
    while (i < n) {
        if (level[i] < floors.start(i)) {
            ++i;
            continue;
        }
        FrameSpan span{i, i + 1};
        std::int64_t j = i + 1;
        while (j < n) {
            if (level[j] >= floors.start(j)) {
                span.end = ++j;
                continue;
            }
            std::int64_t dip = j;
            while (dip < n && level[dip] < floors.start(dip) && dip - j < kBridgedDip + 1)
                ++dip;
            if (dip < n && dip - j <= kBridgedDip && level[dip] >= floors.start(dip)) {
                j = dip;
                continue;
            }
            break;
        }
        if (span.end - span.begin >= kShortestSyllable)
            found.push_back(span);
        i = span.end;
    }
    return found;
}

using FloorOf = double (Floors::*)(std::int64_t) const;

// The power a stretch of levels adds to their floor, summed over its frames.
double added_power(const FrameSpan& span, const std::vector<double>& level, const Floors& floors,
                   FloorOf floor) {
    double added = 0.0;
    // The floor changes only where the room swells: its power is worked out when it does.
    double floor_db = std::numeric_limits<double>::quiet_NaN();
    double floor_power = 0.0;
    for (std::int64_t i = span.begin; i < span.end; ++i) {
        if (const double db = (floors.*floor)(i); db != floor_db) {
            floor_db = db;
            floor_power = std::pow(10.0, db / 10.0);
        }
        added += std::max(0.0, std::pow(10.0, level[i] / 10.0) - floor_power);
    }
    return added;
}

// Whether a syllable is voiced: of the sound it adds to the room (band level over the band's
// floor), at least kVoicedShare lies in the voiced band. A vowel carries most of its sound below
// 1 kHz; a breath, a hiss or a key click most of theirs above.
bool voiced(const FrameSpan& span, const std::vector<double>& band,
            const std::vector<double>& voice, const Floors& floors) {
    return added_power(span, voice, floors, &Floors::voice) >=
           kVoicedShare * added_power(span, band, floors, &Floors::band);
}

// Whether a sound is a sibilant (an "s", a "sh", the release of a "t"): of the sound it adds to
// the room, at least kSibilantShare lies in the hiss band. A breath spreads its sound from 400 Hz
// up, so half of it or more lies below 2 kHz; a vowel lies lower still.
bool sibilant(const FrameSpan& span, const std::vector<double>& band,
              const std::vector<double>& hiss, const Floors& floors) {
    const double band_added = added_power(span, band, floors, &Floors::band);
    return band_added > 0.0 &&
           added_power(span, hiss, floors, &Floors::hiss) >= kSibilantShare * band_added;
}

// Whether a sibilant (or a "z") sounds as a fricative does: kSustainedShare of its frames,
// unsmoothed (`hiss_levels`), stand kEndOverFloorDb over the hiss band's floor, and at its start
// the hiss band rises by no more than kOnsetRiseDb within 8 ms. A train of clicks passes the
// sibilant test on smoothed levels, but stands over the room in a few frames only; a cup's
// clink (a ringing from 2 kHz up) is sustained but starts at once, where an "s" rises more
// gradually. Over 8 ms rather than one frame: a frame's edge may fall inside the clink's first
// millisecond.
bool fricative(const FrameSpan& span, const std::vector<std::uint8_t>& hiss_levels,
               const Floors& floors) {
    auto raw = [&](std::int64_t i) { return half_db_value(hiss_levels[i]); };
    // The rise is read where the hiss itself starts, its first frame over the room: a sound may
    // begin in the band below it (a cup's knock before its clink).
    std::int64_t over = 0;
    std::int64_t start = -1;
    for (std::int64_t i = span.begin; i < span.end; ++i) {
        if (raw(i) - floors.hiss(i) >= kEndOverFloorDb) {
            if (start < 0)
                start = i;
            ++over;
        }
    }
    if (over == 0 ||
        static_cast<double>(over) < kSustainedShare * static_cast<double>(span.end - span.begin))
        return false;
    const auto n = static_cast<std::int64_t>(hiss_levels.size());
    const std::int64_t to = std::min(n, start - 1 + kOnsetFrames);
    for (std::int64_t i = std::max<std::int64_t>(1, start - 1); i < to; ++i) {
        if (raw(i) - raw(std::max<std::int64_t>(0, i - kOnsetRiseFrames)) > kOnsetRiseDb)
            return false;
    }
    return true;
}

// The frame where the stretch starting at `from` and growing by `step` (+1 or -1) stops staying
// at or above `floor_db`, dips of up to kBridgedGap frames bridged; never past `limit`.
std::int64_t grow(const std::vector<double>& level, std::int64_t from, int step, double floor_db,
                  std::int64_t limit) {
    std::int64_t edge = from;  // the last frame of the stretch so far
    std::int64_t i = from + step;
    std::int64_t dip = 0;
    while (i != limit) {
        if (level[i] >= floor_db) {
            edge = i;
            dip = 0;
        } else if (++dip > kBridgedGap) {
            break;
        }
        i += step;
    }
    return edge;
}

// The next sound outside a stretch: the first run at or above `floor_db` of at least
// kShortestBurst frames (shorter ones are the room's own flicker) that begins within `reach`
// frames of `edge`, going by `step` (+1 or -1), never past `limit`; nothing when there is none.
std::optional<FrameSpan> next_sound(const std::vector<double>& level, std::int64_t edge, int step,
                                    double floor_db, std::int64_t limit, std::int64_t reach) {
    std::int64_t i = edge + step;
    for (std::int64_t gap = 0; i != limit && gap < reach; ++gap) {
        if (level[i] >= floor_db) {
            std::int64_t j = i;
            while (j + step != limit && level[j + step] >= floor_db)
                j += step;
            if ((j - i) * step + 1 >= kShortestBurst)
                return FrameSpan{std::min(i, j), std::max(i, j) + 1};
            gap += (j - i) * step;
            i = j;
        }
        i += step;
    }
    return std::nullopt;
}

// The voicing of the 32 ms around frame i (the meter's value for the frame that ends them).
std::uint8_t voicing_around(const std::vector<std::uint8_t>& voicing, std::int64_t i) {
    const auto last = static_cast<std::int64_t>(voicing.size()) - 1;
    return voicing[static_cast<std::size_t>(std::min(last, i + kVoicingLead))];
}

// The frames at a voice's pitch: runs of kPitchedRun frames or more whose voicing reaches
// kPitchedVoicing. None when no voicing was measured.
std::vector<char> pitched_frames(const std::vector<std::uint8_t>& voicing, std::int64_t n) {
    std::vector<char> pitched(static_cast<std::size_t>(n), 0);
    if (voicing.empty())
        return pitched;
    auto at_pitch = [&](std::int64_t i) { return voicing_around(voicing, i) >= kPitchedVoicing; };
    std::int64_t i = 0;
    while (i < n) {
        if (!at_pitch(i)) {
            ++i;
            continue;
        }
        std::int64_t j = i;
        while (j < n && at_pitch(j))
            ++j;
        if (j - i >= kPitchedRun)
            std::fill(pitched.begin() + i, pitched.begin() + j, 1);
        i = j;
    }
    return pitched;
}

// How far each frame's low band stands over its floor, as a level over the band's floor
// (kLowOverFloorDb counting as kEndOverFloorDb), where the voice stands less than
// kLowUpToSeparationDb over the room and the low band is steady: at most kLowSteadyShare of the
// frames with no sound over the room within kLowQuietReach of them (`over` under
// kEndOverFloorDb) reach kLowOverFloorDb there. Empty where it is not to be read: hum, rumble, a
// fridge or traffic fill the low band and come and go in it.
std::vector<double> low_band_over(const std::vector<std::uint8_t>& low_levels,
                                  const std::vector<double>& over, double separation_db) {
    const auto n = static_cast<std::int64_t>(over.size());
    if (static_cast<std::int64_t>(low_levels.size()) != n || separation_db >= kLowUpToSeparationDb)
        return {};
    std::vector<double> low = smoothed(low_levels, kLowSmoothing);
    const SpeechLevels low_read = read_levels(low);
    if (!low_read.separable)
        return {};
    // sounding[i]: the frames before i with a sound over the room.
    std::vector<std::int64_t> sounding(static_cast<std::size_t>(n) + 1, 0);
    for (std::int64_t i = 0; i < n; ++i)
        sounding[i + 1] = sounding[i] + (over[i] >= kEndOverFloorDb ? 1 : 0);
    std::int64_t quiet = 0;
    std::int64_t loud = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t from = std::max<std::int64_t>(0, i - kLowQuietReach);
        const std::int64_t to = std::min(n, i + kLowQuietReach + 1);
        if (sounding[to] - sounding[from] > 0)
            continue;
        ++quiet;
        loud += low[i] - low_read.noise_floor_db >= kLowOverFloorDb ? 1 : 0;
    }
    if (quiet == 0 || static_cast<double>(loud) > kLowSteadyShare * static_cast<double>(quiet))
        return {};
    std::vector<double> out = std::move(low);
    for (double& db : out)
        db -= low_read.noise_floor_db + (kLowOverFloorDb - kEndOverFloorDb);
    return out;
}

// Whether any of the frames [from, to) is marked (at a voice's pitch, say).
bool any_marked(const std::vector<char>& marks, std::int64_t from, std::int64_t to) {
    return std::find(marks.begin() + from, marks.begin() + to, 1) != marks.begin() + to;
}

// How far over its floor the room reaches by itself: the level kRoomReachShare of the frames
// outside every stretch's sounding edges stay under (0 when there are none).
double room_reach(const std::vector<double>& over, const std::vector<SpeechStretch>& speech) {
    std::vector<double> room;
    room.reserve(over.size());
    std::int64_t from = 0;
    auto take_up_to = [&](std::int64_t to) {
        if (to > from)
            room.insert(room.end(), over.begin() + from, over.begin() + to);
        from = std::max(from, to);
    };
    for (const SpeechStretch& stretch : speech) {
        take_up_to(stretch.sounding.begin);
        from = std::max(from, stretch.sounding.end);
    }
    take_up_to(static_cast<std::int64_t>(over.size()));
    if (room.empty())
        return 0.0;
    const auto at =
        room.begin() +
        static_cast<std::ptrdiff_t>(
            std::min(room.size() - 1,
                     static_cast<std::size_t>(kRoomReachShare * static_cast<double>(room.size()))));
    std::nth_element(room.begin(), at, room.end());
    return *at;
}

// Whether a sound has a trace of a voice's pitch: kFaintPitchVoicing in one frame at least.
bool faintly_pitched(const std::vector<std::uint8_t>& voicing, const FrameSpan& sound) {
    for (std::int64_t i = sound.begin; i < sound.end; ++i) {
        if (voicing_around(voicing, i) >= kFaintPitchVoicing)
            return true;
    }
    return false;
}

}  // namespace

SpeechDetection detect_speech(const std::vector<std::uint8_t>& band_levels,
                              const std::vector<std::uint8_t>& voice_levels,
                              const std::vector<std::uint8_t>& hiss_levels,
                              const std::vector<std::uint8_t>& voicing_levels,
                              const std::vector<std::uint8_t>& low_levels) {
    // Voicing of another length than the levels is no voicing: levels alone decide.
    static const std::vector<std::uint8_t> no_voicing;
    const std::vector<std::uint8_t>& voicing =
        voicing_levels.size() == band_levels.size() ? voicing_levels : no_voicing;
    SpeechDetection detection;
    detection.frame_count = static_cast<std::int64_t>(band_levels.size());
    const std::vector<double> level = smoothed(band_levels, 5);
    const std::vector<double> voice = smoothed(voice_levels, 5);
    detection.levels = read_levels(level);
    const SpeechLevels voiced_levels = read_levels(voice);
    detection.levels.start_db = voiced_levels.start_db;
    detection.levels.separable = detection.levels.separable && voiced_levels.separable &&
                                 voice.size() == level.size() &&
                                 hiss_levels.size() == band_levels.size();
    if (!detection.levels.separable)
        return detection;
    const SpeechLevels& levels = detection.levels;
    const std::int64_t n = detection.frame_count;

    // How far each frame stands over the room: in the band, or in its hiss band, where the soft
    // ends of words are heard over a room whose noise lies lower.
    const std::vector<double> hiss = smoothed(hiss_levels, 5);
    const std::vector<double> fine_band = smoothed(band_levels, 3);
    const std::vector<double> fine_hiss = smoothed(hiss_levels, 3);
    const double hiss_floor = read_levels(hiss).noise_floor_db;
    const std::vector<char> pitched = pitched_frames(voicing, n);
    const Floors floors(levels.noise_floor_db, voiced_levels.noise_floor_db, hiss_floor,
                        voiced_levels.speech_level_db,
                        voicing.empty()
                            ? RoomSwell{}
                            : room_swell(level, voice, hiss, pitched, levels.noise_floor_db,
                                         voiced_levels.noise_floor_db, hiss_floor));
    std::vector<double> over(n);
    std::vector<double> fine(n);
    for (std::int64_t i = 0; i < n; ++i) {
        over[i] = std::max(level[i] - floors.band(i), hiss[i] - floors.hiss(i));
        fine[i] = std::max(fine_band[i] - floors.band(i), fine_hiss[i] - floors.hiss(i));
    }
    // A quiet recording's low band, where it is steady, is heard as the band is (steps 5 and 6);
    // not in the finer levels of step 7, which follow the sound out to the room.
    const std::vector<double> low = low_band_over(low_levels, over, levels.separation_db());
    // Where it is read: the frames heard over the room above it too.
    std::vector<char> heard_above_low(low.size());
    for (std::size_t i = 0; i < low.size(); ++i) {
        heard_above_low[i] = over[i] >= kEndOverFloorDb ? 1 : 0;
        over[i] = std::max(over[i], low[i]);
    }
    // A sound heard only in the low band joins a phrase (step 6) only with a trace of a voice's
    // pitch in it: a thump, a footstep or a knock on the desk lie there as well as a deep voice's
    // soft syllables.
    auto heard_as_a_voice = [&](const FrameSpan& sound) {
        return heard_above_low.empty() || voicing.empty() ||
               any_marked(heard_above_low, sound.begin, sound.end) ||
               faintly_pitched(voicing, sound);
    };
    // A sound taken in far from any frame at a voice's pitch must itself have a trace of one, in
    // one frame at least. Noise reaches it in single frames now and then, more often the longer
    // it lasts (a rumble-like noise in 8 % of its frames); asking for 12 ms of it cut the soft
    // endings of the noisy room, the mains hum and the fan, whose traces are single frames too.
    auto near_a_voice = [&](const FrameSpan& sound) {
        if (voicing.empty())
            return true;
        const std::int64_t from = std::max<std::int64_t>(0, sound.begin - kPitchReach);
        const std::int64_t to = std::min(n, sound.end + kPitchReach);
        return any_marked(pitched, from, to) || faintly_pitched(voicing, sound);
    };

    // Each syllable grows while the voice is heard; syllables that meet become one stretch.
    const double loud = std::max(kStartOverFloorDb, levels.separation_db() - kStartUnderSpeechDb);
    std::vector<FrameSpan> heard;
    for (FrameSpan span : syllables(voice, floors, 0, n)) {
        if (!voiced(span, level, voice, floors))
            continue;
        span.begin = grow(over, span.begin, -1, kEndOverFloorDb, -1);
        span.end = grow(over, span.end - 1, +1, kEndOverFloorDb, n) + 1;
        // One sound on each side belongs to the stretch when it is a short voiced one (a soft
        // syllable, a weak word after a breath's pause) or a sustained loud one (a hissed "s"
        // after a closure); a click, a tap or a train of them (typing) does not.
        // Too weak to start a stretch of its own: no syllable in it (step 4). A word that could
        // start one stays a stretch of its own, so a short pause before it can still be cut when
        // the minimum silence asks for it.
        auto weak = [&](const FrameSpan& sound) {
            return syllables(voice, floors, sound.begin, sound.end).empty();
        };
        auto belongs = [&](const FrameSpan& sound) {
            const std::int64_t length = sound.end - sound.begin;
            if (length >= kShortestBurst && (length <= kLongestBurst || weak(sound)) &&
                voiced(sound, level, voice, floors))
                return true;
            const double loudest =
                *std::max_element(over.begin() + sound.begin, over.begin() + sound.end);
            return length >= kShortestSyllable && loudest >= loud;
        };
        // A soft voiced syllable a little further on (a weak word trailing off): no flicker of
        // the room, and no breath or hiss, which carry little in the voiced band.
        auto trails = [&](const FrameSpan& sound) {
            return sound.end - sound.begin >= kShortestTrail && weak(sound) &&
                   voiced(sound, level, voice, floors);
        };
        // A sibilant that lasts (a hissed "s" after a closure, softer than a syllable's start);
        // a key click is over sooner.
        auto hissed = [&](const FrameSpan& sound) {
            return sound.end - sound.begin >= kShortestSyllable &&
                   sibilant(sound, level, hiss, floors);
        };
        // A click of the lips or the tongue as the speaker opens the mouth, up to 200 ms before
        // the first syllable: a short sound with nothing over the room for a second before it.
        // Typing has other clicks before it; a lone key or mouse click taken so is harmless (a
        // longer lead).
        auto lone_click = [&](const FrameSpan& sound) {
            if (sound.end - sound.begin > kLongestBurst)
                return false;
            const std::int64_t from = std::max<std::int64_t>(0, sound.begin - kQuietBeforeClick);
            return std::all_of(over.begin() + from, over.begin() + sound.begin,
                               [](double db) { return db < kEndOverFloorDb; });
        };
        // A sound with a frame at a voice's pitch in it: a voice's, wherever it lies.
        auto at_pitch = [&](const FrameSpan& sound) {
            return any_marked(pitched, sound.begin, sound.end);
        };
        // A voiced fricative (a final "z"), once it sounds as a fricative: at a voice's pitch, but
        // too little of its sound under 1 kHz to be voiced (and often too little above 2 kHz to be
        // a sibilant). A voiced sound that rises as gently is the next word, which stays a
        // stretch of its own.
        auto buzzed = [&](const FrameSpan& sound) {
            return sound.end - sound.begin >= kShortestSyllable && at_pitch(sound) &&
                   !voiced(sound, level, voice, floors);
        };
        // The first sound that belongs within reach, past any that do not; then, from the
        // furthest one taken, the soft voiced syllables that trail within reach of it, further
        // for those at a voice's pitch.
        auto reach_out = [&](std::int64_t edge, int step, std::int64_t limit) {
            std::int64_t from = edge;
            std::int64_t reached = edge;
            while (auto sound = next_sound(over, from, step, kEndOverFloorDb, limit,
                                           kPitchedTrailGap - (from - reached) * step)) {
                from = step > 0 ? sound->end - 1 : sound->begin;
                const std::int64_t gap =
                    step > 0 ? sound->begin - reached : reached - (sound->end - 1);
                if (!heard_as_a_voice(*sound))
                    continue;
                // A sibilant has no pitch to show: it is taken near a voice or not; a little
                // further after a phrase when it sounds as one (a final "s" after a syllable dying
                // away), and so is a final "z", as the first sound after it. A phrase's first "s"
                // runs on into its vowel.
                const bool far_after = step > 0 && gap <= kFarSibilantGap;
                if ((gap <= kAttachGap && hissed(*sound)) ||
                    (far_after && (hissed(*sound) || (reached == edge && buzzed(*sound))) &&
                     fricative(*sound, hiss_levels, floors)) ||
                    (step < 0 && reached == edge && gap <= kAttachGap && lone_click(*sound)) ||
                    (near_a_voice(*sound) &&
                     ((trails(*sound) && (gap <= kTrailGap || at_pitch(*sound))) ||
                      (reached == edge && gap <= kAttachGap && belongs(*sound)))))
                    reached = from;
            }
            return reached;
        };
        span.begin = reach_out(span.begin, -1, -1);
        span.end = reach_out(span.end - 1, +1, n) + 1;
        if (!heard.empty() && span.begin <= heard.back().end) {
            heard.back().end = std::max(heard.back().end, span.end);
        } else {
            heard.push_back(span);
        }
    }

    // Whether frame i's band stands no more than `band_db` over the room, and its hiss band and
    // low band no more than `other_db`: the sound has faded, or is no louder than the room gets.
    auto no_louder_than = [&](std::int64_t i, double band_db, double other_db) {
        return fine_band[i] - floors.band(i) <= band_db &&
               fine_hiss[i] - floors.hiss(i) <= other_db && (low.empty() || low[i] < other_db);
    };
    // Out to where the sound meets the room. A start reaches back no further than where the
    // stretch before met the room, not where its last word faded.
    std::int64_t met_room = 0;
    for (std::size_t k = 0; k < heard.size(); ++k) {
        SpeechStretch stretch{heard[k], heard[k]};
        const std::int64_t lowest =
            std::max<std::int64_t>({0, heard[k].begin - kFurthestEdge, met_room});
        while (stretch.sounding.begin > lowest &&
               fine[stretch.sounding.begin - 1] > kSoundingOverFloorDb)
            --stretch.sounding.begin;
        const std::int64_t highest = std::min<std::int64_t>(
            {n, heard[k].end + kFurthestEdge, k + 1 < heard.size() ? heard[k + 1].begin : n});
        // Out to the first frame no more than kSoundingOverFloorDb over the room; then on while
        // the hiss band comes back within kBridgedGap (a soft sibilant flickering about the
        // room's level), each time out to where that sound meets the room.
        for (std::int64_t i = stretch.sounding.end, dip = 0; i < highest; ++i) {
            if (fine_hiss[i] - floors.hiss(i) > kEndOverFloorDb ||
                (dip == 0 && fine[i] > kSoundingOverFloorDb)) {
                stretch.sounding.end = i + 1;
                dip = 0;
            } else if (++dip > kBridgedGap) {
                break;
            }
        }
        met_room = stretch.sounding.end;
        // Then back over the end's faint decay: a word is heard to end before its sound has
        // sunk into the room, and the tail is counted from there. Never further than a decay
        // lasts: a soft syllable that trails the phrase is heard as speech, and a short tail
        // would cut it.
        const std::int64_t earliest =
            std::max(stretch.heard.begin + 1, stretch.heard.end - kLongestFade);
        while (stretch.sounding.end > earliest &&
               no_louder_than(stretch.sounding.end - 1, kFadedOverFloorDb, kEndOverFloorDb))
            --stretch.sounding.end;
        detection.speech.push_back(stretch);
    }
    // Pauses are timed between the frames that stand over what the room reaches by itself: in a
    // room whose noise swings, a stretch is heard going on over it after its last word. Where it
    // reaches over the level a word is heard to fade at (step 7), a stretch sounds from the first
    // frame over it too, not from where the room's swell before it rose over the floor.
    const double timed_over =
        std::clamp(room_reach(over, detection.speech), kEndOverFloorDb, kLoudestRoomReachDb);
    // In a steady room nothing moves: there a stretch's edges are heard over the room already,
    // or in the voiced band alone (a quiet voice's soft syllable), which `over` does not read.
    if (timed_over > kEndOverFloorDb) {
        for (SpeechStretch& stretch : detection.speech) {
            FrameSpan heard = stretch.heard;
            // Heard from before its sounding end still: the cut after a stretch covers where it is
            // first heard.
            while (heard.begin < heard.end && heard.begin + 1 < stretch.sounding.end &&
                   over[heard.begin] < timed_over)
                ++heard.begin;
            while (heard.end > heard.begin && over[heard.end - 1] < timed_over)
                --heard.end;
            // A stretch heard nowhere over that (soft syllables only) keeps its edges.
            if (heard.begin < heard.end)
                stretch.heard = heard;
            while (timed_over > kFadedOverFloorDb && stretch.sounding.begin < stretch.heard.begin &&
                   no_louder_than(stretch.sounding.begin, timed_over, timed_over))
                ++stretch.sounding.begin;
        }
    }
    if (detection.speech.empty())
        detection.levels.separable = false;
    return detection;
}

std::vector<FrameSpan> pauses_of(const SpeechDetection& detection, std::int64_t min_frames) {
    std::vector<FrameSpan> pauses;
    if (!detection.levels.separable)
        return pauses;
    std::int64_t heard_end = 0;
    std::int64_t sounding_end = 0;
    for (const SpeechStretch& stretch : detection.speech) {
        if (stretch.heard.begin - heard_end >= min_frames && stretch.sounding.begin > sounding_end)
            pauses.push_back({sounding_end, stretch.sounding.begin});
        heard_end = stretch.heard.end;
        sounding_end = stretch.sounding.end;
    }
    if (detection.frame_count - heard_end >= min_frames && detection.frame_count > sounding_end)
        pauses.push_back({sounding_end, detection.frame_count});
    return pauses;
}

}  // namespace tarnwick
