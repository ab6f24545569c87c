"""vantle-buttons --list and --watch against the test backend:

    buttons_tool_test.py CHECK BIN_DIR
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sane_world import CheckFailed, SaneWorld, require, wait_until  # noqa: E402


def run_tool(world, *args):
    result = subprocess.run([os.path.join(world.bin, "vantle-buttons")] + list(args), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=20)
    require(result.returncode == 0, "vantle-buttons %s: %s" % (" ".join(args), result.stderr))
    return result.stdout.splitlines()


def expect_line(lines, pattern):
    require(any(re.fullmatch(pattern, line) for line in lines), "a line like %r in %r" % (pattern, lines))


def list_devices(world):
    """Every device, every option with its verdict; a device that cannot be
    opened says why; the device the data source would watch."""
    world.tool("add", "locked", "open=denied")
    world.tool("standard", "dev1")
    world.tool("press", "dev1", "email")
    world.tool("option", "dev1", "huge", "bool", "1", "absurd")
    lines = run_tool(world, "--list")
    print("\n".join(lines))
    expect_line(lines, r"vantletest:locked  usb location 0x00000000")
    expect_line(lines, r"  cannot be opened: connect status 3, access denied.*")
    expect_line(lines, r"vantletest:dev1  usb location 0x00000000")
    expect_line(lines, r"  button +\d+ scan +bool += 0 +not pressed; a press reports 1")
    expect_line(lines, r"  button +\d+ email +bool += 1 +pressed: button status 3")
    expect_line(lines, r"  button +\d+ button 2 +bool += 0 +not pressed; a press reports 102")
    expect_line(lines, r"  button +\d+ function +int += 0 +not pressed; a press reports 200 \+ its value")
    expect_line(lines, r"  button +\d+ button-pressed +string += none .*")
    expect_line(lines, r"  ignored +\d+ page-loaded +bool +a sensor, not a button")
    expect_line(lines, r"  ignored +\d+ mode +string +a setting, not a button")
    expect_line(lines, r"  ignored +\d+ huge +bool +absurd size")
    expect_line(lines, r"the data source watches: vantletest:dev1")


def watch_changes(world):
    """Each change, as the agent would receive it, one line each."""
    world.tool("standard", "dev1")
    watcher = subprocess.Popen([os.path.join(world.bin, "vantle-buttons"), "--watch", "--interval", "50"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    lines = []

    def expect(pattern):
        def seen():
            line = watcher.stdout.readline()
            require(line, "vantle-buttons --watch ended early; printed %r" % lines)
            lines.append(line.rstrip("\n"))
            return re.fullmatch(pattern, lines[-1])
        wait_until(seen, 10, "a line like %r (got %r)" % (pattern, lines), pause=0)

    try:
        expect(r"connect 0 \(ready\) button 0 usb location 0x00000000")
        world.tool("press", "dev1", "scan")
        expect(r"connect 0 \(ready\) button 1 .*")
        world.tool("release", "dev1", "scan")
        expect(r"connect 0 \(ready\) button 0 .*")
        holder = world.hold("dev1")
        expect(r"connect 2 \(busy: another program has the scanner open\) button 0 .*")
        world.release_hold(holder)
        expect(r"connect 0 \(ready\) button 0 .*")
        world.tool("remove", "dev1")
        expect(r"connect -1 \(no scanner\) button 0 .*")
    finally:
        watcher.terminate()
        watcher.wait(timeout=5)
    print("\n".join(lines))


CHECKS = {f.__name__: f for f in (list_devices, watch_changes)}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in CHECKS:
        sys.exit("usage: %s {%s} BIN_DIR" % (sys.argv[0], "|".join(CHECKS)))
    world = SaneWorld(sys.argv[2])
    try:
        CHECKS[sys.argv[1]](world)
    except CheckFailed as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        sys.exit(1)
    finally:
        world.close()
    print("passed")


if __name__ == "__main__":
    main()
