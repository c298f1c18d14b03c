#!/usr/bin/python3
"""Scores the cut plans of tarnwick-cli on realistic recordings whose speech is known.

Builds each input from real recorded speech that Debian packages ship (pocketsphinx-testdata,
codec2-examples, asterisk-core-sounds-en-wav, alsa-utils) and synthetic speech (espeak-ng, flite,
festival), under noise made here with a fixed seed (room tone, 50/60 Hz hum, rumble, a fan,
traffic, an air conditioner, a fridge, a dishwasher, typing, mouse clicks, clinks, a door, a
clock, a chair's creaks, breaths; on one input a small room's reflections on the voice), on a
real photo (ImageMagick's built-in rose) as the picture. The truth comes from the clean (dry)
speech track before the noise and the reflections are added:

- speech: 5 ms frames of the clean track (A-weighted) within 45 dB of its loud frames;
- audible: speech at least 6 dB over the noise in one of five bands from 100 Hz to 8 kHz (as
  hearing masks within bands; speech smoothed over 20 ms, noise over 50 ms);
- words: speech separated by 60 ms or more; phrases: by 250 ms or more; pauses: the gaps between
  phrases, from the last audible frame of one to the first of the next.

Every plan (the automatic default and fixed thresholds) is asked of `tarnwick-cli --dry-run
--json` (the plan before it is snapped to frames) and scored: speech removed, phrase edges
clipped, phrases and words gone, long pauses left long or squeezed, and the lead and tail as
they come out, measured from the audible edges of the speech.

    detection_corpus.py --cli PATH [--short] [--check] [--work DIR] [--plans auto,-30,-35,-40]
                        [--variants 0-4]
    detection_corpus.py --build-only [--short] [--work DIR] [--only NAME,...]

--short builds four inputs of 20 s; --check exits 1 when the automatic plan misses a target;
--build-only builds the inputs and tells their truth (phrases, words, long pauses), asking
tarnwick-cli nothing. --variants draws each scene again with other seeds (variant 0 is the
corpus itself): the same voices and noises at the same levels, in another order, with other
pauses and other noise. With more than one, it ends with how many inputs of each scene meet
every target under each plan, and lists the automatic level's misses. A pause left long is
marked there when the clean speech itself has under 0.5 s of silence in it (the speech goes on
into it under the noise); --detail prints each pause's longest silence.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

import numpy as np

RATE = 16000
FRAME = 80  # 5 ms
LEAD, TAIL = 0.07, 0.21

SPEECH_SOURCES = [
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav",
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav",
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0890.wav",
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0920.wav",
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0930.wav",
    "/usr/share/pocketsphinx/test/data/goforward.raw",
    "/usr/share/pocketsphinx/test/data/numbers.raw",
    "/usr/share/pocketsphinx/test/data/something.raw",
    "/usr/share/pocketsphinx/test/data/cards/005.wav",
    "/usr/share/codec2/raw/speech_orig_16k.wav",
    "/usr/share/codec2/wav/all.wav",
    "/usr/share/codec2/wav/hts1a.wav",
]

# Other speakers, for an input the detector was never tuned on: telephone-band (8 kHz) recordings
# of a woman and two men, and a British woman's synthetic voice.
HELD_OUT_SOURCES = [
    "/usr/share/codec2/wav/forig.wav",
    "/usr/share/codec2/wav/morig.wav",
    "/usr/share/codec2/wav/big_dog.wav",
    "/usr/share/codec2/wav/cross.wav",
]
HELD_OUT_VOICE = "en-gb+f3"
HELD_OUT_TEXT = [
    "Good morning, and welcome to the second part of the course.",
    "Last week we looked at how the data arrives.",
    "Today, we follow it through the whole system.",
    "Please ask questions as we go.",
    "First, a short look at the diagram on the screen.",
    "Then we will try it out together.",
]

# The traffic input: a man on an 8 kHz amateur-radio recording (codec2-examples) and flite's three
# voices made from recordings of a Scottish and an American man and an American woman (their units
# are cut from real speech, unlike espeak-ng's formants), under noise of a kind no other input has:
# traffic from a street, swelling and fading as cars pass, over a fan and 60 Hz hum. It was built
# as the second held-out input and scored so; the detector's floor for a swelling room and its
# pitch test were then made on it, so it is a tuned input now.
TRAFFIC_SOURCES = ["/usr/share/codec2/wav/vk5qi.wav"]
FLITE_VOICES = ["awb", "rms", "slt"]
FLITE_TEXT = [
    "Before we start, let me check that everyone can hear me at the back.",
    "Right. The first item is the budget for next year.",
    "We spent less than we planned on travel, and more on equipment.",
    "Does anyone have a question about that?",
    "Then let us move on to the schedule.",
    "The new building opens in March, if the weather holds.",
    "Until then, we share the rooms on the second floor.",
    "Thank you all for coming this morning.",
]

# A third held-out input, built after the second and never tuned on (its figures were first read on
# the detector as made on the traffic input): a man on another 8 kHz
# recording from codec2-examples (the package's other voices are in all.wav already, which the
# tuned inputs use; mmt1 carries its own room 25 dB under the voice, which the truth would count
# as speech; the rest are modem signals and tones), and festival's diphone voices, cut from
# recordings of an American man and an Italian woman, in a meeting, under an office's noise that
# no other input has: an air conditioner whose compressor switches on and off, mouse clicks, a
# cup's clinks and a door down the corridor.
THIRD_HELD_OUT_SOURCES = ["/usr/share/codec2/raw/g3plx.raw"]
FESTIVAL_TEXT = [
    ("kal_diphone", "Okay, I think everyone is here, so let us get started."),
    ("kal_diphone", "The first thing on the list is the release date."),
    ("kal_diphone", "We moved it back by two weeks, because of the tests."),
    ("kal_diphone", "Maria, could you share your screen for a moment?"),
    ("kal_diphone", "Here you can see the numbers from last month."),
    ("kal_diphone", "Most of the errors came from one old server."),
    ("kal_diphone", "We will replace it on Friday night."),
    ("kal_diphone", "Any other questions before we finish?"),
    ("lp_diphone", "Buongiorno a tutti, e benvenuti alla riunione."),
    ("lp_diphone", "Oggi parliamo del nuovo progetto."),
    ("lp_diphone", "Il primo passo è raccogliere i dati."),
    ("lp_diphone", "Poi li controlliamo insieme, una volta alla settimana."),
    ("lp_diphone", "Se avete domande, scrivetemi pure."),
    ("lp_diphone", "Grazie a tutti, e a presto."),
]

# A fourth held-out input, built after the third and never tuned on: real recorded speech only, of
# two speakers from packages that no other input reads. Allison Smith, an American woman, speaks
# the prompts of the Asterisk telephone exchange (asterisk-core-sounds-en-wav, recorded in a studio,
# 8 kHz): the sentences of 1.5 to 5 s among them, whose background is 50 dB or more under the
# voice (the longer prompts run on without a pause for half a minute; some are tones or beeps).
# Another speaker, recorded at 48 kHz, names the channels for alsa-utils' speaker-test ("Front
# Left" and so on; its Noise.wav is noise). They talk in a kitchen at home, under noise of a kind no
# other input has: a fridge's compressor humming at 100 Hz and cycling on and off, a dishwasher in
# the next room, a ticking clock, a chair's creaks, and a small room's reflections on the voice.
ASTERISK_PROMPTS = "/usr/share/asterisk/sounds/en_US_f_Allison/%s.wav"
FOURTH_HELD_OUT_SOURCES = [ASTERISK_PROMPTS % name for name in [
    "at-tone-time-exactly", "call-fwd-no-ans", "conf-invalid", "conf-userswilljoin",
    "conf-waitforleader", "demo-echodone", "demo-nomatch", "demo-thanks", "dir-first",
    "invalid", "priv-introsaved", "something-terribly-wrong", "sorry-youre-having-problems",
    "tt-monkeysintro", "tt-weasels", "vm-helpexit", "vm-incorrect-mailbox", "vm-passchanged",
    "vm-rec-name", "vm-tempgreeting", "vm-tmpexists", "vm-tocallback",
]] + ["/usr/share/sounds/alsa/%s.wav" % name for name in [
    "Front_Center", "Front_Left", "Front_Right", "Rear_Center", "Rear_Left", "Rear_Right",
    "Side_Left", "Side_Right",
]]

ESPEAK_TEXT = [
    "Open the settings panel and choose the network tab.",
    "Now type the address of the server.",
    "We press enter, and wait for the connection.",
    "If nothing happens, check the cable first.",
    "The log shows every step in order.",
    "Save the file, then close the window.",
    "Next, we build the project from the command line.",
    "That takes a minute on this machine.",
]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


PCM = ["-e", "signed", "-b", "16", "-c", "1"]


def load_sound(path):
    """Mono float samples at 16 kHz. A .raw file is headerless 16-bit mono: at 16 kHz from
    pocketsphinx-testdata, at 8 kHz from codec2-examples (as its .wav copies of them say)."""
    source = [path]
    if path.endswith(".raw"):
        if "/codec2/" not in path:
            return np.fromfile(path, dtype="<i2").astype(np.float64) / 32768
        source = ["-t", "raw", "-r", "8000"] + PCM + [path]
    # -R: sox dithers what it resamples with random noise, seeded anew on every run unless told
    # to repeat itself; the corpus must be the same bit for bit from run to run.
    raw = run(["sox", "-R"] + source + ["-t", "raw", "-r", str(RATE)] + PCM + ["-"]).stdout
    return np.frombuffer(raw, dtype="<i2").astype(np.float64) / 32768


def frame_db(x, frame=FRAME):
    n = len(x) // frame
    f = x[:n * frame].reshape(n, frame)
    return 10 * np.log10((f ** 2).mean(1) + 1e-13)


def smooth_db(levels, width):
    p = 10 ** (levels / 10)
    k = np.ones(width) / width
    return 10 * np.log10(np.convolve(p, k, mode="same") + 1e-13)


def expand(x):
    """Quietens a recording's own background by up to 30 dB (a downward expander keyed 8 dB
    over its floor), so that the speech lies on a known silence before our noise is added."""
    levels = smooth_db(frame_db(x), 4)
    floor = np.percentile(levels, 10)
    gain_db = np.clip((levels - (floor + 8)) * 2, -30, 0)
    gain_db = np.convolve(gain_db, np.ones(3) / 3, mode="same")
    gain = np.repeat(10 ** (gain_db / 20), FRAME)
    gain = np.concatenate([gain, np.full(len(x) - len(gain), gain[-1] if len(gain) else 1.0)])
    return x * gain


def runs(mask):
    """[begin, end) index pairs of the True runs."""
    m = np.concatenate([[False], mask, [False]]).astype(int)
    d = np.diff(m)
    return list(zip(np.flatnonzero(d == 1), np.flatnonzero(d == -1)))


def utterances(x):
    """Cuts a recording at its pauses of 0.35 s or more; each piece trimmed to its speech."""
    x = expand(x)
    levels = smooth_db(frame_db(x), 4)
    loud = np.percentile(levels, 99)
    speech = levels > loud - 40
    pieces = []
    for b, e in runs(speech):
        if pieces and (b - pieces[-1][1]) * FRAME < 0.35 * RATE:
            pieces[-1][1] = e
        else:
            pieces.append([b, e])
    out = []
    for b, e in pieces:
        if (e - b) * FRAME >= 0.3 * RATE:
            out.append(x[max(0, b - 4) * FRAME:(e + 4) * FRAME])
    return out


def recorded_utterances(paths):
    return [u for path in paths for u in utterances(load_sound(path))]


def spoken_utterances(work, name, speak):
    """Utterances of a speech synthesizer: `speak(out_path)` writes its wav for the `name`d text,
    kept in `work` at 16 kHz so that a second run reuses it."""
    wav = os.path.join(work, name + ".wav")
    if not os.path.exists(wav):
        speak(wav + ".spoken.wav")
        run(["sox", "-R", wav + ".spoken.wav", "-r", str(RATE), "-c", "1", wav])
        os.remove(wav + ".spoken.wav")
    return utterances(load_sound(wav))


def espeak_utterances(work, texts=ESPEAK_TEXT, voice="en-us", speed=155):
    return [u for i, text in enumerate(texts) for u in spoken_utterances(
        work, "espeak_%s_%d" % (voice.replace("+", "_"), i),
        lambda out, text=text: run(["espeak-ng", "-v", voice, "-s", str(speed), "-w", out, text]))]


def flite_utterances(work, texts=FLITE_TEXT, voices=FLITE_VOICES):
    return [u for i, text in enumerate(texts) for u in spoken_utterances(
        work, "flite_%s_%d" % (voices[i % len(voices)], i),
        lambda out, text=text, voice=voices[i % len(voices)]: run(
            ["flite", "-voice", voice, "-t", text, "-o", out]))]


# Festival's diphone voices rebuild the speech from LPC residuals into 16-bit samples, and their
# loud vowels overflow: the Italian voice's wrap around (full-scale clicks), the American's clip.
# Each diphone's residual is scaled before they are joined, by as much as keeps the loudest of
# these texts under full scale in that voice.
FESTIVAL_GAIN = {"kal_diphone": 0.9, "lp_diphone": 0.5}
FESTIVAL_SCALED = ("(set! us_unit_concat_full us_unit_concat) (define (us_unit_concat utt) "
                   "(mapcar (lambda (u) (wave.rescale (item.feat u 'sig) %g)) "
                   "(utt.relation.items utt 'Unit)) (us_unit_concat_full utt))")


def festival_utterances(work, texts=FESTIVAL_TEXT):
    # text2wave reads Latin-1: the Italian lexicon spells "è" so.
    return [u for i, (voice, text) in enumerate(texts) for u in spoken_utterances(
        work, "festival_%s_%d" % (voice, i),
        lambda out, text=text, voice=voice: run(
            ["text2wave", "-eval", "(begin (voice_%s) %s)" % (
                voice, FESTIVAL_SCALED % FESTIVAL_GAIN[voice]), "-o", out],
            input=text.encode("latin-1")))]


# --- Noise, all from one seeded generator per input. ---

def shaped_noise(rng, n, low=None, high=None, tilt=0.0):
    """White noise band-limited to [low, high] Hz, its spectrum tilted by `tilt` dB per octave."""
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.fft.rfftfreq(n, 1 / RATE)
    gain = np.ones_like(f)
    if tilt:
        gain *= (np.maximum(f, 20) / 1000) ** (tilt / 6.02)
    if low:
        gain *= 1 / np.sqrt(1 + (low / np.maximum(f, 1)) ** 8)
    if high:
        gain *= 1 / np.sqrt(1 + (f / high) ** 8)
    return np.fft.irfft(spectrum * gain, n)


def at_rms(x, dbfs):
    rms = np.sqrt((x ** 2).mean()) + 1e-12
    return x * (10 ** (dbfs / 20) / rms)


def room_tone(rng, n, dbfs):
    return at_rms(shaped_noise(rng, n, low=40, high=7000, tilt=-3), dbfs)


def hum(rng, n, dbfs, mains):
    t = np.arange(n) / RATE
    x = sum(a * np.sin(2 * np.pi * mains * k * t + rng.uniform(0, 6.28))
            for k, a in [(1, 1.0), (2, 0.45), (3, 0.3), (4, 0.12), (5, 0.08)])
    return at_rms(x, dbfs)


def rumble(rng, n, dbfs):
    return at_rms(shaped_noise(rng, n, low=15, high=90), dbfs)


def fan(rng, n, dbfs):
    t = np.arange(n) / RATE
    broad = shaped_noise(rng, n, low=60, high=2500, tilt=-3)
    blades = 0.5 * np.sin(2 * np.pi * 118 * t) + 0.25 * np.sin(2 * np.pi * 236 * t)
    x = at_rms(broad, 0) * (1 + 0.1 * np.sin(2 * np.pi * 0.7 * t)) + blades
    return at_rms(x, dbfs)


def traffic(rng, n, dbfs):
    """A street outside: low broadband noise whose level swells by up to 12 dB and fades again as
    cars pass (every 3 to 9 s, each over 2 to 5 s)."""
    x = shaped_noise(rng, n, low=50, high=2000, tilt=-4)
    t = np.arange(n) / RATE
    swell = np.full(n, 0.25)
    at = rng.uniform(0, 4)
    while at < n / RATE:
        width = rng.uniform(2, 5)
        swell += rng.uniform(0.5, 1.0) * np.exp(-0.5 * ((t - at) / (width / 4)) ** 2)
        at += rng.uniform(3, 9)
    return at_rms(x * swell, dbfs)


def ventilation(rng, n, dbfs):
    """An air conditioner: the rush of its air, and its compressor's roar under 1 kHz that
    switches on and off every 10 to 25 s, a step of 3 to 6 dB there, ramped over 0.3 to 1 s."""
    air = shaped_noise(rng, n, low=50, high=6000, tilt=-2)
    step = rng.uniform(3, 6)
    air_low = np.sqrt((band(air, 0, 1000) ** 2).mean())
    compressor = at_rms(shaped_noise(rng, n, low=40, high=900, tilt=-3),
                        20 * np.log10(air_low) + 10 * np.log10(10 ** (step / 10) - 1))
    t = np.arange(n) / RATE
    on = rng.uniform() < 0.5
    running = np.full(n, float(on))
    at = rng.uniform(3, 15)
    while at < n / RATE:
        ramp = np.clip((t - at) / rng.uniform(0.3, 1.0), 0, 1)
        running += (-1 if on else 1) * (0.5 - 0.5 * np.cos(np.pi * ramp))
        on = not on
        at += rng.uniform(10, 25)
    return at_rms(air + compressor * np.sqrt(running), dbfs)


def at_peak(x, dbfs):
    return x * (10 ** (dbfs / 20) / (np.abs(x).max() + 1e-12))


def click(rng, peak_db):
    n = int(0.02 * RATE)
    t = np.arange(n) / RATE
    x = shaped_noise(rng, n, low=800) * np.exp(-t / rng.uniform(0.002, 0.005))
    return at_peak(x, peak_db + rng.uniform(-4, 2))


def mouse_click(rng, peak_db):
    """A mouse button, pressed and let go 70 to 140 ms later (now and then twice, a double
    click): each a snap ringing at 2.5 to 4.5 kHz for about a millisecond."""
    x = np.zeros(int(0.5 * RATE))
    t = np.arange(int(0.012 * RATE)) / RATE
    at = 0.0
    for _ in range(2 if rng.uniform() < 0.25 else 1):
        for db, dt in ((0, rng.uniform(0.07, 0.14)), (-6, rng.uniform(0.1, 0.2))):
            f, decay = rng.uniform(2500, 4500), rng.uniform(0.0006, 0.0015)
            snap = (np.sin(2 * np.pi * f * t) * np.exp(-t / decay)
                    + 0.3 * shaped_noise(rng, len(t), low=1500) * np.exp(-t / 0.0005))
            add_at(x, at_peak(snap, peak_db + db + rng.uniform(-3, 2)), at * RATE)
            at += dt
    return x


def clink(rng, peak_db):
    """A spoon against a cup, or a cup set on its saucer: three partials from 2 to 7.5 kHz that
    ring for 30 to 120 ms."""
    n = int(0.4 * RATE)
    t = np.arange(n) / RATE
    f = rng.uniform(2000, 3500)
    x = sum(a * np.sin(2 * np.pi * f * r * t + rng.uniform(0, 6.28))
            * np.exp(-t * r / rng.uniform(0.03, 0.12))
            for r, a in [(1, 1.0), (1.51, 0.6), (2.13, 0.35)])
    return at_peak(x, peak_db + rng.uniform(-4, 2))


def thud(rng, peak_db):
    """A door shut down the corridor: a knock under 250 Hz that dies away in 100 to 300 ms."""
    length = rng.uniform(0.1, 0.3)
    t = np.arange(int(length * RATE)) / RATE
    body = at_rms(shaped_noise(rng, len(t), low=40, high=250), 0) + 1.5 * np.sin(
        2 * np.pi * rng.uniform(60, 110) * t)
    x = body * (1 - np.exp(-t / 0.004)) * np.exp(-t / (length / 4))
    return at_peak(x, peak_db + rng.uniform(-4, 2))


def add_at(track, x, start):
    start = int(start)
    if start < 0 or start >= len(track):
        return
    end = min(len(track), start + len(x))
    track[start:end] += x[:end - start]


def scatter(rng, track, every, sound):
    """`sound()` at random times all through `track`, `every` (shortest, longest) seconds apart,
    over the speech and the pauses alike."""
    at = rng.uniform(0, every[1])
    while at < len(track) / RATE:
        add_at(track, sound(), at * RATE)
        at += rng.uniform(*every)


def typing(rng, track, spans, peak_db):
    """Bursts of key strokes (a press and, 60-110 ms later, a softer release) in `spans`."""
    for b, e in spans:
        t = b + 0.1 * RATE
        while t < e - 0.15 * RATE:
            add_at(track, click(rng, peak_db), t)
            add_at(track, click(rng, peak_db - 8), t + rng.uniform(0.06, 0.11) * RATE)
            t += rng.uniform(0.12, 0.3) * RATE


def breath(rng, dbfs):
    n = int(rng.uniform(0.3, 0.55) * RATE)
    x = shaped_noise(rng, n, low=400, high=4500, tilt=-2)
    x *= np.sin(np.linspace(0, np.pi, n)) ** 2
    return at_rms(x, dbfs) * np.sqrt(2)


def fridge(rng, n, dbfs):
    """A fridge's compressor: a hum at twice the 50 Hz mains with its harmonics up to 600 Hz,
    wavering a little in pitch, and a buzzing rattle under 800 Hz. It runs for 25 to 45 s and
    rests for 15 to 35 s (the first switch within 5 to 20 s), starting and stopping over 0.2 to
    0.5 s with a shudder of the cabinet. dbfs: its RMS while it runs."""
    t = np.arange(n) / RATE
    waver = np.sin(2 * np.pi * rng.uniform(0.1, 0.3) * t + rng.uniform(0, 6.28))
    pitch = 100 * (1 + 0.003 * waver)
    phase = 2 * np.pi * np.cumsum(pitch) / RATE
    tones = sum(a * np.sin(k * phase + rng.uniform(0, 6.28))
                for k, a in [(1, 1.0), (2, 0.6), (3, 0.35), (4, 0.25), (5, 0.12), (6, 0.08)])
    rattle = shaped_noise(rng, n, low=80, high=800, tilt=-3) * (1 + 0.6 * np.sin(phase))
    x = at_rms(at_rms(tones, 0) + at_rms(rattle, -8), dbfs)
    on = rng.uniform() < 0.5
    running = np.full(n, float(on))
    shudders = []
    at = rng.uniform(5, 20)
    while at < n / RATE:
        ramp = np.clip((t - at) / rng.uniform(0.2, 0.5), 0, 1)
        running += (-1 if on else 1) * (0.5 - 0.5 * np.cos(np.pi * ramp))
        shudders.append(at)
        on = not on
        at += rng.uniform(15, 35) if not on else rng.uniform(25, 45)
    x *= running
    for at in shudders:
        add_at(x, thud(rng, dbfs + 10), at * RATE)
    return x


def dishwasher(rng, n, dbfs):
    """A dishwasher in the next room: the rush of its water, muffled by the wall (150 Hz to 4 kHz,
    falling 3 dB an octave), swelling by about 2 dB and back as its spray arm comes round, once
    in 2 to 3 s. Steady over the whole recording."""
    t = np.arange(n) / RATE
    water = shaped_noise(rng, n, low=150, high=4000, tilt=-3)
    sweep = 1 + 0.12 * np.sin(2 * np.pi * t / rng.uniform(2, 3) + rng.uniform(0, 6.28))
    return at_rms(water * sweep, dbfs)


def clock(rng, n, peak_db):
    """A wall clock across the room: its escapement ticks once a second, tick and tock in turn,
    each a click that rings at 1.5 to 3.5 kHz (the tock lower and 3 dB softer) for a few
    milliseconds; a real clock's beat wanders by a millisecond or two."""
    x = np.zeros(n)
    t = np.arange(int(0.03 * RATE)) / RATE
    strokes = []
    for f in (rng.uniform(2200, 3500), rng.uniform(1500, 2200)):
        ring = sum(a * np.sin(2 * np.pi * f * r * t) * np.exp(-t / rng.uniform(0.002, 0.005))
                   for r, a in [(1, 1.0), (1.47, 0.5), (2.3, 0.3)])
        strokes.append(ring + 0.4 * shaped_noise(rng, len(t), low=1000) * np.exp(-t / 0.0008))
    at, beat = rng.uniform(0, 1), 0
    while at < n / RATE:
        add_at(x, at_peak(strokes[beat % 2], peak_db - 3 * (beat % 2) + rng.uniform(-1, 1)),
               at * RATE)
        beat += 1
        at += 1 + rng.uniform(-0.002, 0.002)
    return x


