#!/usr/bin/env python3
"""The installed package, inside the fresh system, as a user on a private
desktop (scripts/install-test.sh runs it through desktop-session.sh):

    inside.py first          every installed program answers --version; started
                             from the menu entry's Exec, the agent docks its
                             icon, finds the installed System Events, SANE
                             data source and companion, becomes a login item
                             and leaves the login items of the programs
                             installed with it alone; a second start from the
                             menu hands over to it (one agent, one icon); dex
                             starts it from its autostart entry, as at the next
                             login; the simulated scanner then stands in for
                             the SANE one (vantle-scanner stand-in) and a press
                             of its button launches the companion
    inside.py after-upgrade  after the package was installed again over itself:
                             the stand-in is still there and still works

SANE reads only the test's own configuration (TEST_SANE), which lists only
the project's test backend, copied there from the build tree by the script:
SANE's stock one probes the network, and the backend is no part of the
package."""
import glob
import os
import plistlib
import signal
import subprocess
import sys

import desktop_checks as dc

LIB = "/usr/lib/vantle"
ENTRY = "/usr/share/applications/org.vantle.agent.desktop"


def entry_value(path, key):
    with open(path) as f:
        for line in f:
            if line.startswith(key + "="):
                return line[len(key) + 1:].rstrip("\n")
    return None


# The agent's executable, as the menu entry names it.
AGENT = entry_value(ENTRY, "TryExec")
COMPANION = LIB + "/Applications/Vantle Scan.app/Contents/MacOS/VantleScan"
SYSTEM_EVENTS = LIB + "/Applications/System Events.app/Contents/MacOS/SystemEvents"
# Every installed program and the name its --version answers with.
PROGRAMS = {"VantleAgent": AGENT, "VantleScan": COMPANION, "SystemEvents": SYSTEM_EVENTS,
            "vantle-buttons": "/usr/bin/vantle-buttons", "vantle-scanner": "/usr/bin/vantle-scanner"}
AUTOSTART = os.path.expanduser("~/.config/autostart")
TEST_SANE = "/opt/vantle-test/sane"
SANE_DATA_SOURCE = "Vantle SANE Scanner.ds"


def step(text):
    print("inside: " + text, flush=True)


def processes_of(executable):
    pids = []
    for exe in glob.glob("/proc/[0-9]*/exe"):
        try:
            if os.readlink(exe) == executable:
                pids.append(int(exe.split("/")[2]))
        except OSError:
            pass
    return pids


def end_all(executable):
    for pid in processes_of(executable):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    dc.wait_until(lambda: not processes_of(executable), 15, executable + " to end")


def write_entry(name, exec_line, bundle=None, order=0):
    """An autostart entry; with `bundle`, as System Events writes a login item."""
    os.makedirs(AUTOSTART, exist_ok=True)
    text = "[Desktop Entry]\nType=Application\nName=%s\nExec=%s\n" % (name, exec_line)
    if bundle:
        text += "X-Vantle-Login-Path=%s\nX-Vantle-Login-Hidden=false\nX-Vantle-Login-Order=%d\n" % (bundle, order)
    with open(os.path.join(AUTOSTART, name), "w") as f:
        f.write(text)


def own_entries():
    found = []
    for path in sorted(glob.glob(os.path.join(AUTOSTART, "vantle-login-item-*.desktop"))):
        with open(path) as f:
            text = f.read()
        if "TryExec=" + AGENT + "\n" in text:
            found.append(path)
    return found


def dex(*args):
    """dex's status; what it starts inherits its output, so that goes to a
    file (a pipe would stay open as long as the agent runs)."""
    with open(os.path.expanduser("~/dex.log"), "a") as log:
        status = subprocess.run(["dex", *args], stdout=log, stderr=log, check=False).returncode
    if status != 0:
        raise dc.CheckFailed("dex %s: status %d" % (" ".join(args), status))


def use_test_sane():
    """Everything started from here on (the agent, the companion it
    launches) sees only the test backend's devices."""
    os.environ["SANE_CONFIG_DIR"] = TEST_SANE + "/config"
    os.environ["LD_LIBRARY_PATH"] = TEST_SANE + "/lib"
    os.environ["VANTLE_SANE_TEST_STATE"] = os.path.expanduser("~/sane-test-state")


def sane_test(*args):
    subprocess.run(["python3", TEST_SANE + "/vantle-sane-test", *args], check=True)


def versions_answered():
    """--version of every installed program: its name and version on
    standard output, status 0, no display needed; the agent starts none."""
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    for name, program in PROGRAMS.items():
        result = subprocess.run([program, "--version"], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=20, check=False)
        if result.returncode != 0 or not result.stdout.startswith(name + " ") or result.stderr:
            raise dc.CheckFailed("%s --version: %r" % (program, result))
    if processes_of(AGENT):
        raise dc.CheckFailed("VantleAgent --version started an agent")
    step("every installed program answers --version: " + ", ".join(PROGRAMS))


def second_start_hands_over():
    """The menu entry chosen again while the agent runs: one agent, one icon."""
    first = processes_of(AGENT)
    dex(ENTRY)
    dc.wait_until(lambda: processes_of(AGENT) == first, 15, "the second start to hand over and end")
    icons = dc.tray_icons("VantleAgent")
    if len(icons) != 1:
        raise dc.CheckFailed("%d icons of the agent in the tray" % len(icons))
    step("a second start from the menu handed over to the running agent: one agent, one icon")


def press_launches_companion(what):
    """The simulated scanner's button launches the installed companion."""
    subprocess.run(["vantle-scanner", "plug"], check=True)
    subprocess.run(["vantle-scanner", "press", "1"], check=True)
    dc.wait_until(lambda: processes_of(COMPANION), 30, "the installed companion, launched by " + what)
    subprocess.run(["vantle-scanner", "release"], check=True)


