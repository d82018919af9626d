#!/usr/bin/env python3
"""ui-bench driver: runs pintra-demo, Dear ImGui, Qt 6 and GTK 4 on the same three scenes
under one Xvfb server it starts itself, and writes one text table and one JSON file.

Sections: options and environment | process control (Xvfb, apps, hard timeouts) |
input drivers (xdotool) | log parsing and statistics | pintra-demo | report.

Every app runs pinned to the same cores (taskset), in a 1280x800 window, with software
rendering (llvmpipe for OpenGL, lavapipe for Vulkan, cairo for GTK). The peer apps log
"input <ns>" and "present <ns> <allocs>" lines on the monotonic clock (see
common/uib_common.hpp); pintra-demo logs the same lines with --bench-log, and its
PINTRA_PERF phases say where its frame time goes. The driver ends only the processes it
started, by PID.
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
W, H = 1280, 800
SCREEN = (1600, 1000)  # larger than the window so the pointer can rest outside it
GRID_COLS, GRID_ROWS = 25, 20

# ---------------------------------------------------------------- process control

STARTED = []  # Popen objects of every process this driver started


def end_process(p, grace=3.0):
    """Ends one process this driver started, by its PID: SIGTERM, then SIGKILL."""
    if p.poll() is not None:
        return
    try:
        os.kill(p.pid, signal.SIGTERM)
        p.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        os.kill(p.pid, signal.SIGKILL)
        p.wait(timeout=grace)
    except ProcessLookupError:
        pass


def end_all():
    for p in reversed(STARTED):
        try:
            end_process(p)
        except Exception:  # keep ending the others
            pass


def on_alarm(signum, frame):
    print("ui-bench: hard time limit reached; ending started processes", file=sys.stderr)
    end_all()
    os._exit(124)


def start_xvfb(first=91, last=119):
    for n in range(first, last + 1):
        if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
            continue
        # -noreset: without it the server resets whenever its last client leaves, and the
        # pointer-parking xdotool is the last one before every launch, so the app's connect
        # would wait out the reset (hundreds of ms on a loaded machine): that measures the
        # server, and penalises whichever toolkit connects soonest. Every toolkit starts
        # against the same settled server.
        p = subprocess.Popen(["Xvfb", f":{n}", "-noreset", "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                              "-nolisten", "tcp"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        STARTED.append(p)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                return p, f":{n}"
            if p.poll() is not None:
                break
            time.sleep(0.05)
        end_process(p)
    sys.exit("ui-bench: could not start Xvfb")


class App:
    """One app process with its output lines stamped on arrival (monotonic ns)."""

    def __init__(self, argv, env, cores):
        self.lines = []  # (arrival_ns, stream, text)
        self.lock = threading.Lock()
        self.t_launch = time.monotonic_ns()
        self.proc = subprocess.Popen(["taskset", "-c", cores] + argv, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        STARTED.append(self.proc)
        self.pid = self.proc.pid  # taskset execs the app, so this is the app's PID
        self.readers = [threading.Thread(target=self._read, args=(s, name), daemon=True)
                        for s, name in ((self.proc.stdout, "out"), (self.proc.stderr, "err"))]
        for r in self.readers:
            r.start()

    def _read(self, stream, name):
        for raw in iter(stream.readline, b""):
            t = time.monotonic_ns()
            with self.lock:
                self.lines.append((t, name, raw.decode("utf-8", "replace").rstrip("\n")))

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def wait_for(self, pred, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for line in self.snapshot():
                if pred(line):
                    return line
            if self.proc.poll() is not None:
                time.sleep(0.2)  # let the readers drain
                for line in self.snapshot():
                    if pred(line):
                        return line
                return None
            time.sleep(0.02)
        return None

    def cpu_ticks(self):
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime, all threads

    def rss_kb(self):
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return None

    def stop(self):
        end_process(self.proc)
        for r in self.readers:
            r.join(timeout=2)


# ---------------------------------------------------------------- input drivers


def xdo(env, *args, timeout=30):
    return subprocess.run(["xdotool", *map(str, args)], env=env, capture_output=True, text=True, timeout=timeout)


def find_window(env, pid, name_re, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for how in (["search", "--onlyvisible", "--pid", pid], ["search", "--onlyvisible", "--name", name_re]):
            r = xdo(env, *how, timeout=5)
            ids = r.stdout.split()
            if ids:
                return ids[-1]
        time.sleep(0.1)
    return None


def park_pointer(env):
    """Best effort: on a loaded machine xdotool may wait long for the move to land."""
    try:
        xdo(env, "mousemove", SCREEN[0] - 5, SCREEN[1] - 5, timeout=10)
    except subprocess.TimeoutExpired:
        print("ui-bench: pointer park timed out; going on", file=sys.stderr)


def drive_scroll(env, win, seconds, delay_ms=8):
    """Wheel-down clicks over the list, one every delay_ms, for about `seconds`."""
    xdo(env, "mousemove", "--window", win, W // 2, H // 2)
    time.sleep(0.3)
    t0 = time.monotonic_ns()
    xdo(env, "click", "--repeat", int(seconds * 1000 / delay_ms), "--delay", delay_ms, 5, timeout=seconds * 3 + 10)
    return t0, time.monotonic_ns()


def sweep_path(seconds, step_ms=16):
    """The pointer positions of a sweep: serpentine across the button rows."""
    path = []
    for r in range(GRID_ROWS):
        y = int((r + 0.5) * H / GRID_ROWS)
        xs = range(10, W - 10, 23)
        for x in (xs if r % 2 == 0 else reversed(xs)):
            path.append((x, y))
    n = int(seconds * 1000 / step_ms)
    return [path[i % len(path)] for i in range(n)]


def drive_sweep(env, win, seconds, step_ms=16):
    """Moves the pointer along sweep_path, one move every step_ms."""
    cmd = []
    for x, y in sweep_path(seconds, step_ms):
        cmd += ["mousemove", "--window", win, x, y, "sleep", step_ms / 1000]
    t0 = time.monotonic_ns()
    xdo(env, *cmd, timeout=seconds * 3 + 10)
    return t0, time.monotonic_ns()


# ---------------------------------------------------------------- log parsing and statistics


def pct(values, q):
    if not values:
        return None
    s = sorted(values)
    return s[min(len(s) - 1, int(q * len(s)))]


def mean(values):
    return sum(values) / len(values) if values else None


def peer_events(lines):
    inputs, presents = [], []
    for _, stream, text in lines:
        if stream != "out":
            continue
        parts = text.split()
        if len(parts) >= 3 and parts[0] == "present":
            presents.append((int(parts[1]), None if parts[2] == "-" else int(parts[2])))
        elif len(parts) >= 3 and parts[0] == "input":
            inputs.append(int(parts[1]))
    return inputs, presents


def renderer_of(lines):
    for _, stream, text in lines:
        if stream == "out" and text.startswith("renderer "):
            return text[len("renderer "):]
    return None


def latencies_ms(inputs, presents):
    """For each input instant, milliseconds to the first present at or after it (both sorted)."""
    lat, j = [], 0
    for t in inputs:
        while j < len(presents) and presents[j] < t:
            j += 1
        if j < len(presents):
            lat.append((presents[j] - t) / 1e6)
    return lat


# Where each toolkit's grid lies in the window: origin, size and gaps (x, y). Dear ImGui keeps
# its default window padding (8, 8) and item spacing (8, 4); the others fill the window with
# 2-pixel gaps.
GRID_GEOMETRY = {"imgui": ((8, 8), (W - 16, H - 16), (8, 4))}
GRID_DEFAULT = ((0, 0), (W, H), (2, 2))


def grid_button(tk_name, x, y):
    """Index of the grid button under window point (x, y), or None on a gap or outside."""
    (ox, oy), (gw, gh), (gx, gy) = GRID_GEOMETRY.get(tk_name, GRID_DEFAULT)
    cw = (gw - gx * (GRID_COLS - 1)) / GRID_COLS
    ch = (gh - gy * (GRID_ROWS - 1)) / GRID_ROWS
    c, rx = divmod(x - ox, cw + gx)
    r, ry = divmod(y - oy, ch + gy)
    if not (0 <= c < GRID_COLS and 0 <= r < GRID_ROWS) or rx >= cw or ry >= ch:
        return None
    return int(r) * GRID_COLS + int(c)


def hover_stats(tk_name, inputs, presents, t0, t1, path):
    """Hover latency: from each input that changes the hovered button to the first present at
    or after it. Moves that stay on the same button change nothing on screen and are not
    counted. Each logged motion is matched to its move by order when every move was logged;
    when the toolkit merged queued motions (fewer inputs than moves), to the last move sent
    before it by the drive's even schedule, which is the move a merged motion carries."""
    ins = [t for t in inputs if t0 <= t <= t1]
    if not ins or not path:
        return {"hover_changes": 0, "hover_match": None, "hover_ms_mean": None, "hover_ms_p95": None}
    if len(ins) == len(path):
        idx, how = list(range(len(path))), "by order"
    else:
        step = (t1 - t0) / len(path)
        idx = [min(len(path) - 1, max(0, int((t - t0) / step))) for t in ins]
        how = f"by schedule ({len(ins)} motions for {len(path)} moves)"
    changes, prev = [], "outside"  # the pointer rests outside the window before the sweep
    for t, k in zip(ins, idx):
        b = grid_button(tk_name, *path[k])
        if b != prev:
            changes.append(t)
        prev = b
    lat = latencies_ms(changes, presents)
    return {"hover_changes": len(changes), "hover_match": how, "hover_ms_mean": mean(lat),
            "hover_ms_p95": pct(lat, 0.95)}