def creak(rng, peak_db):
    """A chair creaking as someone shifts on it: 0.15 to 0.5 s of stick and slip, 40 to 120 small
    snaps a second, each ringing at the wood's resonance (300 to 900 Hz), swelling and dying
    away."""
    length = rng.uniform(0.15, 0.5)
    x = np.zeros(int(length * RATE) + int(0.03 * RATE))
    t = np.arange(int(0.03 * RATE)) / RATE
    f, rate = rng.uniform(300, 900), rng.uniform(40, 120)
    at = 0.0
    while at < length:
        snap = np.sin(2 * np.pi * f * rng.uniform(0.95, 1.05) * t) * np.exp(-t / 0.004)
        add_at(x, snap * np.sin(np.pi * at / length) * rng.uniform(0.5, 1), at * RATE)
        at += 1 / (rate * rng.uniform(0.7, 1.3))
    return at_peak(x, peak_db + rng.uniform(-4, 2))


def reflections(rng, x, rt60, direct_db):
    """What a small room adds to `x` (without `x` itself): a tail of noise from 3 ms after the
    direct sound, dying away by 60 dB in `rt60` s, its highs over 4 kHz damped; its energy
    `direct_db` under the direct sound's."""
    t = np.arange(int(rt60 * RATE)) / RATE
    tail = shaped_noise(rng, len(t), high=4000) * np.exp(-6.91 * t / rt60)
    tail[:int(0.003 * RATE)] = 0
    tail *= np.sqrt(10 ** (-direct_db / 10) / (tail ** 2).sum())
    size = len(x) + len(tail) - 1
    return np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(tail, size), size)[:len(x)]


