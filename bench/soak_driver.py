"""Drives a running agent as fast as it takes it, for the memory soak of
run-all.sh: menu openings by clicks on its tray icon (each opening reads the
settings file once, which the allocation counter preloaded into the agent
counts), and events posted to it over the session bus.

    soak_driver.py COUNTS_FILE MENUS EVENTS SECONDS

Stops at SECONDS even when not all was driven; prints
"menus=N events=M seconds=S" with what was done.
"""

import os
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "host"))
import desktop_checks as dc  # noqa: E402
import event_wire as wire  # noqa: E402

AGENT_CLASS = "VantleAgent"
AGENT_BUS_NAME = "org.vantle.agent"
BATCH = 25


def settings_reads(counts_file):
    with open(counts_file, "rb") as f:
        return struct.unpack("<4Q", f.read(32))[3]


def open_menus(icon, count, script):
    """Clicks the icon and closes the menu `count` times in one xdotool run."""
    x, y = icon["x"] + icon["w"] // 2, icon["y"] + icon["h"] // 2
    with open(script, "w") as f:
        for _ in range(count):
            f.write("mousemove %d %d click 1 sleep 0.04 key Escape sleep 0.02\n" % (x, y))
    subprocess.run([dc.XDOTOOL, script], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)


def post_events(sender, count):
    # A handled event that changes nothing (no companion, nothing to launch),
    # one nobody handles, and malformed ones.
    kinds = [wire.event("mwZK", "Cnct", [("PmSt", wire.long_param(0)), ("PmLa", wire.long_param(0))]),
             wire.event("mwZK", "Zzzz"), b"VAED\x01junk", b"\xff" * 4000, wire.event("rbJX", "CkSt")[:-3]]
    for i in range(count):
        sender.post(kinds[i % len(kinds)])
    sender.flush()
    sender.call(kinds[0])  # answered only after all before it were taken


def main():
    counts_file, menus, events, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    deadline = time.monotonic() + seconds
    start = time.monotonic()
    icon = dc.wait_for_tray_icon(AGENT_CLASS)
    sender = wire.Sender(AGENT_BUS_NAME)
    first_read = settings_reads(counts_file)
    sent = 0
    handle, script = tempfile.mkstemp(prefix="soak-xdotool-")
    os.close(handle)
    try:
        while time.monotonic() < deadline:
            opened = settings_reads(counts_file) - first_read
            if opened >= menus and sent >= events:
                break
            if opened < menus:
                open_menus(icon, min(BATCH, menus - opened), script)
            if sent < events:
                batch = min(events // max(1, menus // BATCH), events - sent) or events - sent
                post_events(sender, batch)
                sent += batch
    finally:
        os.unlink(script)
    # A menu still open would hold the agent in its tracking mode.
    dc.key("Escape")
    print("menus=%d events=%d seconds=%.1f" % (settings_reads(counts_file) - first_read, sent,
                                               time.monotonic() - start))


if __name__ == "__main__":
    main()
