#!/usr/bin/env bash
# Soak test of every way a run of tarnwick-cli can be stopped (not part of the test run).
#
#   bench/interrupt_soak.sh [--runs N] [--seed S] [--keep]
#
# For each render path (the default path and --fast) it makes N runs (108 by default, at least
# 100), each stopped at a random moment between its start and the length of an uninterrupted
# run, in turn by:
#   SIGINT    SIGINT to tarnwick-cli alone
#   Ctrl-C    SIGINT to its whole process group, as a terminal sends it
#   SIGTERM   SIGTERM to tarnwick-cli
#   SIGHUP    SIGHUP to tarnwick-cli
#   terminal  the run's pseudo-terminal is closed (the kernel hangs it up)
#   SIGKILL   SIGKILL to tarnwick-cli
# Every other run finds a file at OUTPUT already (known bytes). After each run it looks at:
#   exit      the exit status (-9: killed)
#   work      work directories left in the run's TMPDIR
#   temp      temporary outputs (".NAME.tarnwick-XXXXXXXX.mp4") left beside OUTPUT
#   alive     ffmpeg/ffprobe still running 2 s after tarnwick-cli ended
#   OUTPUT    what is at OUTPUT afterwards: nothing / the earlier file / a complete new file
#             (decodes to its end) / a partial file
#   earlier   of the runs that found a file at OUTPUT: kept byte for byte / replaced by a finished
#             run (exit 0) / destroyed
# A killed program cannot remove anything; for SIGKILL the script then lets the leftovers age
# (their times set back a minute) and makes one more run in the same places, and counts what that
# run left of them ("swept": leftovers still there afterwards).
#
# tarnwick-cli is built in build/bench (Release) unless TARNWICK_CLI names a binary. Media and
# runs live in build/soak (removed afterwards unless --keep).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

runs=108
seed=$RANDOM
keep=0
while (($#)); do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        *) echo "usage: $0 [--runs N] [--seed S] [--keep]" >&2; exit 2 ;;
    esac
done

cli=${TARNWICK_CLI:-}
if [[ -z $cli ]]; then
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BUILD_GUI=OFF \
        -DTARNWICK_BUILD_TESTS=OFF >/dev/null
    cmake --build build/bench --target tarnwick-cli >/dev/null
    cli=$root/build/bench/src/cli/tarnwick-cli
fi

work=$root/build/soak
rm -rf "$work"
mkdir -p "$work"
if ((!keep)); then
    trap 'rm -rf "$work"' EXIT
fi

nice python3 - "$cli" "$work" "$runs" "$seed" <<'PYTHON'
import ctypes, fcntl, os, pty, random, select, signal, subprocess, sys, termios, threading, time
from collections import Counter

cli, work, runs, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(seed)
EARLIER = b"the user's earlier video " * 40

# This script adopts whatever tarnwick-cli leaves orphaned, so that a tool outliving it is seen.
PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", *args], check=True)

def make_media():
    talk = os.path.join(work, "talk.mp4")      # default path: every clip decodes from the start
    large = os.path.join(work, "large.mp4")    # --fast: one pass of some seconds
    small = os.path.join(work, "small.mp4")    # the sweeping run after a kill
    tone = "0.4*sin(2*PI*300*t)*lt(mod(t,4),3)"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=12",
           "-f", "lavfi", "-i", f"aevalsrc=exprs='{tone}':sample_rate=16000:duration=12",
           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
           "-shortest", talk)
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=16",
           "-f", "lavfi", "-i", f"aevalsrc=exprs='{tone}':sample_rate=48000:duration=16",
           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
           "-shortest", large)
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=5",
           "-f", "lavfi", "-i", f"aevalsrc=exprs='{tone}':sample_rate=16000:duration=5",
           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
           "-shortest", small)
    return talk, large, small

def own_children():
    found = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/children") as f:
                found += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return found

def reap_ended():
    """Reaps ended orphans; returns the pids of those still running."""
    running = []
    for pid in own_children():
        try:
            if os.waitpid(pid, os.WNOHANG)[0] == 0:
                running.append(pid)
        except ChildProcessError:
            pass
    return running

def status_of(raw):
    return -os.WTERMSIG(raw) if os.WIFSIGNALED(raw) else os.WEXITSTATUS(raw)

def decodes_whole(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                            "-of", "default=nw=1:nk=1", path], capture_output=True, text=True)
    try:
        if probe.returncode != 0 or float(probe.stdout.strip()) <= 0:
            return False
    except ValueError:
        return False
    check = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"],
                           capture_output=True, text=True)
    return check.returncode == 0 and not check.stderr.strip()

def leftovers(run_dir):
    work_dirs = [n for n in os.listdir(os.path.join(run_dir, "tmp"))
                 if n.startswith(("silence_remover_", "tarnwick_render_"))]
    temps = [n for n in os.listdir(run_dir) if ".tarnwick-" in n]
    return work_dirs, temps

class Terminal:
    """A pseudo-terminal whose output is read into the log until it is closed (hung up)."""
    def __init__(self, log):
        self.master, self.slave = pty.openpty()
        self.closing = threading.Event()
        self.reader = threading.Thread(target=self.drain, args=(log,), daemon=True)
        self.reader.start()

    def drain(self, log):
        while not self.closing.is_set():
            if select.select([self.master], [], [], 0.05)[0]:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    return
                if not data:
                    return
                log.write(data)

    def close(self):
        self.closing.set()
        self.reader.join()
        os.close(self.master)

