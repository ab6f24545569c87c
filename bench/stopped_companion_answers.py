"""The host's calls to the agent's status item while the companion is
stopped (SIGSTOP) and the agent's own refresh of the menu waits for it:
how long each answer takes. Debian's watcher and host on the run's private
desktop, the agent and companion as a person runs them.

    stopped_companion_answers.py BUNDLES_DIR BIN_DIR SECONDS

Prints "calls=N median_ms=M worst_ms=W" (each call a host makes, in turn,
for SECONDS).
"""

import os
import signal
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "host"))
import agent_desktop_test as adt  # noqa: E402
import sni_desktop_test as sni  # noqa: E402


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    world = adt.World(sys.argv[1], sys.argv[2], "bench")
    desktop = sni.Desktop(world)
    companion = None
    try:
        _, item, menu, companion = sni._stopped_companion(world, desktop)
        os.kill(companion, signal.SIGSTOP)
        menu.AboutToShow(0, dbus_interface=sni.MENU)  # the refresh now waits for the companion
        took = []
        deadline = time.monotonic() + float(sys.argv[3])
        while time.monotonic() < deadline:
            for _, call in sni.host_calls(item, menu):
                start = time.perf_counter()
                call()
                took.append((time.perf_counter() - start) * 1000)
        print("calls=%d median_ms=%.3f worst_ms=%.3f" % (len(took), statistics.median(took), max(took)))
    finally:
        if companion:
            os.kill(companion, signal.SIGCONT)
        desktop.stop()
        world.close()


if __name__ == "__main__":
    main()