# --- Inputs. ---

SCENES = {
    # name: (speech, peak dBFS, noises); noise levels in dBFS RMS (typing, mouse clicks, clinks,
    # the door, the clock and the creaks: their peaks; the fridge: while it runs). Breaths lie
    # 38 dB under the speech's peak, about 23 dB under its loud syllables, as a close microphone
    # hears them.
    "quiet lecture": ("real", -24, {"room": -50, "breaths": -62}),
    "noisy room": ("real", -12, {"room": -62, "rumble": -40, "breaths": -50}),
    "loud talk": ("real", -3, {"room": -60, "breaths": -41, "typing": -30}),
    "screencast": ("espeak", -10, {"room": -64, "hum50": -45, "typing": -24}),
    "mains hum": ("real", -18, {"room": -58, "hum60": -36}),
    "fan": ("real", -18, {"fan": -50, "breaths": -56}),
    # Held out: scored, never tuned on. Other speakers, 50 Hz hum over a room between the
    # lecture's and the talk's, typing and breaths.
    "held out": ("held-out", -21, {"room": -55, "hum50": -41, "typing": -33, "breaths": -58}),
    # Other voices, and traffic (see TRAFFIC_SOURCES): the second held-out input once.
    "traffic": ("flite", -16, {"room": -62, "traffic": -47, "fan": -56, "hum60": -46,
                                        "typing": -34, "breaths": -55}),
    # Held out too, added after the traffic (see THIRD_HELD_OUT_SOURCES): other voices, in an
    # office whose air conditioner switches on and off.
    "held out 3": ("held-out-3", -20, {"room": -60, "ventilation": -53, "mouse": -42,
                                        "clinks": -36, "door": -36}),
    # Held out too, added after the third (see FOURTH_HELD_OUT_SOURCES): other voices, in a
    # kitchen whose fridge cycles, with a dishwasher next door, a clock and a chair.
    "held out 4": ("held-out-4", -22, {"room": -64, "fridge": -50, "dishwasher": -54,
                                        "clock": -36, "creaks": -34}),
}
# The room's reflections on the speech of some inputs: name: (RT60 s, direct sound over the
# reflections dB). The truth is the dry speech's: the reflections are neither speech nor noise.
REFLECTIONS = {"held out 4": (0.3, 6)}
HELD_OUT = ["held out", "held out 3", "held out 4"]
SHORT = ["quiet lecture", "noisy room", "screencast", "traffic"]


