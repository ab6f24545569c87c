"""From a press of the scanner's button to the finished document: a one-page
300 dpi colour A4 scan (2480 x 3508 pixels of the SANE test backend's
pattern) through the built agent on the SANE data source and Vantle Scan,
split into phases:

  notice   the press written to the test backend's state -> the companion's
           process started by the agent (its start time in /proc)
  start    -> the companion's job started (after its status query)
  scan     -> the pages delivered by SANE
  write    -> the PDF written under its final name

    companion_press_to_file.py BUILD_DIR ROUNDS

Runs inside scripts/desktop-session.sh (a private X server and bus), in a
home of its own, with a SANE configuration that lists only the test
backend. Each round quits the companion (SIGTERM by its pid) first. Prints
one line per round and the medians.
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
from datetime import datetime, timezone

from sane_latency import stop

PHASES = ("notice", "start", "scan", "write")


def log_times(log, after):
    """Times of the first job's stages logged after line `after`."""
    try:
        with open(log, "rb") as f:
            lines = f.read().split(b"\n")[:-1]
    except FileNotFoundError:
        return {}, 0
    stages = {}
    for raw in lines[after:]:
        event = json.loads(raw)
        if event.get("direction") == "job" and event.get("stage") not in stages:
            stamp = datetime.strptime(event["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc)
            stages[event["stage"]] = (stamp.timestamp(), event)
    return stages, len(lines)


def process_start(pid):
    """Wall-clock start of a process, from /proc (clock ticks since boot)."""
    with open("/proc/%d/stat" % pid) as f:
        ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    with open("/proc/stat") as f:
        boot = next(int(line.split()[1]) for line in f if line.startswith("btime"))
    return boot + ticks / os.sysconf("SC_CLK_TCK")


def companion_pids(exe, home):
    pids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == exe and \
                        ("HOME=" + home).encode() in open("/proc/%s/environ" % entry, "rb").read().split(b"\0"):
                    pids.append(int(entry))
            except OSError:
                pass
    return pids


def wait(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.002)
    sys.exit("companion_press_to_file: timed out waiting for %s" % what)


def main():
    build, rounds = os.path.abspath(sys.argv[1]), int(sys.argv[2])
    root = tempfile.mkdtemp(prefix="press-to-file-")
    env = os.environ
    for var, folder in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                        ("XDG_STATE_HOME", "state"), ("XDG_CACHE_HOME", "cache")):
        os.makedirs(os.path.join(root, folder))
        env[var] = os.path.join(root, folder)
    env["SANE_CONFIG_DIR"] = os.path.join(build, "sane-test/config")
    env["LD_LIBRARY_PATH"] = os.path.join(build, "sane-test/lib")
    env["VANTLE_SANE_TEST_STATE"] = os.path.join(root, "sane-state")
    env.setdefault("QT_QPA_PLATFORM", "xcb")
    tool = os.path.join(build, "bin/vantle-sane-test")
    run = lambda *args: subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL)  # noqa: E731
    run(tool, "scanner", "dev1")
    run(tool, "set", "dev1", "width=2480", "height=3508")
    app = os.path.join(root, "agent/Vantle Agent.app")
    shutil.copytree(os.path.join(build, "bundles/Vantle Agent.app"), app, symlinks=True)
    link = os.path.join(app, "Contents/SharedSupport/Vantle Scan")
    os.remove(link)
    os.symlink(os.path.join(build, "bundles/Vantle Scan.app"), link)
    run(os.path.join(build, "bin/vantle-buttons"), "install", app)
    os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "vantle"), exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "vantle/sane-buttons.conf"), "w") as f:
        f.write("interval = 250\n")
    companion = os.path.realpath(os.path.join(build, "bundles/Vantle Scan.app/Contents/MacOS/VantleScan"))
    log = os.path.join(env["XDG_STATE_HOME"], "vantle/companion-events.jsonl")
    agent = subprocess.Popen([os.path.join(app, "Contents/MacOS/VantleAgent")], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    results = []
    try:
        time.sleep(3)  # started and polling
        for round_ in range(1, rounds + 1):
            _, seen = log_times(log, 0)
            pressed = time.time()
            run(tool, "press", "dev1", "scan")
            pid = wait(lambda: companion_pids(companion, env["HOME"]), 30, "the companion")[0]
            started = process_start(pid)
            stages = wait(lambda: (lambda s: s if "saved" in s or "failed" in s else None)(log_times(log, seen)[0]),
                          60, "the document")
            if "saved" not in stages:
                sys.exit("companion_press_to_file: the job failed: %r" % stages["failed"][1])
            times = (pressed, started, stages["started"][0], stages["scanned"][0], stages["saved"][0])
            phases = [(b - a) * 1000 for a, b in zip(times, times[1:])]
            results.append(phases)
            print("round %d: %s total_ms=%.0f" % (round_, " ".join("%s_ms=%.0f" % p for p in zip(PHASES, phases)),
                                                  sum(phases)), flush=True)
            run(tool, "release", "dev1", "scan")
            os.kill(pid, signal.SIGTERM)
            wait(lambda: not companion_pids(companion, env["HOME"]), 10, "the companion's end")
            time.sleep(2.5)  # the agent sees it go and polls again
        print("median: %s" % " ".join("%s_ms=%.0f" % (name, statistics.median(r[i] for r in results))
                                      for i, name in enumerate(PHASES)))
    finally:
        stop(agent)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
