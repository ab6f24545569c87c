"""The SANE scanner's data source against the test backend, called as the
agent calls it (its exported status function, through ctypes):

    data_source_test.py CHECK BUNDLES_DIR BIN_DIR

One check per process: SANE reads its configuration once per process.
"""

import _ctypes
import ctypes
import fcntl
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sane_world import CheckFailed, SaneWorld, require, wait_until  # noqa: E402

READY, NO_SCANNER, STARTING, BUSY, DENIED, DEVICE_ERROR, NOT_ANSWERING = 0, -1, 1, 2, 3, 4, 5
DEVICE = "dev1"
NAME = "vantletest:" + DEVICE


class Source:
    def __init__(self, bundles):
        self.path = os.path.join(bundles, "Vantle SANE Scanner.ds/Contents/MacOS/VantleSANEScanner")
        self.library = ctypes.CDLL(self.path)
        self.function = self.library.GetZKButtonStatus
        self.function.restype = ctypes.c_int32
        self.function.argtypes = [ctypes.POINTER(ctypes.c_uint32), ctypes.POINTER(ctypes.c_uint32)]

    def read(self):
        button, location = ctypes.c_uint32(0), ctypes.c_uint32(0)
        status = self.function(ctypes.byref(button), ctypes.byref(location))
        return status, button.value

    # Generous: a loaded machine or a slow build only makes the wait longer.
    def wait_for(self, expected, what, timeout=15, pause=0.05):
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
    source.wait_for((NOT_ANSWERING, 0), "not answering", timeout=30)
    world.tool("set", DEVICE, "open=ok")
    source.wait_for((READY, 0), "ready once the backend returns")
    world.tool("set", DEVICE, "read=hang")
    source.wait_for((NOT_ANSWERING, 0), "not answering in a read", timeout=30)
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


def phantom_presses(world, source):
    """Sensors shaped like buttons (hardware-set bools, a function selector
    shown on the display) are no presses, and hide no real button after them."""
    world.tool("add", DEVICE)
    for sensor in ("power-save", "need-calibration", "top-edge", "doc-in-adf"):
        world.tool("option", DEVICE, sensor, "bool", "1")
    world.tool("option", DEVICE, "function", "int", "3", "desc=Function+selected+on+the+display")
    world.tool("option", DEVICE, "scan", "bool", "0")
    source.wait_for((READY, 0), "ready with no button, though every sensor reads set")
    source.keeps((READY, 0), 1.0, "no phantom press")
    world.tool("press", DEVICE, "scan")
    source.wait_for((READY, 1), "the real button after the sensors")


def fnv_number(name):
    """The number of a name that is no known button (1000 + a hash)."""
    value = 2166136261
    for byte in name.encode():
        value = ((value ^ byte) * 16777619) % 2 ** 32
    return 1000 + value % 9000


def extra_buttons(world, source):
    """An option the settings name under extra-buttons is read as a button."""
    world.tool("add", DEVICE)
    world.tool("option", DEVICE, "power-save", "bool", "0")
    world.tool("option", DEVICE, "top-edge", "bool", "1")
    source.wait_for((READY, 0), "ready")
    world.tool("press", DEVICE, "power-save")
    source.wait_for((READY, fnv_number("power-save")), "the option named in the settings pressed")


def no_repeat_after_busy(world, source):
    """A press starts a scan, which holds the device: a button still down when
    the scan ends (or after access was denied a while) is the press the agent
    had, not a new one; a new press still comes through."""
    world.tool("standard", DEVICE)
    source.wait_for((READY, 0), "ready")
    world.tool("press", DEVICE, "scan")
    source.wait_for((READY, 1), "the press")
    holder = world.hold(DEVICE)
    source.wait_for((BUSY, 0), "busy while the scan runs")
    world.release_hold(holder)
    source.wait_for((READY, 0), "ready after the scan, the button still down")
    source.keeps((READY, 0), 0.6, "the button held through the scan is no new press")
    world.tool("set", DEVICE, "open=denied")
    source.wait_for((DENIED, 0), "denied")
    world.tool("set", DEVICE, "open=ok")
    source.wait_for((READY, 0), "ready again")
    source.keeps((READY, 0), 0.6, "the button held through the denial is no new press")
    world.tool("press", DEVICE, "email")
    source.wait_for((READY, 3), "another button pressed")


