"""Press-to-agent latency of the SANE scanner's data source: from the moment
the SANE test backend's state file says a button is pressed to the moment
the companion stand-in receives the agent's Cnct with that button.

    sane_latency.py BIN_DIR AGENT_EXE PRESSES

Runs on a private desktop, in a home of its own (HOME, XDG folders) where
the agent names the SANE data source, with SANE_CONFIG_DIR, LD_LIBRARY_PATH
and VANTLE_SANE_TEST_STATE set for the test backend (device dev1). The
first press launches the companion, so the agent polls from then on; each
measured press comes at a random moment of the poll period. Prints one line
per press (latency_ms=) and a summary (median_ms= worst_ms=).
"""

import datetime
import importlib.machinery
import importlib.util
import json
import os
import random
import signal
import statistics
import subprocess
import sys
import time


def load_tool(bin_dir):
    loader = importlib.machinery.SourceFileLoader("vantle_sane_test", os.path.join(bin_dir, "vantle-sane-test"))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def events(path):
    try:
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")[:-1]
    except FileNotFoundError:
        return []
    result = []
    for raw in lines:
        event = json.loads(raw)
        event["params"] = {p.get("key"): p.get("value") for p in event.get("params", [])}
        result.append(event)
    return result


def wait_for(path, match, after, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = [e for e in events(path)[after:] if match(e)]
        if found:
            return found[0]
        time.sleep(0.01)
    sys.exit("sane_latency: timed out; the companion logged %r" % events(path)[-5:])


def set_button(tool, value):
    lines = tool.load()
    for words in lines:
        if words[0] == "option" and words[1] == "dev1" and words[2] == "scan":
            words[4] = value
    tool.save(lines)


def stop(process):
    """SIGTERM, and SIGKILL when it has not ended within 10 s."""
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()


def main():
    bin_dir, agent_exe, presses = sys.argv[1], sys.argv[2], int(sys.argv[3])
    tool = load_tool(bin_dir)
    log = os.path.join(os.environ["XDG_STATE_HOME"], "vantle", "companion-events.jsonl")
    agent = subprocess.Popen([agent_exe], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        time.sleep(3)  # started and polling
        set_button(tool, "1")
        wait_for(log, lambda e: e.get("id") == "CkSt" and e.get("direction") == "sent", 0, timeout=30)
        seen = len(events(log))
        set_button(tool, "0")
        wait_for(log, lambda e: e.get("id") == "Cnct" and e["params"].get("PmSt") == 0, seen)
        latencies = []
        for _ in range(presses):
            time.sleep(random.uniform(0.2, 2.2))
            seen = len(events(log))
            set_button(tool, "1")
            pressed = time.time()
            event = wait_for(log, lambda e: e.get("id") == "Cnct" and e["params"].get("PmSt") == 1, seen)
            received = datetime.datetime.strptime(event["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(
                tzinfo=datetime.timezone.utc).timestamp()
            latencies.append((received - pressed) * 1000)
            print("latency_ms=%.1f" % latencies[-1], flush=True)
            seen = len(events(log))
            set_button(tool, "0")
            wait_for(log, lambda e: e.get("id") == "Cnct" and e["params"].get("PmSt") == 0, seen)
        print("median_ms=%.1f worst_ms=%.1f" % (statistics.median(latencies), max(latencies)))
    finally:
        stop(agent)


if __name__ == "__main__":
    main()
