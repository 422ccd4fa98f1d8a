#!/usr/bin/env python3
"""Measures the launcher's window against a bare GLFW + Dear ImGui window on one private X server.

- Time to first frame: from just before the program is started to the first frame it has handed
  to the window system (each prints that moment when WICKERLOOM_BENCH_FIRST_FRAME is set), the two
  programs alternating, median over the rounds.
- The same two for the launcher drawing with its OpenGL 2 fallback, with Mesa held to OpenGL 1.1
  as on a Windows machine without an OpenGL 3 driver.
- CPU per 10 s while a screen waits: the agreement screen (fresh user, nothing installed; also
  drawn by the fallback), the waiting screen (started with --update-from the published version, so it counts down and asks
  again), and the progress screen (a download the server stops sending after its first 4 KiB).

The Windows x64 launcher under Wine, when a Windows build is given: the same two figures for each
renderer it has, Direct3D 11 (as Wine offers it) and OpenGL 3 (WINEDLLOVERRIDES=d3d11= takes
Direct3D away), each against a bare window drawn with the same renderer, and the CPU of the
program's own process on the agreement and waiting screens (against the bare window idle and
redrawn 20 times a second, as the waiting screen is), with the pointer off the window (Wine
centres windows where the pointer starts), and on the agreement screen with the pointer resting
on the agreement's text, which costs CPU under Wine alone. Under Wine a program's steady clock is
not the Linux monotonic clock, so there the first frame is timed here, from just before the start
to the moment its "first frame" line arrives on this side of the pipe, for both programs alike.
Every figure alternates the programs round by round and takes the median.

usage: frame_bench.py ROUNDS [--linux BUILD_DIR] [--windows BUILD_DIR --host BUILD_DIR]
  (bench/run-frame-bench builds and calls it; --host is the Linux build whose publisher and
  server the Windows rows use)
"""

import argparse
import fcntl
import json
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time
import urllib.parse

arguments = argparse.ArgumentParser()
arguments.add_argument("rounds", type=int)
arguments.add_argument("--linux", help="the Linux release build")
arguments.add_argument("--windows", help="the Windows x64 build of the windows-x64-bench preset")
arguments.add_argument("--host", help="the Linux build whose publisher and server Windows uses")
options = arguments.parse_args()
if options.windows and not options.host:
    arguments.error("--windows needs --host")
rounds = options.rounds
source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
tick = os.sysconf("SC_CLK_TCK")


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise SystemExit(f"{name} is not in {build}/CMakeCache.txt")


class Programs:
    """The benchmark's programs in one build folder; `host` serves and publishes for it."""

    def __init__(self, build, host, suffix=""):
        self.build = os.path.abspath(build)
        host = os.path.abspath(host)
        self.launcher = os.path.join(self.build, "bench", "wickerloom-launcher-bench" + suffix)
        self.bare = os.path.join(self.build, "bench", "bare_window" + suffix)
        self.bare_d3d11 = os.path.join(self.build, "bench", "bare_window_d3d11" + suffix)
        self.client = os.path.join(self.build, "apps", "demo-client",
                                   "wickerloom-demo-client" + suffix)
        self.pki = os.path.join(self.build, "bench", "pki")
        self.port = int(cache_value(self.build, "WICKERLOOM_BENCH_PORT"))
        self.platform = cache_value(self.build, "WICKERLOOM_PLATFORM_KEY")
        self.publish = os.path.join(host, "apps", "publish", "wickerloom-publish")
        self.devcdn = os.path.join(host, "apps", "devcdn", "wickerloom-devcdn")


work = tempfile.mkdtemp(prefix="frame-bench-")
children = []
cleanups = []


def spawn(command, **options):
    process = subprocess.Popen(command, **options)
    children.append(process)
    return process


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def clean_up():
    for process in reversed(children):
        stop(process)
    for step in reversed(cleanups):
        step()
    shutil.rmtree(work, ignore_errors=True)