def window_stats(inputs, presents, t0, t1):
    """Frame intervals, fps, input-to-present latency and allocations per frame in [t0, t1]."""
    ps = [p for p in presents if t0 <= p[0] <= t1]
    ins = [t for t in inputs if t0 <= t <= t1]
    frames = [(b[0] - a[0]) / 1e6 for a, b in zip(ps, ps[1:])]
    lat = latencies_ms(ins, [p[0] for p in presents])
    counted = len(ps) > 1 and ps[0][1] is not None and ps[-1][1] is not None
    allocs = (ps[-1][1] - ps[0][1]) / (len(ps) - 1) if counted else None
    return {
        "presents": len(ps),
        "inputs": len(ins),
        "frame_ms_mean": mean(frames),
        "frame_ms_p95": pct(frames, 0.95),
        "fps": len(ps) / ((t1 - t0) / 1e9) if t1 > t0 else None,
        "latency_ms_mean": mean(lat),
        "latency_ms_p95": pct(lat, 0.95),
        "allocs_per_frame": allocs,
    }


# ---------------------------------------------------------------- one toolkit


def run_scene(tk, scene, env, cores, seconds, logdir):
    """Launches the toolkit on one scene, drives it, returns the scene's figures."""
    argv = tk["argv"](scene)
    park_pointer(env)
    app = App(argv, tk.get("env", env), cores)
    res = {"scene": scene}
    try:
        first = app.wait_for(tk["first_frame"], 30)
        if first is None:
            res["error"] = "no frame presented within 30 s" if app.proc.poll() is None else \
                f"exited with code {app.proc.returncode} before its first frame"
            return res
        res["ttff_ms"] = tk["ttff_ms"](app, first)
        win = find_window(env, app.pid, tk["name_re"])
        if win is None:
            res["error"] = "window not found"
            return res
        time.sleep(1.0)
        if scene == "idle":
            c0, t0 = app.cpu_ticks(), time.monotonic_ns()
            time.sleep(seconds)
            c1, t1 = app.cpu_ticks(), time.monotonic_ns()
            res["idle_cpu_pct"] = 100.0 * (c1 - c0) / os.sysconf("SC_CLK_TCK") / ((t1 - t0) / 1e9)
        elif scene == "list":
            t0, t1 = drive_scroll(env, win, seconds)
        else:
            t0, t1 = drive_sweep(env, win, seconds)
        time.sleep(0.5)  # the last frames land
        res["rss_mb"] = (app.rss_kb() or 0) / 1024.0
        res.update(tk["stats"](app, t0, t1))
        if scene == "grid":
            inputs, presents = peer_events(app.snapshot())
            res.update(hover_stats(tk["name"], inputs, [p[0] for p in presents], t0, t1, sweep_path(seconds)))
        return res
    finally:
        app.stop()
        with open(os.path.join(logdir, f"{tk['name']}-{scene}.log"), "w") as f:
            for t, stream, text in app.snapshot():
                f.write(f"{t} {stream} {text}\n")
        if "renderer" not in res:
            res["renderer"] = tk["renderer"](app.snapshot())