def start(argv, run_dir, how):
    """Starts tarnwick-cli; returns (process, Terminal or None)."""
    env = dict(os.environ, TMPDIR=os.path.join(run_dir, "tmp"))
    log = open(os.path.join(run_dir, "log.txt"), "wb")
    if how != "terminal":
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                                start_new_session=True)
        return proc, None
    terminal = Terminal(log)
    slave = terminal.slave
    def controlling_terminal():
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                            preexec_fn=controlling_terminal)
    os.close(slave)
    return proc, terminal

def stop(proc, terminal, how):
    if how == "SIGINT":
        proc.send_signal(signal.SIGINT)
    elif how == "Ctrl-C":
        os.killpg(proc.pid, signal.SIGINT)
    elif how == "SIGTERM":
        proc.send_signal(signal.SIGTERM)
    elif how == "SIGHUP":
        proc.send_signal(signal.SIGHUP)
    elif how == "SIGKILL":
        proc.send_signal(signal.SIGKILL)
    elif how == "terminal":
        terminal.close()

def baseline(argv_for, path_name):
    run_dir = os.path.join(work, f"{path_name}_baseline")
    os.makedirs(os.path.join(run_dir, "tmp"))
    began = time.monotonic()
    subprocess.run(argv_for(os.path.join(run_dir, "out.mp4")), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, TMPDIR=os.path.join(run_dir, "tmp")))
    return time.monotonic() - began

def age(path):
    then = time.time() - 60
    os.utime(path, (then, then))

METHODS = ["SIGINT", "Ctrl-C", "SIGTERM", "SIGHUP", "terminal", "SIGKILL"]

def soak(path_name, options, media, small):
    def argv_for(output):
        return [cli, *options, media, output]
    length = baseline(argv_for, path_name)
    rows = {m: Counter() for m in METHODS}
    exits = {m: Counter() for m in METHODS}
    for i in range(runs):
        how = METHODS[i % len(METHODS)]
        earlier = (i // len(METHODS)) % 2 == 0
        run_dir = os.path.join(work, f"{path_name}_{i:03d}")
        os.makedirs(os.path.join(run_dir, "tmp"))
        output = os.path.join(run_dir, "out.mp4")
        if earlier:
            with open(output, "wb") as f:
                f.write(EARLIER)
        proc, terminal = start(argv_for(output), run_dir, how)
        time.sleep(rng.uniform(0.0, length))
        if proc.poll() is None:
            stop(proc, terminal, how)
        elif terminal is not None:
            terminal.close()
        try:
            raw = os.waitpid(proc.pid, 0)[1]
            status = status_of(raw)
        except ChildProcessError:
            status = proc.returncode
        proc.returncode = status
        time.sleep(2)
        alive = reap_ended()
        for pid in alive:
            os.kill(pid, signal.SIGKILL)
        reap_ended()

        row = rows[how]
        exits[how][status] += 1
        row["runs"] += 1
        work_dirs, temps = leftovers(run_dir)
        row["work"] += len(work_dirs)
        row["temp"] += len(temps)
        row["alive"] += len(alive)
        if not os.path.exists(output):
            row["absent"] += 1
        else:
            with open(output, "rb") as f:
                content = f.read()
            if earlier and content == EARLIER:
                row["kept"] += 1
                row["earlier file"] += 1
            elif decodes_whole(output):
                row["complete"] += 1
                if earlier:
                    # Replaced by a finished, checked output; destroyed if the run said otherwise.
                    row["replaced" if status == 0 else "destroyed"] += 1
            else:
                row["partial"] += 1
                if earlier:
                    row["destroyed"] += 1
        if earlier:
            row["earlier"] += 1
        if how == "SIGKILL" and (work_dirs or temps):
            # Let the leftovers age, then one more run in the same places.
            for name in work_dirs:
                age(os.path.join(run_dir, "tmp", name))
            for name in temps:
                age(os.path.join(run_dir, name))
            subprocess.run([cli, *options, small, os.path.join(run_dir, "next.mp4")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           env=dict(os.environ, TMPDIR=os.path.join(run_dir, "tmp")))
            still_dirs, still_temps = leftovers(run_dir)
            row["swept"] += len(set(still_dirs) & set(work_dirs)) + len(set(still_temps) & set(temps))
            row["had"] += len(work_dirs) + len(temps)
        print(f"{path_name} {i + 1}/{runs} {how:8} exit {status:4}", file=sys.stderr, flush=True)
    return length, rows, exits

talk, large, small = make_media()
print(f"seed {seed}, {runs} runs per path, tarnwick-cli {cli}\n")
print("| path (uninterrupted run) | stopped by | runs | exit statuses | work dirs left | "
      "temp outputs left | tools alive 2 s later | OUTPUT: none / earlier file / complete new / "
      "partial | earlier OUTPUT: kept / replaced by a finished run / destroyed | SIGKILL "
      "leftovers / still there after the next run |")
print("|---|---|---|---|---|---|---|---|---|---|")
for path_name, options, media in (("default", [], talk), ("--fast", ["--fast"], large)):
    length, rows, exits = soak(path_name.strip("-"), options, media, small)
    for how in METHODS:
        r = rows[how]
        statuses = ", ".join(f"{s}×{n}" for s, n in sorted(exits[how].items()))
        sweep = f"{r['had']} / {r['swept']}" if how == "SIGKILL" else "–"
        print(f"| {path_name} ({length:.1f} s) | {how} | {r['runs']} | {statuses} | {r['work']} | "
              f"{r['temp']} | {r['alive']} | {r['absent']} / {r['earlier file']} / {r['complete']} / "
              f"{r['partial']} | "
              f"{r['kept']} / {r['replaced']} / {r['destroyed']} of {r['earlier']} | {sweep} |",
              flush=True)
PYTHON