def pause_length(rng):
    kind = rng.uniform()
    if kind < 0.25:
        return rng.uniform(0.15, 0.45)
    if kind < 0.65:
        return rng.uniform(0.5, 1.0)
    return rng.uniform(1.0, 2.4)


def build(name, seconds, pools, seed):
    kind, peak_db, noises = SCENES[name]
    rng = np.random.default_rng(seed)
    source = pools[kind]
    order = rng.permutation(len(source))
    clean = [np.zeros(int(rng.uniform(0.6, 1.2) * RATE))]
    gaps = []  # sample spans of the pauses laid between utterances
    length = len(clean[0])
    k = 0
    while length < (seconds - 1.2) * RATE:
        u = source[order[k % len(order)]]
        k += 1
        if length + len(u) > (seconds - 0.8) * RATE:
            if k > len(order) * 3:
                break
            continue
        clean.append(u)
        length += len(u)
        p = np.zeros(int(pause_length(rng) * RATE))
        gaps.append((length, length + len(p)))
        clean.append(p)
        length += len(p)
    clean = np.concatenate(clean)
    clean = np.concatenate([clean, np.zeros(int(seconds * RATE))])[:int(seconds * RATE)]
    clean *= 10 ** (peak_db / 20) / np.abs(clean).max()

    n = len(clean)
    noise = np.zeros(n)
    for what, db in noises.items():
        if what == "room":
            noise += room_tone(rng, n, db)
        elif what == "rumble":
            noise += rumble(rng, n, db)
        elif what.startswith("hum"):
            noise += hum(rng, n, db, int(what[3:]))
        elif what == "traffic":
            noise += traffic(rng, n, db)
        elif what == "fan":
            noise += fan(rng, n, db)
        elif what == "ventilation":
            noise += ventilation(rng, n, db)
        elif what == "mouse":
            scatter(rng, noise, (2, 10), lambda: mouse_click(rng, db))
        elif what == "clinks":
            scatter(rng, noise, (5, 20), lambda: clink(rng, db))
        elif what == "door":
            scatter(rng, noise, (15, 40), lambda: thud(rng, db))
        elif what == "fridge":
            noise += fridge(rng, n, db)
        elif what == "dishwasher":
            noise += dishwasher(rng, n, db)
        elif what == "clock":
            noise += clock(rng, n, db)
        elif what == "creaks":
            scatter(rng, noise, (10, 30), lambda: creak(rng, db))
        elif what == "typing":
            typing(rng, noise, [g for g in gaps if g[1] - g[0] > 0.6 * RATE], db)
        elif what == "breaths":
            for b, e in gaps:
                if e - b > 0.9 * RATE and rng.uniform() < 0.6:
                    x = breath(rng, db)
                    add_at(noise, x, e - len(x) - rng.uniform(0.12, 0.3) * RATE)
    mix = clean + noise
    if name in REFLECTIONS:
        mix += reflections(rng, clean, *REFLECTIONS[name])
    return clean, noise, mix


