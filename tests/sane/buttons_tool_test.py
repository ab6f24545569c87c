"""vantle-buttons --list and --watch against the test backend:

    buttons_tool_test.py CHECK BIN_DIR
"""

import os
import plistlib
import re
import select
import shutil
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
    expect_line(lines, r"vantletest:locked  usb location 0x00000000: opening it")
    expect_line(lines, r"  cannot be opened: connect status 3, access denied.*")
    expect_line(lines, r"vantletest:dev1  usb location 0x00000000: opening it")
    expect_line(lines, r"  button +\d+ scan +bool += 0 +not pressed; a press reports 1")
    expect_line(lines, r"  button +\d+ email +bool += 1 +pressed: button status 3")
    expect_line(lines, r"  button +\d+ button 2 +bool += 0 +not pressed; a press reports 102")
    expect_line(lines, r"  button +\d+ function +int += 0 +not pressed; a press reports 200 \+ its value")
    expect_line(lines, r"  button +\d+ button-pressed +string += none .*")
    expect_line(lines, r"  ignored +\d+ page-loaded +bool +a sensor, not a button")
    expect_line(lines, r"  ignored +\d+ mode +string +a setting, not a button")
    expect_line(lines, r"  ignored +\d+ huge +bool +absurd size")
    expect_line(lines, r"the data source watches: vantletest:dev1")

    # Sensors of a button's shape are left out, each with its reason.
    world.tool("option", "dev1", "power-save", "bool", "1")
    world.tool("option", "dev1", "function", "int", "2", "desc=Function+selected+on+the+display")
    lines = run_tool(world, "--list")
    expect_line(lines, r"  ignored +\d+ power-save +bool +not known as a button \(a sensor\?\); "
                       r"extra-buttons in the settings counts it")
    expect_line(lines, r"  ignored +\d+ function +int +not described as a button or function key .*")

    # A setting the data source skips is told, with its line.
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "vantle", "sane-buttons.conf"), "a") as f:
        f.write("devcie = vantletest:locked\n")
    result = subprocess.run([os.path.join(world.bin, "vantle-buttons"), "--list"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=20)
    require(result.returncode == 0 and re.search(r"sane-buttons.conf line 4: unknown key \"devcie\"", result.stderr),
            "the misspelt key told: %r" % result.stderr)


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


def install_all_or_nothing(world):
    """install either names the data source in the agent's Info.plist with
    the new bundle in place, or fails with a message and leaves the earlier
    installation and the Info.plist as they were."""
    built = os.path.join(os.path.dirname(world.bin), "bundles", "Vantle SANE Scanner.ds")
    # A tool of our own beside a bundle of our own, so the bundle can be made to fail.
    layout = os.path.join(world.root, "layout")
    os.makedirs(os.path.join(layout, "bin"))
    shutil.copy2(os.path.join(world.bin, "vantle-buttons"), os.path.join(layout, "bin"))
    source = os.path.join(layout, "bundles", "Vantle SANE Scanner.ds")
    shutil.copytree(built, source)
    agent = os.path.join(world.root, "Vantle Agent.app")
    os.makedirs(os.path.join(agent, "Contents"))
    info = os.path.join(agent, "Contents", "Info.plist")
    with open(info, "wb") as f:
        plistlib.dump({"CFBundleIdentifier": "agent", "WQDataSourceName": "Earlier.ds"}, f)
    folder = os.path.join(world.root, "sources")
    installed = os.path.join(folder, "Vantle SANE Scanner.ds")
    os.makedirs(installed)
    open(os.path.join(installed, "earlier"), "w").close()

    def install(what, agent_path=agent, into=folder):
        result = subprocess.run([os.path.join(layout, "bin", "vantle-buttons"), "install", agent_path, into],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                timeout=20)
        print("%s: %d %s" % (what, result.returncode, result.stderr.strip()))
        return result

    def unchanged(what):
        require(os.path.exists(os.path.join(installed, "earlier")), "%s: the earlier installation kept" % what)
        require(sorted(os.listdir(folder)) == ["Vantle SANE Scanner.ds"], "%s: nothing else left in %s: %r"
                % (what, folder, os.listdir(folder)))
        with open(info, "rb") as f:
            require(plistlib.load(f)["WQDataSourceName"] == "Earlier.ds", "%s: the Info.plist as it was" % what)

    failures = [  # what, how it is made to fail, the message
        ("not a bundle", lambda: None, "is not the agent's bundle"),
        ("the Info.plist cannot be written",  # a folder where its new copy would go
         lambda: os.makedirs(os.path.join(info + ".new", "in-the-way")), "Info.plist: Is a directory"),
        ("the bundle cannot be copied whole",
         lambda: os.mkfifo(os.path.join(source, "Contents", "a-fifo")), "cannot install"),
    ]
    for what, make_fail, message in failures:
        make_fail()
        result = install(what, world.root if what == "not a bundle" else agent)
        require(result.returncode == 1 and message in result.stderr and "vantle-buttons: " in result.stderr,
                "%s: fails with %r: %d %r" % (what, message, result.returncode, result.stderr))
        unchanged(what)
    shutil.rmtree(info + ".new")
    os.remove(os.path.join(source, "Contents", "a-fifo"))
    result = install("installed")
    require(result.returncode == 0, "installed: %r" % result.stderr)
    require(sorted(os.listdir(folder)) == ["Vantle SANE Scanner.ds"], "only the data source: %r" % os.listdir(folder))
    require(not os.path.exists(os.path.join(installed, "earlier")) and
            os.path.isfile(os.path.join(installed, "Contents", "MacOS", "VantleSANEScanner")),
            "the new bundle in place")
    with open(info, "rb") as f:
        require(plistlib.load(f) == {"CFBundleIdentifier": "agent", "WQDataSourceName": "Vantle SANE Scanner.ds"},
                "the Info.plist names the data source and keeps the rest")
    fresh = os.path.join(world.root, "fresh", "sources")
    require(install("installed where there was none", into=fresh).returncode == 0 and
            os.listdir(fresh) == ["Vantle SANE Scanner.ds"], "installed into a new folder: %r" % os.listdir(fresh))


def list_hung_backend(world):
    """A backend that hangs in an open: --list says which device it opens
    before it opens it, gives up on it after a few seconds with a line that
    says so, and goes on with the next device."""
    world.tool("add", "stuck", "open=hang")
    world.tool("standard", "dev2")
    tool = subprocess.Popen([os.path.join(world.bin, "vantle-buttons"), "--list"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = tool.stdout.fileno()
    try:
        # Read as written: the device is named while its open still hangs,
        # seconds before the tool gives up on it.
        first = b""
        while b"stuck" not in first:
            ready, _, _ = select.select([out], [], [], 30)
            require(ready, "the device named before its open; printed %r" % first)
            chunk = os.read(out, 65536)
            require(chunk, "vantle-buttons --list ended early; printed %r" % first)
            first += chunk
        require(re.search(rb"vantletest:stuck  usb location 0x00000000: opening it", first) and
                b"did not answer" not in first, "the device named before its open, at once: %r" % first)
        rest = b""
        while True:
            ready, _, _ = select.select([out], [], [], 60)
            require(ready, "vantle-buttons --list gave up on the hung device; printed %r" % (first + rest))
            chunk = os.read(out, 65536)
            if not chunk:
                break
            rest += chunk
    finally:
        tool.kill()
        tool.wait()
    first, rest = first.decode(), rest.decode()
    lines = (first + rest).splitlines()
    print("\n".join(lines))
    expect_line(lines, r"  its SANE backend did not answer within 5 s: left out \(connect status 5, not answering.*")
    expect_line(lines, r"  button +\d+ scan +bool += 0 +not pressed; a press reports 1")
    expect_line(lines, r"the data source watches: vantletest:dev2")


def install_keeps_the_only_copy(world):
    """A backup left by an interrupted install, with nothing installed beside
    it, is the only copy: install puts it back rather than deleting it, even
    when the install then fails."""
    folder = os.path.join(world.root, "sources")
    leftover = os.path.join(folder, ".Vantle SANE Scanner.ds.old")
    os.makedirs(os.path.join(leftover, "Contents"))
    open(os.path.join(leftover, "Contents", "mine"), "w").close()
    agent = os.path.join(world.root, "Vantle Agent.app")
    os.makedirs(os.path.join(agent, "Contents"))
    info = os.path.join(agent, "Contents", "Info.plist")
    with open(info, "wb") as f:
        plistlib.dump({"CFBundleIdentifier": "agent"}, f)
    os.makedirs(os.path.join(info + ".new", "in-the-way"))  # the Info.plist cannot be written
    result = subprocess.run([os.path.join(world.bin, "vantle-buttons"), "install", agent, folder],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            timeout=20)
    print(result.stdout, result.stderr)
    require(result.returncode == 1, "the install fails: %r" % result.stderr)
    require(os.path.exists(os.path.join(folder, "Vantle SANE Scanner.ds", "Contents", "mine")),
            "the only copy kept, in place: %r" % os.listdir(folder))
    shutil.rmtree(info + ".new")
    result = subprocess.run([os.path.join(world.bin, "vantle-buttons"), "install", agent, folder],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            timeout=20)
    require(result.returncode == 0, "installed: %r" % result.stderr)
    require(sorted(os.listdir(folder)) == ["Vantle SANE Scanner.ds"], "only the data source: %r" % os.listdir(folder))


CHECKS = {f.__name__: f for f in (list_devices, watch_changes, install_all_or_nothing, list_hung_backend,
                                  install_keeps_the_only_copy)}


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
