"""Presses a person makes, as the SANE data source delivers them: presses of
1 s and of 0.3 s at random moments on a test-backend button that does not
latch (it reads pressed only while held), the data source at its default
read interval, its status function called every 2 s as the agent calls it.

    sane_presses.py BUNDLES_DIR BIN_DIR LONG_PRESSES SHORT_PRESSES

Runs with SANE_CONFIG_DIR and LD_LIBRARY_PATH set for the test backend (set
before the process starts: the loader and SANE read them once). Prints
delivered_long= delivered_short= (percent of the presses that reached a
call as a new press) and pressed_long= pressed_short= (how many there were);
a press delivered twice would count twice, and more than 100 % is a fault.
"""

import ctypes
import importlib.machinery
import importlib.util
import os
import random
import shutil
import sys
import tempfile
import threading
import time


def load_tool(bin_dir):
    loader = importlib.machinery.SourceFileLoader("vantle_sane_test", os.path.join(bin_dir, "vantle-sane-test"))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


class Agent(threading.Thread):
    """Calls the status function every 2 s and counts the changes to a
    nonzero button, as the agent acts on them."""

    def __init__(self, function):
        super().__init__(daemon=True)
        self.function = function
        self.presses = 0
        self.last = None
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.wait(2.0):
            button, location = ctypes.c_uint32(0), ctypes.c_uint32(0)
            status = self.function(ctypes.byref(button), ctypes.byref(location))
            now = (status, button.value)
            if now != self.last and button.value:
                self.presses += 1
            self.last = now


def press_series(tool, agent, count, seconds):
    """`count` presses of `seconds`, each at a random moment after the last
    one's release has had time to reach the agent."""
    before = agent.presses
    for _ in range(count):
        time.sleep(random.uniform(2.6, 4.6))
        tool.main(["press", "dev1", "scan"])
        time.sleep(seconds)
        tool.main(["release", "dev1", "scan"])
    time.sleep(4.6)  # the last one's delivery
    return agent.presses - before


def main():
    bundles, bin_dir, long_presses, short_presses = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    root = tempfile.mkdtemp(prefix="sane-presses-")
    try:
        os.environ["VANTLE_SANE_TEST_STATE"] = os.path.join(root, "state")
        os.environ["XDG_CONFIG_HOME"] = os.path.join(root, "config")  # no settings: the default interval
        tool = load_tool(bin_dir)
        tool.main(["add", "dev1"])
        tool.main(["option", "dev1", "scan", "bool", "0"])
        library = ctypes.CDLL(os.path.join(bundles, "Vantle SANE Scanner.ds/Contents/MacOS/VantleSANEScanner"))
        function = library.GetZKButtonStatus
        function.restype = ctypes.c_int32
        function.argtypes = [ctypes.POINTER(ctypes.c_uint32), ctypes.POINTER(ctypes.c_uint32)]
        agent = Agent(function)
        agent.start()
        time.sleep(3)
        delivered_long = press_series(tool, agent, long_presses, 1.0)
        delivered_short = press_series(tool, agent, short_presses, 0.3)
        agent.stopping.set()
        print("pressed_long=%d delivered_long=%.1f pressed_short=%d delivered_short=%.1f" % (
            long_presses, 100.0 * delivered_long / long_presses, short_presses,
            100.0 * delivered_short / short_presses), flush=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    # The data source's worker runs on; the process ends all the same.
    os._exit(0)


if __name__ == "__main__":
    main()