def stand_in_link():
    return os.path.expanduser("~/.local/share/vantle/Library/Image Capture/TWAIN Data Sources/" + SANE_DATA_SOURCE)


def try_without_a_scanner():
    """The way to try the agent without a scanner, touching nothing under /usr."""
    out = subprocess.run(["vantle-scanner", "stand-in"], check=True, capture_output=True, text=True).stdout
    if not os.path.islink(stand_in_link()):
        raise dc.CheckFailed("vantle-scanner stand-in made no link: %r" % out)
    dex(ENTRY)
    dc.wait_for_tray_icon("VantleAgent", 30)
    press_launches_companion("the simulated scanner standing in")
    step("the simulated scanner stands in for the SANE scanner: its button launched the companion")
    end_all(AGENT)
    end_all(COMPANION)
    end_all(SYSTEM_EVENTS)


def after_upgrade():
    if not os.path.islink(stand_in_link()):
        raise dc.CheckFailed("the stand-in is gone after the upgrade")
    dex(ENTRY)
    dc.wait_for_tray_icon("VantleAgent", 30)
    press_launches_companion("the simulated scanner after the upgrade")
    step("after the upgrade the simulated scanner still stands in")
    end_all(AGENT)
    end_all(COMPANION)
    end_all(SYSTEM_EVENTS)
    subprocess.run(["vantle-scanner", "stand-in", "off"], check=True, stdout=subprocess.DEVNULL)
    if os.path.lexists(stand_in_link()):
        raise dc.CheckFailed("vantle-scanner stand-in off left the link")
    return 0


def main():
    versions_answered()
    with open(os.path.dirname(AGENT) + "/../Info.plist", "rb") as f:
        named = plistlib.load(f).get("WQDataSourceName")
    if named != SANE_DATA_SOURCE:
        raise dc.CheckFailed("the installed agent watches %r, not the SANE scanner" % named)
    # vantle-buttons install, for an agent of the user's own, takes the installed data source.
    own = os.path.expanduser("~/own/Vantle Agent.app")
    os.makedirs(own + "/Contents")
    with open(own + "/Contents/Info.plist", "wb") as f:
        plistlib.dump({"WQDataSourceName": "Vantle Simulated Scanner.ds"}, f)
    subprocess.run(["vantle-buttons", "install", own, os.path.expanduser("~/own/sources")], check=True,
                   stdout=subprocess.DEVNULL)
    with open(own + "/Contents/Info.plist", "rb") as f:
        named = plistlib.load(f).get("WQDataSourceName")
    if named != SANE_DATA_SOURCE or not os.path.isfile(
            os.path.expanduser("~/own/sources/" + SANE_DATA_SOURCE + "/Contents/MacOS/VantleSANEScanner")):
        raise dc.CheckFailed("vantle-buttons install did not install the installed data source (%r)" % named)
    step("the installed agent names the SANE scanner; vantle-buttons install serves an agent of one's own")

    use_test_sane()
    sane_test("standard", "dev1")

    # Login items of programs installed with the agent, there before its start.
    write_entry("vantle-login-item-1.desktop", '"%s"' % COMPANION, LIB + "/Applications/Vantle Scan.app", 1)
    write_entry("vantle-login-item-2.desktop", '"%s"' % SYSTEM_EVENTS, LIB + "/Applications/System Events.app", 2)
    write_entry("other.desktop", "/usr/bin/xwininfo -root")
    seeded = sorted(os.listdir(AUTOSTART))

    step("the agent starts from the menu entry's Exec")
    dex(ENTRY)
    dc.wait_for_tray_icon("VantleAgent", 30)
    step("its icon docked")
    second_start_hands_over()
    dc.wait_until(lambda: processes_of(SYSTEM_EVENTS), 15, "the installed System Events")
    dc.wait_until(own_entries, 15, "the agent's autostart entry")
    step("System Events runs from the installed bundle; the autostart entry: " + own_entries()[0])
    missing = [name for name in seeded if not os.path.exists(os.path.join(AUTOSTART, name))]
    if missing:
        raise dc.CheckFailed("login items removed at the agent's start: %s" % missing)
    step("the login items of the companion, System Events and another program stay")

    # The installed SANE data source reads the press; the installed companion starts.
    sane_test("press", "dev1", "scan")
    dc.wait_until(lambda: processes_of(COMPANION), 30, "the installed companion, launched by the scanner's button")
    sane_test("release", "dev1", "scan")
    step("a press of the scanner's button (through SANE) launched the installed companion")

    # Log out: the agent ends as at logout, the companion with it.
    end_all(AGENT)
    end_all(COMPANION)
    end_all(SYSTEM_EVENTS)
    if not own_entries():
        raise dc.CheckFailed("the agent's autostart entry went at its end")
    for name in seeded:
        os.remove(os.path.join(AUTOSTART, name))

    step("next login: dex starts the autostart entries")
    dex("-a", "-s", AUTOSTART)
    dc.wait_until(lambda: processes_of(AGENT), 15, "the agent, started from its autostart entry")
    dc.wait_for_tray_icon("VantleAgent", 30)
    step("the agent is back in the tray")
    end_all(AGENT)
    end_all(COMPANION)
    end_all(SYSTEM_EVENTS)
    try_without_a_scanner()
    return 0


if __name__ == "__main__":
    try:
        phases = {"first": main, "after-upgrade": after_upgrade}
        if len(sys.argv) != 2 or sys.argv[1] not in phases:
            sys.exit("usage: inside.py {first|after-upgrade}")
        sys.exit(phases[sys.argv[1]]())
    except dc.CheckFailed as e:
        print("inside: FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)
