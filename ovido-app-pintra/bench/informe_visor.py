#!/usr/bin/env python3
"""The viewer's benchmark report: start and first frame, memory, frame phases while the
user scrolls and pans, and `Visor::view` per frame; medians of N runs on 2 cores.

    python3 ovido-app-pintra/bench/informe_visor.py --bin build/bin \
        > ovido-app-pintra/bench/informe-visor.txt

Sections: options | processes (Xvfb, the viewer, all ended by PID) | one start |
one interaction | view per frame (Google Benchmark) | report.

Every viewer runs under `taskset -c CORES` on a private Xvfb with software rendering
(lavapipe/llvmpipe), in its own fresh copy of a fixture made by `ovido-fixture big:N`
(opening may cut a torn history file, so runs never share one). Figures come from the
viewer's own diagnostics: PINTRA_TIMING marks (epoch milliseconds) and one PINTRA_PERF
line per two full frames (PINTRA_PERF=2, the smallest interval; both frames are recovered). The start is the instant just before the process is
spawned, so start to first frame includes loading the program.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

W, H = 1280, 800
MARK_RE = re.compile(r"\[pintra-timing\] (\S+) epoch_ms=(\d+)")
PERF_RE = re.compile(r"\[pintra-perf\] n=(\d+) nodes=(\d+)")
PHASE_RE = re.compile(r"(total|view|mount|layout|paint|raster|gpu|present|acquire) ([\d.]+)/([\d.]+)")
PHASES = ["view", "mount", "layout", "paint", "raster", "present", "acquire", "total"]

# ---------------------------------------------------------------- processes

STARTED = []
FAILURES = []  # one line per run that gave no figures: what, exit status, last diagnostic
PRESENT_NOTES = set()  # the runtime's notices about how frames were presented (MIT-SHM refused or failed)


def end(p, grace=3.0):
    """Ends one process this script started, by its PID: SIGTERM, then SIGKILL."""
    if p.poll() is not None:
        return
    p.terminate()
    try:
        p.wait(grace)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def start_xvfb():
    r, w = os.pipe()
    p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{W}x{H}x24", "-nolisten", "tcp"],
                         pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    STARTED.append(p)
    os.close(w)
    data = b""
    deadline = time.time() + 10
    while time.time() < deadline and not data.endswith(b"\n"):
        chunk = os.read(r, 64)
        if not chunk:
            break
        data += chunk
    os.close(r)
    if not data.strip():
        sys.exit("informe_visor: Xvfb did not start")
    return p, ":" + data.decode().strip()


class Viewer:
    """One viewer process; its standard error is read on a thread, each line stamped."""

    def __init__(self, argv, cwd, env, cores):
        self.lines = []
        self.cond = threading.Condition()
        self.t_spawn_ms = time.time() * 1000.0
        self.proc = subprocess.Popen(["taskset", "-c", cores] + argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
        STARTED.append(self.proc)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stderr:
            if "MIT-SHM" in line:
                PRESENT_NOTES.add(line.strip())
            with self.cond:
                self.lines.append((time.time(), line.rstrip("\n")))
                self.cond.notify_all()

    def wait_for(self, text, timeout):
        deadline = time.time() + timeout
        with self.cond:
            while True:
                for _, l in self.lines:
                    if text in l:
                        return True
                left = deadline - time.time()
                if left <= 0 or self.proc.poll() is not None:
                    return False
                self.cond.wait(min(left, 0.2))

    def marks(self):
        out = {}
        with self.cond:
            for _, l in self.lines:
                m = MARK_RE.search(l)
                if m and m.group(1) not in out:
                    out[m.group(1)] = int(m.group(2))
        return out

    def frames_between(self, t0, t1):
        """Phases (µs) of each full frame whose perf line arrived in [t0, t1]. A line covers
        two frames (the smallest interval PINTRA_PERF takes) and gives their mean and their
        p95, which for two values is the larger: both frames follow exactly."""
        out = []
        with self.cond:
            for t, l in self.lines:
                m = PERF_RE.search(l)
                if not (t0 <= t <= t1 and m):
                    continue
                n = int(m.group(1))
                fases = {k: (float(a), float(b)) for k, a, b in PHASE_RE.findall(l)}
                if n == 2:
                    out.append({k: b for k, (a, b) in fases.items()})
                    out.append({k: max(2 * a - b, 0.0) for k, (a, b) in fases.items()})
                else:
                    out.extend({k: a for k, (a, b) in fases.items()} for _ in range(n))
        return out

    def rss_kb(self):
        vals = {}
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for l in f:
                    k, _, v = l.partition(":")
                    if k in ("VmRSS", "VmHWM"):
                        vals[k] = int(v.split()[0])
        except OSError:
            pass
        return vals

    def window(self):
        r = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.proc.pid)],
                           capture_output=True, text=True, timeout=20)
        ids = r.stdout.split()
        return ids[0] if ids else None

    def stop(self):
        end(self.proc)

    def failed(self, what):
        with self.cond:
            last = self.lines[-1][1] if self.lines else "(nothing on standard error)"
        FAILURES.append(f"{what}: exit status {self.proc.poll()}, last line: {last}")


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], check=False, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def fresh_copy(fixtures, n, work):
    dst = os.path.join(work, f"run-{n}")
    shutil.rmtree(dst, ignore_errors=True)
    shutil.copytree(os.path.join(fixtures, f"big-{n}"), dst, symlinks=True)
    return dst


# ---------------------------------------------------------------- one start

def one_start(args, env, fixtures, work, n):
    cwd = fresh_copy(fixtures, n, work)
    v = Viewer([os.path.join(args.bin, "ovido")], cwd, dict(env, PINTRA_TIMING="1"), args.cores)
    try:
        # A slow history is read behind the window: both marks, in either order.
        if not v.wait_for("primer-present", 120) or not v.wait_for("ovido:abierto", 120):
            v.failed(f"start at {n}")
            return None
        time.sleep(1.0)  # settled: the frames after the first have been drawn
        rss = v.rss_kb()
        mk = v.marks()
    finally:
        v.stop()
    need = ("run:entrada", "resumed:renderer-listo", "ovido:abrir", "ovido:abierto", "primer-present")
    if any(k not in mk for k in need):
        return None
    return {
        "start_to_first_ms": mk["primer-present"] - v.t_spawn_ms,
        "load_ms": mk["run:entrada"] - v.t_spawn_ms,
        "window_ms": mk["resumed:renderer-listo"] - mk["run:entrada"],
        "open_ms": mk["ovido:abierto"] - mk["ovido:abrir"],
        "first_frame_ms": mk["primer-present"] - mk["ovido:abrir"],
        "rss_mb": rss.get("VmRSS", 0) / 1024.0,
        "hwm_mb": rss.get("VmHWM", 0) / 1024.0,
    }


# ---------------------------------------------------------------- one interaction

def wheel(x, y, notches, delay_ms):
    button = 5 if notches > 0 else 4
    xdo("mousemove", x, y)
    xdo("click", "--repeat", abs(notches), "--delay", delay_ms, button)


def drag(x, y, steps, dx, dy):
    xdo("mousemove", x, y, "mousedown", 1)
    for i in range(1, steps + 1):
        xdo("mousemove", x + dx * i, y + dy * i)
        time.sleep(0.02)
    xdo("mouseup", 1)


def tree_wheel():
    wheel(130, 450, 30, 50)
    wheel(130, 450, -30, 50)


def cards_wheel():
    wheel(1100, 450, 30, 50)
    wheel(1100, 450, -30, 50)


SCENES = {
    # name: (viewer options, action, description)
    "tree": (["--find", "a1"], tree_wheel,
             "treemap; wheel over the left tree (--find a1: about 1,100 rows open), 30 notches down, 30 up"),
    "tree-by-level": (["--by-level", "--find", "a1"], tree_wheel, "by-level; the same wheel over the same tree"),
    "tree-graph": (["--graph", "--find", "a1"], tree_wheel, "node graph; the same wheel over the same tree"),
    "cards": (["--tandas"], cards_wheel, "treemap; wheel over the batch cards (--tandas), 30 notches down, 30 up"),
    "cards-by-level": (["--by-level", "--tandas"], cards_wheel, "by-level; the same wheel over the batch cards"),
    "cards-graph": (["--graph", "--tandas"], cards_wheel, "node graph; the same wheel over the batch cards"),
    "graph-pan": (["--graph"], lambda: drag(770, 430, 40, 4, 2),
                  "node graph; a drag across it, 40 pointer moves (panning)"),
    "graph-zoom": (["--graph"], lambda: (wheel(770, 430, 15, 50), wheel(770, 430, -15, 50)),
                   "node graph; wheel over it (zooms the camera), 15 notches each way"),
}


def one_scene(args, env, fixtures, work, n, scene):
    opts, action, _ = SCENES[scene]
    cwd = fresh_copy(fixtures, n, work)
    v = Viewer([os.path.join(args.bin, "ovido"), *opts], cwd, dict(env, PINTRA_TIMING="1", PINTRA_PERF="2"),
               args.cores)
    try:
        if not v.wait_for("primer-present", 120):
            v.failed(f"scene {scene}")
            return None
        wid = v.window()
        if wid:
            xdo("windowmove", "--sync", wid, 0, 0)
        time.sleep(1.0)
        t0 = time.time()
        action()
        time.sleep(0.5)
        t1 = time.time()
        frames = v.frames_between(t0, t1)
    finally:
        v.stop()
    return frames


def summarise_frames(frames):
    """Mean and p95 per phase over the frames of one run."""
    out = {"frames": len(frames)}
    for ph in PHASES:
        vals = sorted(f.get(ph, 0.0) for f in frames)
        if vals:
            out[ph] = (statistics.fmean(vals) / 1000.0, vals[min(len(vals) - 1, int(0.95 * len(vals)))] / 1000.0)
    return out


# ---------------------------------------------------------------- view per frame

def view_bench(args):
    exe = os.path.join(args.bin, "ovido_app_pintra_bench")
    if not os.access(exe, os.X_OK):
        return None
    r = subprocess.run(["taskset", "-c", args.cores, exe, "--benchmark_filter=BM_Vista",
                        f"--benchmark_repetitions={args.runs}", "--benchmark_report_aggregates_only=true",
                        "--benchmark_format=json"], capture_output=True, text=True, timeout=900)
    try:
        data = json.loads(r.stdout)
    except json.JSONDecodeError:
        return None
    rows = []
    for b in data.get("benchmarks", []):
        if b.get("aggregate_name") == "median" or (args.runs == 1 and b.get("run_type") == "iteration"):
            rows.append((b["run_name"], b.get("med_us"), b.get("p95_us")))
    return rows


# ---------------------------------------------------------------- report

def median(vals):
    return statistics.median(vals) if vals else float("nan")


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default="build/bin", help="folder with ovido, ovido-fixture, ovido_app_pintra_bench")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cores", default="0,1")
    ap.add_argument("--sizes", default="100,1000,10000,50000")
    ap.add_argument("--scene-size", type=int, default=10000)
    ap.add_argument("--scenes", default=",".join(SCENES), help="interactions to run (default: all)")
    ap.add_argument("--gpu-backend", default="", help="PINTRA_GPU_BACKEND for the viewer (default: its own choice)")
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    sizes = [int(s) for s in args.sizes.split(",") if s]
    ncores = len([c for c in args.cores.split(",") if c])
    load_before = loadavg()
    work = tempfile.mkdtemp(prefix="ovido-informe-")
    xvfb = None
    try:
        fixtures = os.path.join(work, "fixtures")
        os.makedirs(fixtures)
        for n in sorted(set(sizes + [args.scene_size])):
            subprocess.run([os.path.join(args.bin, "ovido-fixture"), f"big:{n}", os.path.join(fixtures, f"big-{n}")],
                           check=True, stdout=subprocess.DEVNULL)
        xvfb, display = start_xvfb()
        os.environ["DISPLAY"] = display  # for xdotool
        runtime = os.path.join(work, "xdg")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime, LIBGL_ALWAYS_SOFTWARE="1",
                   GALLIUM_DRIVER="llvmpipe", LP_NUM_THREADS=str(ncores), SDL_VIDEODRIVER="x11", LANG="C.UTF-8")
        for k in ("WAYLAND_DISPLAY", "PINTRA_PERF", "PINTRA_TIMING", "PINTRA_GPU_BACKEND"):
            env.pop(k, None)
        if args.gpu_backend:
            env["PINTRA_GPU_BACKEND"] = args.gpu_backend

        starts = {}
        for n in sizes:
            starts[n] = [r for r in (one_start(args, env, fixtures, work, n) for _ in range(args.runs)) if r]
        scenes = {}
        for s in [x for x in args.scenes.split(",") if x]:
            scenes[s] = [summarise_frames(f) for f in
                         (one_scene(args, env, fixtures, work, args.scene_size, s) for _ in range(args.runs)) if f is not None]
        end(xvfb)
        vista = view_bench(args)
    finally:
        for p in STARTED:
            end(p)
        shutil.rmtree(work, ignore_errors=True)
    load_after = loadavg()

    out = []
    p = out.append
    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    except OSError:
        pass
    p("# ovido: start, memory, frame phases and view per frame")
    p(f"# {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; {cpu}; {os.cpu_count()} cores, runs pinned to "
      f"{ncores} (taskset -c {args.cores})")
    p(f"# load average (1/5/15 min) before {load_before}, after {load_after}: the machine was shared")
    present = (f"PINTRA_GPU_BACKEND={args.gpu_backend}" if args.gpu_backend else
               "the default present: changed rectangles put through MIT-SHM")
    p(f"# {W}x{H} window on a private Xvfb, software rendering (CPU raster, {present}); "
      f"medians of {args.runs} runs, each on a fresh copy of `ovido-fixture big:N`")
    for note in sorted(PRESENT_NOTES):
        p(f"# present notice from a run: {note}")
    p("")
    p("## Start (PINTRA_TIMING marks), memory after opening")
    p("# start→first: spawn to the first present (target <= 1000 ms at 10,000 batches)")
    p("# load: spawn to the runtime's entry; window: entry to renderer ready; open: init to the history")
    p("# read behind the window reaching the model; first frame: init to the first present (it waits")
    p("# for the history 150 ms at most); RSS/peak: 1 s after both")
    p(f"{'batches':>8} {'start→first ms':>15} {'load ms':>8} {'window ms':>10} {'open ms':>8} {'first frame ms':>15} "
      f"{'RSS MB':>7} {'peak MB':>8}  runs")
    for n in sizes:
        rs = starts[n]
        def m(k):
            return median([r[k] for r in rs])
        p(f"{n:>8} {m('start_to_first_ms'):>15.0f} {m('load_ms'):>8.0f} {m('window_ms'):>10.0f} {m('open_ms'):>8.0f} "
          f"{m('first_frame_ms'):>15.0f} {m('rss_mb'):>7.0f} {m('hwm_mb'):>8.0f}  {len(rs)}")
    p("")
    p(f"## Full frames while interacting, {args.scene_size} batches (PINTRA_PERF=2: one line per two full frames)")
    p("# per run: mean and p95 of each phase over the frames drawn during the action; shown: the median")
    p("# over runs of the mean / of the p95, in ms. Targets: view <= 4 ms, total <= 16.7 ms.")
    p("# total = view + mount + layout + paint + raster + present (+ the rest); acquire is outside it")
    p("# (0 when frames are put through MIT-SHM: there is no swap-chain image to acquire)")
    for s, rs in scenes.items():
        desc = SCENES[s][2]
        p(f"- {s}: {desc}")
        frames = [r["frames"] for r in rs]
        if not rs or max(frames, default=0) == 0:
            p("    no full frame was drawn during the action")
            continue
        p(f"    frames per run (median) {median(frames):.0f}; runs {len(rs)}")
        cols = [ph for ph in PHASES if any(ph in r for r in rs)]
        p("    " + " ".join(f"{c:>14}" for c in cols))
        cells = []
        for c in cols:
            mean = median([r[c][0] for r in rs if c in r])
            p95 = median([r[c][1] for r in rs if c in r])
            cells.append(f"{mean:.2f} / {p95:.2f}")
        p("    " + " ".join(f"{c:>14}" for c in cells))
    if FAILURES:
        p("# runs without figures (left out of the medians):")
        for f in FAILURES:
            p(f"#   {f}")
    p("")
    p("## Visor::view per frame, 10,000 batches, both drawers open (Google Benchmark)")
    p("# lienzo 0 treemap, 1 by level, 2 node graph; hondo 0 the root, 1 one level down;")
    p("# busca 1: the tree searched for \"a1\" (about 1,100 rows open). Per single call: median and p95,")
    p(f"# each the median over {args.runs} repetitions. Target 4 ms")
    if vista:
        p(f"{'':<45} {'median us':>10} {'p95 us':>8}")
        for name, med, p95 in vista:
            p(f"{name:<45} {med or 0:>10.0f} {p95 or 0:>8.0f}")
    else:
        p("(ovido_app_pintra_bench not built: cmake --build build --target ovido_app_pintra_bench)")
    print("\n".join(out))


if __name__ == "__main__":
    main()