def peer(name, binary, name_re, env):
    def stats(app, t0, t1):
        inputs, presents = peer_events(app.snapshot())
        return window_stats(inputs, presents, t0, t1)

    return {
        "name": name,
        "argv": lambda scene: [binary, "--scene", scene],
        "env": env,
        "name_re": name_re,
        "first_frame": lambda line: line[1] == "out" and line[2].startswith("present "),
        "ttff_ms": lambda app, line: (int(line[2].split()[1]) - app.t_launch) / 1e6,
        "stats": stats,
        "renderer": renderer_of,
    }


# ---------------------------------------------------------------- pintra-demo

# The peers' scenes first (rows, grid), then the demo's older ones.
PINTRA_SCENES = {"list": ["rows", "list", "lista"], "grid": ["grid", "hover", "hover-grid", "rejilla"]}


def pintra_scene_names(demo, env, cores):
    """The demo's names for the list and hover-grid scenes: the first candidate it accepts."""
    names = {}
    for scene, candidates in PINTRA_SCENES.items():
        for cand in candidates:
            p = subprocess.Popen(["taskset", "-c", cores, demo, "--scene", cand, "--exit-after-frames", "1"],
                                 env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            STARTED.append(p)
            try:
                _, err = p.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                end_process(p)
                err = b""
            if p.returncode == 2 and (b"escena" in err or b"uso:" in err):
                continue
            names[scene] = cand
            break
    return names


def pintra(demo, env, scene_names):
    penv = dict(env, PINTRA_PERF="2", PINTRA_TIMING="1")

    def stats(app, t0, t1):
        lines = app.snapshot()
        inputs, presents = peer_events(lines)
        res = window_stats(inputs, presents, t0, t1)
        # The frame phases from the [pintra-perf] lines (means over PINTRA_PERF frames), for
        # saying where the frame time goes.
        phases = {}
        for t, _, text in lines:
            if "[pintra-perf]" not in text or not (t0 <= t <= t1):
                continue
            for name in ("view", "mount", "layout", "paint", "raster", "present"):
                m = re.search(r"\b" + name + r" ([\d.]+)/", text)
                if m:
                    phases.setdefault(name, []).append(float(m.group(1)) / 1000.0)
        res["phase_ms_mean"] = {k: mean(v) for k, v in phases.items()}
        res["note"] = ("input and present instants logged by the demo (--bench-log) on CLOCK_MONOTONIC, "
                       "like the peers; allocations not counted (needs a PINTRA_PERF_ALLOC build)")
        return res

    def first_frame(line):
        return line[1] == "out" and line[2].startswith("present ")

    def ttff(app, line):
        return (int(line[2].split()[1]) - app.t_launch) / 1e6

    def renderer(lines):
        r = renderer_of(lines)
        if r:
            return r
        for _, stream, text in lines:
            if stream == "err" and ("pintra-hal" in text or "adaptador" in text.lower() or "backend" in text.lower()):
                return "pintra: " + text.strip()
        # The demo's frame cycle draws with the CPU raster and presents through the GPU
        # surface; the backend is the primary one (Vulkan: lavapipe on this machine) unless
        # PINTRA_GPU_BACKEND says otherwise.
        return ("pintra CPU raster presented through its GPU surface (backend "
                + penv.get("PINTRA_GPU_BACKEND", "primary: Vulkan, lavapipe") + ")")

    return {
        "name": "pintra",
        "argv": lambda scene: [demo, "--bench-log", "--scene", scene_names[scene]],
        "env": penv,
        "name_re": "^pintra-demo",
        "first_frame": first_frame,
        "ttff_ms": ttff,
        "stats": stats,
        "renderer": renderer,
    }


# ---------------------------------------------------------------- report


def fmt(v, digits=1):
    if v is None:
        return "-"
    return f"{v:.{digits}f}"


def summarize(name, scenes):
    by = {s["scene"]: s for s in scenes}
    errs = [f"{s['scene']}: {s['error']}" for s in scenes if "error" in s]
    ttffs = [s["ttff_ms"] for s in scenes if s.get("ttff_ms") is not None]
    lst, grid, idle = by.get("list", {}), by.get("grid", {}), by.get("idle", {})
    return {
        "toolkit": name,
        "renderer": next((s.get("renderer") for s in scenes if s.get("renderer")), None),
        "ttff_ms_median": pct(ttffs, 0.5),
        "scroll_frame_ms_mean": lst.get("frame_ms_mean"),
        "scroll_frame_ms_p95": lst.get("frame_ms_p95"),
        "scroll_fps": lst.get("fps"),
        "scroll_latency_ms_mean": lst.get("latency_ms_mean"),
        "scroll_latency_ms_p95": lst.get("latency_ms_p95"),
        "hover_frame_ms_p95": grid.get("frame_ms_p95"),
        "hover_fps": grid.get("fps"),
        "hover_latency_ms_mean": grid.get("hover_ms_mean"),
        "hover_latency_ms_p95": grid.get("hover_ms_p95"),
        "hover_changes": grid.get("hover_changes"),
        "idle_cpu_pct": idle.get("idle_cpu_pct"),
        "rss_mb_after_scroll": lst.get("rss_mb", grid.get("rss_mb")),
        "allocs_per_frame_scroll": lst.get("allocs_per_frame"),
        "errors": errs,
        "scenes": scenes,
    }


def table(rows, header_lines):
    cols = [("toolkit", "toolkit", None), ("first frame ms", "ttff_ms_median", 0),
            ("scroll frame ms mean", "scroll_frame_ms_mean", 1), ("p95", "scroll_frame_ms_p95", 1),
            ("fps", "scroll_fps", 1), ("in->present ms mean", "scroll_latency_ms_mean", 1),
            ("p95", "scroll_latency_ms_p95", 1), ("hover frame p95", "hover_frame_ms_p95", 1),
            ("hover fps", "hover_fps", 1), ("hover change->present mean", "hover_latency_ms_mean", 1),
            ("p95", "hover_latency_ms_p95", 1),
            ("idle CPU %", "idle_cpu_pct", 1), ("RSS MB after", "rss_mb_after_scroll", 0),
            ("allocs/frame", "allocs_per_frame_scroll", 0)]
    cells = [[c[0] for c in cols]]
    for r in rows:
        if r.get("not_available"):
            cells.append([r["toolkit"], "not available"] + [""] * (len(cols) - 2))
            continue
        cells.append([r[k] if d is None else fmt(r[k], d) for _, k, d in cols])
    widths = [max(len(str(row[i])) for row in cells) for i in range(len(cols))]
    out = list(header_lines)
    for i, row in enumerate(cells):
        out.append("  ".join(str(v).ljust(widths[j]) if j == 0 else str(v).rjust(widths[j]) for j, v in enumerate(row)))
        if i == 0:
            out.append("  ".join("-" * w for w in widths))
    out.append("")
    out.append("renderers:")
    for r in rows:
        out.append(f"  {r['toolkit']}: {r.get('renderer') or '-'}")
    notes = [(r["toolkit"], r.get("not_available") or "; ".join(r.get("errors", []))) for r in rows]
    notes = [n for n in notes if n[1]]
    if notes:
        out.append("notes:")
        for tk, n in notes:
            out.append(f"  {tk}: {n}")
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", default=os.path.join(REPO, "build", "bin"), help="folder of uib-imgui, uib-qt, uib-gtk")
    ap.add_argument("--pintra-demo", default=None, help="pintra-demo binary (default: BIN/pintra-demo)")
    ap.add_argument("--cores", default="0,1", help="taskset core list shared by every app")
    ap.add_argument("--seconds", type=float, default=10.0, help="length of each scene's drive")
    ap.add_argument("--toolkits", default="pintra,imgui,qt,gtk")
    ap.add_argument("--out", default=os.path.join(HERE, "results"), help="folder for results.txt and results.json")
    ap.add_argument("--displays", default="91-119", help="X display numbers to try for the private Xvfb, FIRST-LAST")
    ap.add_argument("--time-limit", type=int, default=900, help="hard limit for the whole run, seconds")
    args = ap.parse_args()

    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(args.time_limit)
    ncores = len([c for c in args.cores.split(",") if c])
    logdir = tempfile.mkdtemp(prefix="ui-bench-")
    first, _, last = args.displays.partition("-")
    xvfb, display = start_xvfb(int(first), int(last or first))
    try:
        runtime = tempfile.mkdtemp(prefix="ui-bench-xdg-")
        env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime, LIBGL_ALWAYS_SOFTWARE="1",
                   GALLIUM_DRIVER="llvmpipe", LP_NUM_THREADS=str(ncores), GSK_RENDERER="cairo",
                   GDK_BACKEND="x11", QT_QPA_PLATFORM="xcb", SDL_VIDEODRIVER="x11", NO_AT_BRIDGE="1",
                   GTK_A11Y="none", LANG="C.UTF-8")
        env.pop("WAYLAND_DISPLAY", None)
        wanted = args.toolkits.split(",")
        rows = []
        for name in wanted:
            if name == "pintra":
                demo = args.pintra_demo or os.path.join(args.bin, "pintra-demo")
                if not os.access(demo, os.X_OK):
                    rows.append({"toolkit": "pintra", "not_available": f"no pintra-demo at {demo}"})
                    continue
                # A private copy, so a rebuild of the demo during the run cannot mix two builds.
                demo_copy = os.path.join(logdir, "pintra-demo")
                shutil.copy2(demo, demo_copy)
                demo = demo_copy
                names = pintra_scene_names(demo, env, args.cores)
                if not names:
                    rows.append({"toolkit": "pintra", "not_available": "pintra-demo has neither a list nor a "
                                 "hover-grid scene"})
                    continue
                # Idle shows the list like the peers do; without a list scene, the hover grid.
                names["idle"] = names.get("list", names.get("grid"))
                tk = pintra(demo, env, names)
            else:
                binary = os.path.join(args.bin, f"uib-{name}")
                if not os.access(binary, os.X_OK):
                    rows.append({"toolkit": name, "not_available": f"no {binary} (build target ui-bench)"})
                    continue
                tk = peer(name, binary, f"^uib-{name}$", env)
            scenes = []
            for scene in ("list", "grid", "idle"):
                if name == "pintra" and scene not in names:
                    scenes.append({"scene": scene, "error": f"pintra-demo has no {scene} scene yet"})
                    continue
                print(f"ui-bench: {name} {scene}", file=sys.stderr, flush=True)
                scenes.append(run_scene(tk, scene, env, args.cores, args.seconds, logdir))
            row = summarize(name, scenes)
            if name == "pintra":
                row["scene_names"] = names
            if name == "pintra" and all("error" in s or not s.get("presents") for s in scenes if s["scene"] != "idle"):
                why = "no per-frame output while driven (no [pintra-perf] lines, no present lines)"
                if row["ttff_ms_median"] is None:
                    row["not_available"] = "pintra-demo presented no frames: " + "; ".join(row["errors"] + [why])
                else:  # start-up, idle and memory figures stand; the frame columns do not
                    row["errors"].append("frame figures not available: " + why)
            rows.append(row)
    finally:
        end_process(xvfb)
        signal.alarm(0)

    header = [f"ui-bench: {W}x{H} window, Xvfb {display}, taskset -c {args.cores} ({ncores} cores), "
              f"{args.seconds:g} s per scene; software rendering (LIBGL_ALWAYS_SOFTWARE=1, llvmpipe, GSK_RENDERER=cairo)",
              "scroll: 10,000-row two-column list (pintra-demo: its rows scene), wheel-down every 8 ms; "
              "hover: 500-button grid, pointer sweep every 16 ms; idle: list scene untouched",
              "frame ms = interval between presents; in->present = input received to next present; "
              "hover change->present = from each move that changes the hovered button to the next present; "
              "allocs/frame = malloc+calloc+realloc per present (whole process); "
              "RSS after the scroll run (after the hover run where a toolkit has no list)", ""]
    text = table(rows, header)
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "results.txt"), "w") as f:
        f.write(text)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump({"window": [W, H], "cores": args.cores, "seconds": args.seconds, "logs": logdir,
                   "pintra_demo": args.pintra_demo, "toolkits": rows},
                  f, indent=2)
    sys.stdout.write(text)
    print(f"ui-bench: per-scene logs in {logdir}", file=sys.stderr)


if __name__ == "__main__":
    try:
        main()
    finally:
        end_all()
