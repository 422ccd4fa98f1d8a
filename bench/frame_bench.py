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

usage: frame_bench.py BUILD_DIR ROUNDS  (bench/run-frame-bench builds and calls it)
"""

import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

build = os.path.abspath(sys.argv[1])
rounds = int(sys.argv[2])
source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
launcher = os.path.join(build, "bench", "wickerloom-launcher-bench")
bare = os.path.join(build, "bench", "bare_window")
publish = os.path.join(build, "apps", "publish", "wickerloom-publish")
devcdn = os.path.join(build, "apps", "devcdn", "wickerloom-devcdn")
client_program = os.path.join(build, "apps", "demo-client", "wickerloom-demo-client")
pki = os.path.join(build, "bench", "pki")
tick = os.sysconf("SC_CLK_TCK")


def cache_value(name):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise SystemExit(f"{name} is not in {build}/CMakeCache.txt")


port = int(cache_value("WICKERLOOM_BENCH_PORT"))
platform = cache_value("WICKERLOOM_PLATFORM_KEY")
work = tempfile.mkdtemp(prefix="frame-bench-")
children = []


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


def serve_release(stall_after=None):
    release = os.path.join(work, "release")
    shutil.rmtree(release, ignore_errors=True)
    libraries = os.path.join(work, "ffmpeg")
    os.makedirs(libraries, exist_ok=True)
    library = os.path.join(libraries, "avutil-59.dll")
    with open(library, "wb") as out:
        out.write(os.urandom(200_000))
    subprocess.run([publish, "--output", release, "--base-url", f"https://127.0.0.1:{port}",
                    "--client-version", "1.0.0", "--client", f"{platform}={client_program}",
                    "--ffmpeg-version", "7.1", "--ffmpeg-library", f"{platform}={library}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(source, "scripts", "dev-ca"), pki], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    options = []
    if stall_after is not None:
        with open(os.path.join(release, "latest.json")) as manifest:
            url = json.load(manifest)["client"][platform]["url"]
        options = ["--stall", f"{urllib.parse.urlparse(url).path}={stall_after}"]
    log = open(os.path.join(work, "server.out"), "w")
    server = spawn([devcdn, "--root", release, "--cert", os.path.join(pki, "server.pem"),
                    "--key", os.path.join(pki, "server.key"), "--port", str(port), *options],
                   stdout=log, stderr=subprocess.STDOUT)
    for _ in range(100):
        with open(os.path.join(work, "server.out")) as out:
            if "Serving" in out.read():
                return server
        time.sleep(0.1)
    raise SystemExit("the benchmark's server did not start")


def main():
    start_xvfb()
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
    server = serve_release()
    home = fresh_home("waiting", eula_accepted=True)
    subprocess.run([launcher], env=home, check=True, timeout=60, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    waiting = cpu_ms_per_10s([launcher, "--update-from=1.0.0"], home)
    stop(server)
    figure("CPU on the waiting screen", f"{waiting:.0f} ms per 10 s ({waiting / 100:.1f} %)",
           "-", "-", "< 2 % of a core", waiting < 200)

    server = serve_release(stall_after=4096)
    progress = cpu_ms_per_10s([launcher], fresh_home("progress", eula_accepted=True))
    stop(server)
    figure("CPU on the progress screen, download stalled",
           f"{progress:.0f} ms per 10 s ({progress / 100:.1f} %)", "-", "-", "-", True)


try:
    main()
finally:
    clean_up()
