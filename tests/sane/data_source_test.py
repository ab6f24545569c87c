"""The SANE scanner's data source against the test backend, called as the
agent calls it (its exported status function, through ctypes):

    data_source_test.py CHECK BUNDLES_DIR BIN_DIR

One check per process: SANE reads its configuration once per process.
"""

import ctypes
import fcntl
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sane_world import CheckFailed, SaneWorld, require, wait_until  # noqa: E402

READY, NO_SCANNER, STARTING, BUSY, DENIED, DEVICE_ERROR, NOT_ANSWERING = 0, -1, 1, 2, 3, 4, 5
DEVICE = "dev1"
NAME = "vantletest:" + DEVICE


class Source:
    def __init__(self, bundles):
        self.library = ctypes.CDLL(os.path.join(bundles, "Vantle SANE Scanner.ds/Contents/MacOS/VantleSANEScanner"))
        self.function = self.library.GetZKButtonStatus
        self.function.restype = ctypes.c_int32
        self.function.argtypes = [ctypes.POINTER(ctypes.c_uint32), ctypes.POINTER(ctypes.c_uint32)]

    def read(self):
        button, location = ctypes.c_uint32(0), ctypes.c_uint32(0)
        status = self.function(ctypes.byref(button), ctypes.byref(location))
        return status, button.value

    def wait_for(self, expected, what, timeout=5, pause=0.05):
        seen = []

        def reads_expected():
            seen.append(self.read())
            return seen[-1] == expected

        try:
            wait_until(reads_expected, timeout, what, pause)
        except CheckFailed:
            raise CheckFailed("%s: expected %r, the last reads were %r" % (what, expected, seen[-5:])) from None

    def keeps(self, expected, seconds, what):
        """Every call reads `expected` for that long (several reads and discoveries of the worker)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            got = self.read()
            require(got == expected, "%s: expected %r, read %r" % (what, expected, got))
            time.sleep(0.02)


def option_shapes(world, source):
    """Every shape of button option reports its number while it reads
    pressed; sensors and settings never do."""
    world.tool("standard", DEVICE)
    source.wait_for((READY, 0), "the device ready, no button (page-loaded reads 1)")
    cases = [  # option, value pressed, button status
        ("scan", "1", 1), ("email", "1", 3), ("button+2", "1", 102), ("function", "3", 203),
        ("button-pressed", "copy", 2), ("button-pressed", "button-4", 104), ("button-1", "1", 101),
    ]
    for option, value, number in cases:
        if option == "button-1":
            world.tool("tap", DEVICE, option)
        else:
            world.tool("press", DEVICE, option, value)
        source.wait_for((READY, number), "%s = %s reported as button %d" % (option, value, number))
        if option != "button-1":
            world.tool("release", DEVICE, option)
        source.wait_for((READY, 0), "%s released" % option)
    world.tool("press", DEVICE, "cover-open")
    world.tool("option", DEVICE, "double-feed", "bool", "1", "sensor")
    world.tool("option", DEVICE, "huge", "bool", "1", "absurd")
    time.sleep(0.3)  # several reads of the worker; nothing may turn into a press
    require(source.read() == (READY, 0), "sensors and absurd options are no buttons: %r" % (source.read(),))


def statuses(world, source):
    """Each open or read failure has its own connect status, and the device
    comes back to ready when it clears."""
    world.tool("standard", DEVICE)
    source.wait_for((READY, 0), "ready")
    for setting, status in (("open=denied", DENIED), ("open=io", DEVICE_ERROR), ("read=io", DEVICE_ERROR)):
        world.tool("set", DEVICE, setting)
        source.wait_for((status, 0), setting)
        world.tool("set", DEVICE, "open=ok", "read=ok")
        source.wait_for((READY, 0), "ready again after " + setting)
    holder = world.hold(DEVICE)
    source.wait_for((BUSY, 0), "busy while another process holds the device")
    world.tool("press", DEVICE, "scan")
    time.sleep(0.3)
    require(source.read() == (BUSY, 0), "no press is read while busy: %r" % (source.read(),))
    world.release_hold(holder)
    source.wait_for((READY, 1), "ready, with the press, once the other process let go")


def failing_device(world, source):
    """A device whose open or read fails with I/O errors is looked for again
    at the discovery interval: while SANE lists it, it stays the device and
    its error stays shown (another scanner does not take its place); once
    SANE no longer lists it (unplugged, its backend answering its name with
    I/O errors), there is no scanner. Busy is never looked for."""
    world.tool("standard", DEVICE)
    world.tool("standard", "dev2")
    source.wait_for((READY, 0), "the first device ready")
    for setting in ("open=io", "read=io"):
        world.tool("set", DEVICE, setting)
        source.wait_for((DEVICE_ERROR, 0), setting)
        source.keeps((DEVICE_ERROR, 0), 0.6, "still listed, so still the device (%s)" % setting)
        world.tool("set", DEVICE, "open=ok", "read=ok")
        source.wait_for((READY, 0), "ready again after " + setting)
    world.tool("remove", "dev2")
    for setting in ("open=io", "read=io"):
        world.tool("set", DEVICE, setting)
        source.wait_for((DEVICE_ERROR, 0), setting)
        world.tool("set", DEVICE, "listed=no")
        source.wait_for((NO_SCANNER, 0), "no scanner once the failing device is no longer listed (%s)" % setting)
        world.tool("set", DEVICE, "open=ok", "read=ok", "listed=yes")
        source.wait_for((READY, 0), "found again once plugged in after " + setting)
    holder = world.hold(DEVICE)
    source.wait_for((BUSY, 0), "busy")
    world.tool("set", DEVICE, "listed=no")
    source.keeps((BUSY, 0), 0.6, "busy: the program holding the device shows it is there")
    world.release_hold(holder)


def hung_backend(world, source):
    """A backend that does not return from open: every call still answers
    at once, first with the last values, then with 'not answering'; the
    process can end while the worker is stuck."""
    world.tool("standard", DEVICE)
    source.wait_for((READY, 0), "ready")
    world.tool("set", DEVICE, "open=hang")
    # Calls return while the worker hangs (a stalled call would time the test out).
    source.wait_for((NOT_ANSWERING, 0), "not answering")
    world.tool("set", DEVICE, "open=ok")
    source.wait_for((READY, 0), "ready once the backend returns")
    world.tool("set", DEVICE, "read=hang")
    source.wait_for((NOT_ANSWERING, 0), "not answering in a read")
    # Left hanging: the process must still end (checked by the test's time-out).


def appear_disappear(world, source):
    source.wait_for((NO_SCANNER, 0), "no scanner before any device")
    world.tool("standard", DEVICE)
    source.wait_for((READY, 0), "the device found after it appeared")
    world.tool("press", DEVICE, "scan")
    source.wait_for((READY, 1), "its button")
    world.tool("remove", DEVICE)
    source.wait_for((NO_SCANNER, 0), "no scanner once it disappeared")
    world.tool("standard", "dev2")
    source.wait_for((READY, 0), "another device found once the first had gone")
    world.tool("press", "dev2", "email")
    source.wait_for((READY, 3), "the other device's button")


def short_press(world, source):
    """A latched press that was over before the next read reaches the next
    call, however long after it comes, and only once."""
    world.tool("standard", DEVICE)
    source.wait_for((READY, 0), "ready")
    world.tool("tap", DEVICE, "button-1")
    time.sleep(0.6)  # the worker reads the press, then several releases
    require(source.read() == (READY, 101), "the short press reaches the call after it")
    source.wait_for((READY, 0), "released after it was received")
    world.tool("press", DEVICE, "scan")
    source.wait_for((READY, 1), "a held press")
    world.tool("release", DEVICE, "scan")
    source.wait_for((READY, 0), "a held press released at the next read")


def chosen_device(world, source):
    """The configured device is watched, not the first one."""
    world.tool("standard", "first")
    world.tool("standard", "second")
    source.wait_for((READY, 0), "the configured device ready")
    world.tool("press", "first", "scan")
    time.sleep(0.3)
    require(source.read() == (READY, 0), "the other device's press is not reported")
    world.tool("press", "second", "email")
    source.wait_for((READY, 3), "the configured device's press")
    world.tool("remove", "second")
    source.wait_for((NO_SCANNER, 0), "no scanner when the configured one is gone, though another is there")
    # Plugged in again, its name extends the configured one (as a USB address
    # changes): the configured name stands for it.
    world.tool("standard", "second:5")
    world.tool("press", "second:5", "button-pressed", "copy")
    source.wait_for((READY, 2), "the configured device under a name that extends the configured one")


def never_held(world, source):
    """Between the data source's reads another process can always take the
    device: each try of a second process gets it within a few reads."""
    world.tool("standard", DEVICE)
    source.wait_for((READY, 0), "ready")
    lock = os.open(world.state + "." + DEVICE + ".lock", os.O_RDWR)
    try:
        for attempt in range(20):
            def taken():
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    return True
                except BlockingIOError:
                    return False
            wait_until(taken, 1, "the device free for another process (try %d)" % attempt, pause=0.005)
            fcntl.flock(lock, fcntl.LOCK_UN)
            time.sleep(0.03)
    finally:
        os.close(lock)
    require(source.read() == (READY, 0), "still ready")


CHECKS = {f.__name__: f for f in (option_shapes, statuses, failing_device, hung_backend, appear_disappear,
                                  short_press, chosen_device, never_held)}
SETTINGS = {"chosen_device": {"device": "vantletest:second"}, "never_held": {"read_ms": 50}}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in CHECKS:
        sys.exit("usage: %s {%s} BUNDLES_DIR BIN_DIR" % (sys.argv[0], "|".join(CHECKS)))
    world = SaneWorld(sys.argv[3], **SETTINGS.get(sys.argv[1], {}))
    status = 0
    try:
        CHECKS[sys.argv[1]](world, Source(sys.argv[2]))
        print("passed")
    except CheckFailed as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        status = 1
    finally:
        world.close()
    # The data source's worker may be stuck in the backend; the process
    # ends all the same, as the agent's does.
    sys.exit(status)


if __name__ == "__main__":
    main()