def write_input(path, mix, work):
    wav = path + ".wav"
    pcm = np.clip(np.round(mix * 32768), -32768, 32767).astype("<i2")
    pcm.tofile(wav + ".raw")
    run(["sox", "-R", "-t", "raw", "-r", str(RATE)] + PCM + [wav + ".raw", wav])
    os.remove(wav + ".raw")
    photo = os.path.join(work, "rose.png")
    if not os.path.exists(photo):
        run(["convert", "rose:", "-resize", "320x180!", photo])
    run(["ffmpeg", "-nostdin", "-y", "-loop", "1", "-framerate", "30", "-i", photo, "-i", wav,
         "-c:v", "libx264", "-preset", "ultrafast", "-tune", "stillimage", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-shortest", path])
    os.remove(wav)


# --- Truth. ---

def a_weighted(x):
    spectrum = np.fft.rfft(x)
    f = np.maximum(np.fft.rfftfreq(len(x), 1 / RATE), 1)
    f2 = f ** 2
    ra = (12194 ** 2 * f2 ** 2) / ((f2 + 20.6 ** 2) * np.sqrt((f2 + 107.7 ** 2) * (f2 + 737.9 ** 2))
                                  * (f2 + 12194 ** 2))
    return np.fft.irfft(spectrum * ra * 10 ** (2.0 / 20), len(x))


def band(x, low, high):
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1 / RATE)
    return np.fft.irfft(spectrum * ((f >= low) & (f < high)), len(x))


# Hearing masks within bands: speech is heard where it stands 6 dB over the noise in any of these.
HEARING_BANDS = [(100, 500), (500, 1000), (1000, 2000), (2000, 4000), (4000, 8000)]


class Truth:
    def __init__(self, clean, noise):
        c = frame_db(a_weighted(clean))
        self.speech = c > np.percentile(c[c > -100], 99) - 45 if (c > -100).any() else c > 0
        # Heard: over 20 ms (a single 5 ms frame of a pitch pulse is no word), against the noise
        # over 50 ms, in some band.
        heard = np.zeros(len(c), dtype=bool)
        for low, high in HEARING_BANDS:
            cb = smooth_db(frame_db(band(clean, low, high)), 4)
            nb = smooth_db(frame_db(band(noise, low, high)), 10)
            heard |= (cb >= nb + 6) & (cb > -90)
        self.audible = self.speech & heard
        self.words = self.group(self.speech, 0.06)
        self.phrases = self.group(self.speech, 0.25)
        self.frames = len(c)

    @staticmethod
    def group(mask, gap):
        out = []
        for b, e in runs(mask):
            if out and (b - out[-1][1]) * FRAME < gap * RATE:
                out[-1][1] = e
            else:
                out.append([b, e])
        return [(b * FRAME / RATE, e * FRAME / RATE) for b, e in out]

    def audible_edges(self, phrase):
        """Where a phrase is heard; nothing for one heard for less than 40 ms (a lip noise)."""
        b, e = (int(round(t * RATE / FRAME)) for t in phrase)
        idx = np.flatnonzero(self.audible[b:e])
        if len(idx) * FRAME < 0.04 * RATE:
            return None
        return (b + idx[0]) * FRAME / RATE, (b + idx[-1] + 1) * FRAME / RATE


def kept_mask(segments, frames):
    mask = np.zeros(frames, dtype=bool)
    for s, e in segments:
        mask[int(round(s * RATE / FRAME)):int(round(e * RATE / FRAME))] = True
    return mask


def kept_in(segments, a, b):
    return sum(max(0.0, min(e, b) - max(s, a)) for s, e in segments)


def score(truth, segments):
    kept = kept_mask(segments, truth.frames)
    frame_s = FRAME / RATE
    r = {
        "removed": (truth.speech & ~kept).sum() * frame_s,
        "removed_audible": (truth.audible & ~kept).sum() * frame_s,
    }
    clipped = []
    edges = []
    for p in truth.phrases:
        ae = truth.audible_edges(p)
        edges.append(ae)
        if not ae:
            continue
        a, b = ae
        # The audible start is clipped by the removed time from it until speech is kept.
        first_kept = next((max(s, a) for s, e in segments if e > a), b)
        last_kept = max((min(e, b) for s, e in segments if s < b), default=a)
        clipped.append(min(first_kept, b) - a)
        clipped.append(b - max(last_kept, a))
    r["clip20"] = sum(c >= 0.02 - 1e-9 for c in clipped)
    r["clip100"] = sum(c >= 0.1 - 1e-9 for c in clipped)

    def gone(spans):
        count = 0
        for s, e in spans:
            b, f = int(round(s * RATE / FRAME)), int(round(e * RATE / FRAME))
            sp = truth.audible[b:f]
            # Heard for 40 ms at least (not a lip noise), and less than half of that kept.
            if sp.sum() * FRAME >= 0.04 * RATE and (sp & kept[b:f]).sum() < 0.5 * sp.sum():
                count += 1
        return count

    r["phrases_gone"] = gone(truth.phrases)
    r["words_gone"] = gone(truth.words)
    r["phrases"], r["words"] = len(truth.phrases), len(truth.words)

    long_pauses = left = squeezed = left_short = 0
    leads, tails = [], []
    audible = [e for e in edges if e]
    for (_, end), (start, _) in zip(audible, audible[1:]):
        if start - end < 0.5:
            continue
        long_pauses += 1
        remaining = kept_in(segments, end, start)
        left += remaining >= 0.5 - 1e-9
        squeezed += remaining < 0.15
        # The speech itself may go on into the pause under the noise, where it is not counted as
        # audible: the longest silence of the clean track there says how long the pause really is.
        b, f = int(round(end * RATE / FRAME)), int(round(start * RATE / FRAME))
        silence = max(((e - s) * FRAME / RATE for s, e in runs(~truth.speech[b:f])), default=0.0)
        left_short += remaining >= 0.5 - 1e-9 and silence < 0.5
        # The cuts in the pause (one may reach into the speech around it: then the lead or tail
        # is negative).
        removed = [(s, e) for s, e in gaps_of(segments, truth.frames * frame_s)
                   if e > end and s < start]
        if removed:
            tails.append(removed[0][0] - end)
            leads.append(start - removed[-1][1])
        r.setdefault("pauses", []).append("pause %.3f-%.3f left %.3f (silence %.3f)" % (
            end, start, remaining, silence))
    r.update(long_pauses=long_pauses, left=left, squeezed=squeezed, leads=leads, tails=tails,
             left_short=left_short)
    r["detail"] = ["audible phrase %.3f-%.3f clipped %.0f / %.0f ms" % (e[0], e[1], 1000 * a,
                                                                        1000 * b)
                   for e, a, b in zip([e for e in edges if e], clipped[::2], clipped[1::2])]
    return r


def gaps_of(segments, total):
    out, last = [], 0.0
    for s, e in segments:
        if s > last:
            out.append((last, s))
        last = max(last, e)
    if last < total:
        out.append((last, total))
    return out


# --- Plans. ---

def plan(cli, path, threshold):
    cmd = [cli, "--dry-run", "--json"]
    if threshold != "auto":
        cmd += ["--threshold", threshold]
    # A machine under load can make the tool check time out: a second try then.
    for _ in range(3):
        out = subprocess.run(cmd + [path], capture_output=True, text=True)
        for line in out.stdout.splitlines():
            event = json.loads(line)
            if event.get("event") == "plan":
                return event
    raise RuntimeError("no plan for %s at %s: %s" % (path, threshold, out.stderr[-500:]))


def ms(values, pick):
    return "%.0f" % (1000 * pick(values)) if values else "–"


def row(name, label, r):
    return ("| %s | %s | %.2f / %.2f | %d / %d | %d / %d of %d / %d | %d of %d | %d | %s / %s "
            "| %s / %s |" % (
                name, label, r["removed"], r["removed_audible"], r["clip20"], r["clip100"],
                r["phrases_gone"], r["words_gone"], r["phrases"], r["words"], r["left"],
                r["long_pauses"], r["squeezed"], ms(r["leads"], np.median), ms(r["leads"], min),
                ms(r["tails"], np.median), ms(r["tails"], min)))


def misses(r):
    problems = []
    if r["removed_audible"] > 0.2:
        problems.append("%.2f s of audible speech removed" % r["removed_audible"])
    if r["clip20"] > 1:
        problems.append("%d audible phrase edges clipped by 20 ms or more" % r["clip20"])
    if r["left"]:
        problems.append("%d pauses of 0.5 s or more left at 0.5 s or more" % r["left"] + (
            " (%d with under 0.5 s of silence in the clean speech)" % r["left_short"]
            if r["left_short"] else ""))
    if r["squeezed"]:
        problems.append("%d pauses squeezed under 0.15 s" % r["squeezed"])
    # The lead and tail as they come out, typically (the median); the table shows the minimum
    # beside it.
    for what, values, setting in (("lead", r["leads"], LEAD), ("tail", r["tails"], TAIL)):
        if values and abs(np.median(values) - setting) > 0.02:
            problems.append("%s median %.0f ms (set %.0f ms)" % (
                what, 1000 * np.median(values), 1000 * setting))
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli")
    parser.add_argument("--build-only", action="store_true")
    parser.add_argument("--work", default="build/detection-corpus")
    parser.add_argument("--short", action="store_true")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--plans", default="auto,-30,-35,-40")
    parser.add_argument("--seconds", type=float, default=None)
    parser.add_argument("--detail", action="store_true")
    parser.add_argument("--only", default="")
    # Other draws of the same scenes: the same voices and noises, in another order, with other
    # pauses and other noise. Variant 0 is the corpus itself; the others show whether a result
    # holds for the scene or only for the one draw the detector was tried on.
    parser.add_argument("--variants", default="0",
                        help="comma-separated variants, or FIRST-LAST (default 0)")
    args = parser.parse_args()
    if not args.cli and not args.build_only:
        parser.error("--cli is needed to score the plans (or --build-only)")

    os.makedirs(args.work, exist_ok=True)
    names = SHORT if args.short else list(SCENES)
    if args.only:
        names = [n for n in names if n in args.only.split(",")]
    # Only the speech the chosen inputs use is made (the short run needs no festival).
    makers = {
        "real": lambda: recorded_utterances(SPEECH_SOURCES),
        "espeak": lambda: espeak_utterances(args.work),
        "held-out": lambda: recorded_utterances(HELD_OUT_SOURCES)
        + espeak_utterances(args.work, HELD_OUT_TEXT, HELD_OUT_VOICE, 170),
        "flite": lambda: recorded_utterances(TRAFFIC_SOURCES)
        + flite_utterances(args.work),
        "held-out-3": lambda: recorded_utterances(THIRD_HELD_OUT_SOURCES)
        + festival_utterances(args.work),
        "held-out-4": lambda: recorded_utterances(FOURTH_HELD_OUT_SOURCES),
    }
    pools = {kind: makers[kind]() for kind in {SCENES[n][0] for n in names}}
    seconds = args.seconds or (20.0 if args.short else 75.0)
    plans = args.plans.split(",")
    variants = []
    for part in args.variants.split(","):
        first, _, last = part.partition("-")
        variants += range(int(first), int(last or first) + 1)

    if not args.build_only:
        print("| input | plan | speech removed, all / audible (s) | audible phrase edges clipped "
              "≥ 20 / ≥ 100 ms | phrases / words gone | pauses ≥ 0.5 s left ≥ 0.5 s | pauses "
              "squeezed < 0.15 s | lead median / min (ms) | tail median / min (ms) |")
        print("|---|---|---|---|---|---|---|---|---|")
    failed = []
    met = {}  # (name, plan): [inputs meeting every target, inputs]
    for name, variant in ((n, v) for n in names for v in variants):
        seed = 1000 + list(SCENES).index(name) + 100 * variant
        clean, noise, mix = build(name, seconds, pools, seed=seed)
        suffix = "_v%d" % variant if variant else ""
        path = os.path.join(args.work, "%s_%ds%s.mp4" % (name.replace(" ", "_"), seconds, suffix))
        write_input(path, mix, args.work)
        truth = Truth(clean, noise)
        if args.build_only:
            # Everything kept: the truth's own counts, whatever a plan would cut.
            r = score(truth, [(0.0, seconds)])
            print("%s: %s, %d phrases, %d words, %d pauses of 0.5 s or more" % (
                name, path, r["phrases"], r["words"], r["long_pauses"]), flush=True)
            continue
        label = "%s (%.0f s)" % (name, seconds)
        if variant:
            label = "%s (%.0f s, variant %d)" % (name, seconds, variant)
        if name in HELD_OUT:
            label = "*%s*" % label
        for threshold in plans:
            event = plan(args.cli, path, threshold)
            segments = [(s["start"], s["end"]) for s in event["segments"]]
            r = score(truth, segments)
            shown = "auto (%.0f dB)" % event["threshold_db"] if threshold == "auto" \
                else threshold + " dB"
            print(row(label, shown, r), flush=True)
            if args.detail and threshold == "auto":
                print("   kept: " + " ".join("%.3f-%.3f" % s for s in segments))
                print("   " + "\n   ".join(r["detail"] + r.get("pauses", [])))
            found = misses(r)
            count = met.setdefault((name, threshold), [0, 0])
            count[0] += not found
            count[1] += 1
            if threshold == "auto":
                failed += ["%s: %s" % (label, p) for p in found]
    if len(variants) > 1 and met:
        print("\nInputs that meet every target, per scene and plan:\n")
        print("| scene | " + " | ".join(plans) + " |")
        print("|---|" + "---|" * len(plans))
        for name in names:
            print("| %s | " % (("*%s*" % name) if name in HELD_OUT else name) + " | ".join(
                "%d of %d" % tuple(met[(name, p)]) for p in plans) + " |")
        print("| all | " + " | ".join("%d of %d" % (
            sum(met[(n, p)][0] for n in names), sum(met[(n, p)][1] for n in names))
            for p in plans) + " |")
    if failed and (args.check or len(variants) > 1):
        print("\nThe automatic level misses its targets:\n  " + "\n  ".join(failed))
    return 1 if args.check and failed else 0


if __name__ == "__main__":
    sys.exit(main())