def press_between_calls(world, source):
    """The agent calls every 2 s. A press on a backend that does not latch,
    begun and ended between two calls, reaches the next call; the reads do
    not follow the calls' rhythm."""
    world.tool("standard", DEVICE)
    source.wait_for((READY, 0), "ready")
    for _ in range(3):  # steady calls, as the agent's
        time.sleep(2)
        source.read()
    for round in range(2):
        time.sleep(0.5)
        world.tool("press", DEVICE, "scan")
        time.sleep(1.0)  # many reads of the worker
        world.tool("release", DEVICE, "scan")
        time.sleep(0.5)
        got = source.read()
        require(got == (READY, 1), "press %d, over before the call, reaches it: read %r" % (round, got))
        time.sleep(2)
        got = source.read()
        require(got == (READY, 0), "then its release: read %r" % (got,))


def better_device_appears(world, source):
    """A device that cannot be opened is watched only for want of another: a
    scanner with buttons that appears later takes its place, and
    vantle-buttons --list names the device the data source watches."""
    world.tool("add", "locked", "open=denied")
    source.wait_for((DENIED, 0), "the one device there, which cannot be opened")
    listed = list_lines(world)
    require("the data source watches: vantletest:locked, for want of another, and keeps looking for a scanner "
            "with buttons" in listed, "--list tells the device watched for want of another: %r" % listed)
    world.tool("standard", DEVICE)
    source.wait_for((READY, 0), "the scanner with buttons, once it appeared")
    world.tool("press", DEVICE, "scan")
    source.wait_for((READY, 1), "its press")
    listed = list_lines(world)
    require("the data source watches: vantletest:dev1" in listed, "--list agrees: %r" % listed)


def list_lines(world):
    result = subprocess.run([os.path.join(world.bin, "vantle-buttons"), "--list"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    require(result.returncode == 0, "vantle-buttons --list: %s" % result.stderr)
    return result.stdout.splitlines()


def press_before_found(world, source):
    """A scanner plugged in with a press latched: looking for it does not use
    the press up, the agent receives it."""
    source.wait_for((NO_SCANNER, 0), "no scanner before any device")
    with open(world.state + ".new", "w") as f:  # plugged in with the press, in one step
        f.write("device quiet\noption quiet mode string Color settable\n"
                "device dev1\noption dev1 scan bool 0\noption dev1 button-1 int 1 latched\n")
    os.replace(world.state + ".new", world.state)
    source.wait_for((READY, 101), "the latched press")


def never_unloaded(world, source):
    """The agent's loader may close the library while its worker runs: it
    stays loaded, and the worker and the function go on. The object is
    marked never to be unloaded (a symbol of the C++ library may keep it
    loaded today, but nothing promises that)."""
    dynamic = subprocess.run(["readelf", "-d", source.path], stdout=subprocess.PIPE, text=True, check=True).stdout
    require(any("FLAGS_1" in line and "NODELETE" in line for line in dynamic.splitlines()),
            "the data source is built never to be unloaded (-z nodelete): %s" % dynamic)
    world.tool("standard", DEVICE)
    source.wait_for((READY, 0), "ready: the worker runs")
    _ctypes.dlclose(source.library._handle)
    try:
        ctypes.CDLL(source.path, mode=os.RTLD_NOLOAD)
    except OSError:
        raise CheckFailed("unloaded by a close while its worker runs") from None
    world.tool("press", DEVICE, "scan")
    source.wait_for((READY, 1), "the worker still reads after the close")


CHECKS = {f.__name__: f for f in (option_shapes, statuses, failing_device, hung_backend, appear_disappear,
                                  short_press, chosen_device, never_held, phantom_presses, extra_buttons,
                                  no_repeat_after_busy, press_between_calls, better_device_appears,
                                  press_before_found, never_unloaded)}
SETTINGS = {"chosen_device": {"device": "vantletest:second"},
            "extra_buttons": {"settings": "extra-buttons = power-save, dial\n"}}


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