def start_xvfb():
    read, write = os.pipe()
    xvfb = spawn(["Xvfb", "-displayfd", str(write), "-noreset", "-nolisten", "tcp",
                  "-screen", "0", "1280x1024x24"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as display:
        number = display.readline().strip()
    if not number:
        raise SystemExit("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number
    return xvfb


def fresh_home(name, eula_accepted=False):
    home = os.path.join(work, name)
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(os.path.join(home, "data", "WickerLoom"))
    os.makedirs(os.path.join(home, "config"))
    if eula_accepted:
        with open(os.path.join(home, "data", "WickerLoom", "launcher_config.json"), "w") as config:
            json.dump({"eula_accepted": True}, config)
    return {**os.environ, "HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config")}


def without_opengl3(environment):
    return {**environment, "MESA_GL_VERSION_OVERRIDE": "1.1"}


def first_frame_ms(command, environment):
    environment = {**environment, "WICKERLOOM_BENCH_FIRST_FRAME": "1"}
    started = time.monotonic_ns()
    process = spawn(command, env=environment, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                    text=True)
    try:
        for line in process.stderr:
            if line.startswith("first frame "):
                return (int(line.split()[2]) - started) / 1e6
        raise SystemExit(f"{command[0]} ended without drawing a frame")
    finally:
        stop(process)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick  # utime, stime


def cpu_ms_per_10s(command, environment, settle=3.0):
    process = spawn(command, env=environment, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle)
        if process.poll() is not None:
            raise SystemExit(f"{command[0]} ended before it was measured")
        before = cpu_seconds(process.pid)
        time.sleep(10)
        return (cpu_seconds(process.pid) - before) * 1000
    finally:
        stop(process)


def figure(what, ours, comparison, ratio, target, met):
    print("\t".join(["figure", what, ours, comparison, ratio, target,
                     "-" if target == "-" else "met" if met else "MISSED"]), flush=True)


def serve_release(programs, stall_after=None):
    release = os.path.join(work, "release")
    shutil.rmtree(release, ignore_errors=True)
    libraries = os.path.join(work, "ffmpeg")
    os.makedirs(libraries, exist_ok=True)
    library = os.path.join(libraries, "avutil-59.dll")
    with open(library, "wb") as out:
        out.write(os.urandom(200_000))
    platform = programs.platform
    subprocess.run([programs.publish, "--output", release, "--base-url",
                    f"https://127.0.0.1:{programs.port}", "--client-version", "1.0.0",
                    "--client", f"{platform}={programs.client}", "--ffmpeg-version", "7.1",
                    "--ffmpeg-library", f"{platform}={library}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(source, "scripts", "dev-ca"), programs.pki], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    options = []
    if stall_after is not None:
        with open(os.path.join(release, "latest.json")) as manifest:
            url = json.load(manifest)["client"][platform]["url"]
        options = ["--stall", f"{urllib.parse.urlparse(url).path}={stall_after}"]
    log = open(os.path.join(work, "server.out"), "w")
    pki = programs.pki
    server = spawn([programs.devcdn, "--root", release, "--cert", os.path.join(pki, "server.pem"),
                    "--key", os.path.join(pki, "server.key"), "--port", str(programs.port),
                    *options],
                   stdout=log, stderr=subprocess.STDOUT)
    for _ in range(100):
        with open(os.path.join(work, "server.out")) as out:
            if "Serving" in out.read():
                return server
        time.sleep(0.1)
    raise SystemExit("the benchmark's server did not start")


def measure_linux(programs):
    launcher, bare = programs.launcher, programs.bare
    # One untimed start of each: the first run of a program pays for loading it from disk.
    first_frame_ms([bare], fresh_home("bare"))
    first_frame_ms([launcher], fresh_home("ours"))

    ours, fallback, theirs = [], [], []
    for round in range(rounds):
        runs = [(ours, [launcher], lambda home: home), (fallback, [launcher], without_opengl3),
                (theirs, [bare], lambda home: home)]
        # Each goes first, second and third in turn, so none always starts on a warmed system.
        for times, command, environment in runs[round % 3:] + runs[:round % 3]:
            times.append(first_frame_ms(command, environment(fresh_home("round"))))
        print(f"round {round + 1}: launcher {ours[-1]:.1f} ms, with OpenGL 2 {fallback[-1]:.1f} ms,"
              f" bare window {theirs[-1]:.1f} ms", flush=True)
    ratio = statistics.median(ours) / statistics.median(theirs)
    figure("time to first frame", f"{statistics.median(ours):.1f} ms",
           f"bare GLFW + ImGui window {statistics.median(theirs):.1f} ms", f"{ratio:.3f}",
           "<= 1.10", ratio <= 1.10)
    ratio = statistics.median(fallback) / statistics.median(ours)
    figure("time to first frame, OpenGL 2 fallback", f"{statistics.median(fallback):.1f} ms",
           f"OpenGL 3 {statistics.median(ours):.1f} ms", f"{ratio:.3f}", "-", True)

    agreement = cpu_ms_per_10s([launcher], fresh_home("agreement"))
    bare_idle = cpu_ms_per_10s([bare], fresh_home("bare-idle"))
    figure("CPU on the agreement screen", f"{agreement:.0f} ms per 10 s",
           f"bare window {bare_idle:.0f} ms per 10 s", "-", "0 ms", agreement == 0)
    agreement_fallback = cpu_ms_per_10s([launcher], without_opengl3(fresh_home("agreement")))
    figure("CPU on the agreement screen, OpenGL 2 fallback", f"{agreement_fallback:.0f} ms per 10 s",
           f"OpenGL 3 {agreement:.0f} ms per 10 s", "-", "0 ms", agreement_fallback == 0)

    # Waiting needs the published version installed: one run installs it and starts the client.
    server = serve_release(programs)
    home = fresh_home("waiting", eula_accepted=True)
    subprocess.run([launcher], env=home, check=True, timeout=60, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    waiting = cpu_ms_per_10s([launcher, "--update-from=1.0.0"], home)
    stop(server)
    figure("CPU on the waiting screen", f"{waiting:.0f} ms per 10 s ({waiting / 100:.1f} %)",
           "-", "-", "< 2 % of a core", waiting < 200)

    server = serve_release(programs, stall_after=4096)
    progress = cpu_ms_per_10s([launcher], fresh_home("progress", eula_accepted=True))
    stop(server)
    figure("CPU on the progress screen, download stalled",
           f"{progress:.0f} ms per 10 s ({progress / 100:.1f} %)", "-", "-", "-", True)


class Wine:
    """The Windows build's own Wine prefix, brought up as scripts/lib/wine.sh does, on the
    benchmark's X server, with the launcher's folders in it."""

    def __init__(self, programs):
        self.prefix = os.path.join(programs.build, "wine")
        os.makedirs(self.prefix, exist_ok=True)
        # Held as hold_wine_prefix holds it: a second run on the same prefix fails at once.
        self.lock = open(self.prefix + ".lock", "w")
        try:
            fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise SystemExit(f"the Wine prefix {self.prefix} is in use by another run")
        # A proxy set for this machine must not stand between the launcher and its local server.
        proxies = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}
        self.environment = {name: value for name, value in os.environ.items()
                            if name not in proxies}
        self.environment.update(WINEPREFIX=self.prefix, WINEDEBUG="-all",
                                NO_PROXY="127.0.0.1", no_proxy="127.0.0.1")
        cleanups.append(self.stop)
        subprocess.run(["bash", "-c", 'source "$1" && start_wine_prefix', "wine.sh",
                        os.path.join(source, "scripts", "lib", "wine.sh")],
                       env=self.environment, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.install_dir = self.linux_path(self.windows_folder("LOCALAPPDATA") + "\\WickerLoom")
        self.start_menu_entry = self.linux_path(
            self.windows_folder("APPDATA") + "\\Microsoft\\Windows\\Start Menu\\Programs\\"
            "WickerLoom.lnk")

    def stop(self):
        # Only this prefix's programs: the measured ones and Wine's own services.
        subprocess.run(["wineserver", "-k"], env=self.environment, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def output(self, command):
        return subprocess.run(command, env=self.environment, check=True, text=True,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL).stdout.strip()

    def windows_folder(self, name):
        return self.output(["wine", "cmd", "/c", "echo", f"%{name}%"])

    def linux_path(self, windows_path):
        return self.output(["winepath", "-u", windows_path])

    def fresh(self, eula_accepted=False, installed=None):
        """A user of the prefix with nothing installed, with the agreement accepted, or with a
        copy of the folder `installed`."""
        shutil.rmtree(self.install_dir, ignore_errors=True)
        if os.path.exists(self.start_menu_entry):
            os.remove(self.start_menu_entry)
        if installed is not None:
            shutil.copytree(installed, self.install_dir, symlinks=True)
        elif eula_accepted:
            os.makedirs(self.install_dir)
            with open(os.path.join(self.install_dir, "launcher_config.json"), "w") as config:
                json.dump({"eula_accepted": True}, config)

    def renderer_in_log(self):
        with open(os.path.join(self.install_dir, "logs", "launcher.log"), errors="replace") as log:
            lines = [line.strip() for line in log if "window: " in line]
        if not lines:
            raise SystemExit("the launcher's log does not say what draws its window")
        return lines[-1].split("window: ", 1)[1]


def first_frame_arrival_ms(command, environment):
    """From just before the start to the moment the program's "first frame" line arrives here."""
    environment = {**environment, "WICKERLOOM_BENCH_FIRST_FRAME": "1"}
    started = time.monotonic_ns()
    process = spawn(command, env=environment, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                    stdin=subprocess.DEVNULL, text=True)
    try:
        for line in process.stderr:
            if line.startswith("first frame "):
                return (time.monotonic_ns() - started) / 1e6
        raise SystemExit(f"{command[-1]} ended under Wine without drawing a frame")
    finally:
        stop(process)


def wine_program_pid(process, program):
    """The Linux process that runs `program`: wine becomes it, so it is the one started unless a
    wrapper stands between them, whose children are searched then."""
    name = os.path.basename(program)[:15]  # what the kernel keeps of the name Wine gives it
    for _ in range(100):
        candidates = [process.pid]
        for pid in candidates:
            try:
                with open(f"/proc/{pid}/comm") as comm:
                    if comm.read().strip() == name:
                        return pid
                with open(f"/proc/{pid}/task/{pid}/children") as children_file:
                    candidates.extend(int(child) for child in children_file.read().split())
            except FileNotFoundError:
                continue
        time.sleep(0.05)
    raise SystemExit(f"no process runs {program} under Wine")


def park_pointer():
    # In a corner, off every window: Wine centres its windows, where Xvfb's pointer starts.
    subprocess.run(["xdotool", "mousemove", "0", "0"], check=True)


def point_at_agreement_text():
    # The middle of the agreement's text box, where a user reading it rests the pointer.
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                    "^WickerLoom Launcher$", "mousemove", "--window", "%1", "250", "200"],
                   check=True, stdout=subprocess.DEVNULL, timeout=30)


def wine_cpu_ms_per_10s(command, environment, settle=3.0, pointer=park_pointer):
    process = spawn(command, env=environment, stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        pid = wine_program_pid(process, command[1])
        time.sleep(settle - 1)
        pointer()
        time.sleep(1)
        if process.poll() is not None:
            raise SystemExit(f"{command[1]} ended under Wine before it was measured")
        before = cpu_seconds(pid)
        time.sleep(10)
        return (cpu_seconds(pid) - before) * 1000
    finally:
        stop(process)


def rotated(runs, round):
    # Each goes first, second, ... in turn, so none always starts on a warmed system.
    shift = round % len(runs)
    return runs[shift:] + runs[:shift]


def measure_windows(programs):
    wine = Wine(programs)
    renderers = [("Direct3D 11", {}, programs.bare_d3d11),
                 ("OpenGL 3", {"WINEDLLOVERRIDES": "d3d11="}, programs.bare)]

    # One untimed start of each, which also shows what the launcher draws with in each setting.
    drawn = []
    for name, settings, bare in renderers:
        environment = {**wine.environment, **settings}
        first_frame_arrival_ms(["wine", bare], environment)
        wine.fresh()
        first_frame_arrival_ms(["wine", programs.launcher], environment)
        description = wine.renderer_in_log()
        print(f"under Wine, set for {name}: the launcher's window is {description}", flush=True)
        if f"with {name}" in description:
            drawn.append((name, environment, bare))
        elif name == "Direct3D 11":
            print("the launcher has no Direct3D 11 renderer: its Direct3D 11 rows are left out",
                  flush=True)
        else:
            raise SystemExit(f"the launcher does not draw with {name} when it is set for it")

    times = {(name, who): [] for name, _, _ in drawn for who in ("ours", "bare")}
    for round in range(rounds):
        runs = []
        for name, environment, bare in drawn:
            runs.append((name, "ours", programs.launcher, environment))
            runs.append((name, "bare", bare, environment))
        for name, who, program, environment in rotated(runs, round):
            if who == "ours":
                wine.fresh()
            times[(name, who)].append(first_frame_arrival_ms(["wine", program], environment))
        print(f"round {round + 1} under Wine: " + ", ".join(
            f"{'launcher' if who == 'ours' else 'bare window'} with {name} {values[-1]:.1f} ms"
            for (name, who), values in times.items()), flush=True)
    for name, _, _ in drawn:
        ours, bare = (statistics.median(times[(name, who)]) for who in ("ours", "bare"))
        figure(f"time to first frame under Wine, {name}", f"{ours:.1f} ms",
               f"bare GLFW + ImGui window, {name} {bare:.1f} ms", f"{ours / bare:.3f}",
               "<= 1.10", ours / bare <= 1.10)

    # The waiting screen needs the published version installed: one run installs it and starts
    # the client, and each waiting run starts from a copy of that folder.
    serve_release(programs)
    wine.fresh(eula_accepted=True)
    subprocess.run(["wine", programs.launcher], env=drawn[0][1], check=True, timeout=120,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    installed = os.path.join(work, "installed")
    shutil.copytree(wine.install_dir, installed, symlinks=True)

    screens = ("agreement", "bare", "waiting", "bare, redrawn", "agreement, pointer on its text")
    cpu = {(name, screen): [] for name, _, _ in drawn for screen in screens}
    for round in range(rounds):
        runs = []
        for name, environment, bare in drawn:
            runs.append((name, "agreement", ["wine", programs.launcher], environment))
            runs.append((name, "bare", ["wine", bare], environment))
            runs.append((name, "waiting", ["wine", programs.launcher, "--update-from=1.0.0"],
                         environment))
            runs.append((name, "bare, redrawn", ["wine", bare, "--redraw=20"], environment))
            runs.append((name, "agreement, pointer on its text", ["wine", programs.launcher],
                         environment))
        for name, screen, command, environment in rotated(runs, round):
            pointer = park_pointer
            if screen.startswith("agreement"):
                wine.fresh()
                if screen != "agreement":
                    pointer = point_at_agreement_text
            elif screen == "waiting":
                wine.fresh(installed=installed)
            cpu[(name, screen)].append(wine_cpu_ms_per_10s(command, environment,
                                                           pointer=pointer))
        print(f"round {round + 1} under Wine, CPU per 10 s: " + ", ".join(
            f"{screen} with {name} {values[-1]:.0f} ms" for (name, screen), values in cpu.items()),
            flush=True)
    for name, _, _ in drawn:
        agreement, bare, waiting, redrawn, pointed = (statistics.median(cpu[(name, screen)])
                                                      for screen in screens)
        figure(f"CPU on the agreement screen under Wine, {name}", f"{agreement:.0f} ms per 10 s",
               f"bare window, {name} {bare:.0f} ms per 10 s", "-", "0 ms", agreement == 0)
        figure(f"CPU on the waiting screen under Wine, {name}",
               f"{waiting:.0f} ms per 10 s ({waiting / 100:.1f} %)",
               f"bare window redrawn 20 times a second, {name} {redrawn:.0f} ms per 10 s",
               f"{waiting / redrawn:.3f}" if redrawn else "-", "< 2 % of a core", waiting < 200)
        figure(f"CPU on the agreement screen under Wine, {name}, pointer resting on its text",
               f"{pointed:.0f} ms per 10 s", f"pointer off the window {agreement:.0f} ms per 10 s",
               "-", "-", True)


def main():
    start_xvfb()
    if options.linux:
        measure_linux(Programs(options.linux, options.linux))
    if options.windows:
        measure_windows(Programs(options.windows, options.host, suffix=".exe"))


try:
    main()
finally:
    clean_up()
