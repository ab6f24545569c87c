"""Every command-line use of the stand-ins and tools, with no display at all
(no DISPLAY, no WAYLAND_DISPLAY): each works as it does on a desktop. Runs
inside scripts/desktop-session.sh for its private session bus only.

    command_line_test.py without_display BUNDLES_DIR BIN_DIR
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent_desktop_test as adt  # noqa: E402
import desktop_checks as dc  # noqa: E402

require = adt.require
SYSTEM_EVENTS_APP = "System Events.app/Contents/MacOS/SystemEvents"
SYSTEM_EVENTS_NAME = "org.vantle.systemevents"


def run(world, args, status=0, out=None, err=None):
    """Runs args with the world's environment; its status and output checked."""
    result = adt.subprocess.run(args, env=world.env, stdin=adt.subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=20, check=False)
    what = " ".join(os.path.basename(a) for a in args)
    require("display" not in result.stderr.lower(), "%s needs no display: %s" % (what, result.stderr.strip()))
    require(result.returncode == status, "%s ends with %d, not %d: %s"
            % (what, status, result.returncode, result.stderr.strip()))
    require(out is None or out in result.stdout, "%s prints %r: %r" % (what, out, result.stdout))
    require(err is None or err in result.stderr, "%s says %r: %r" % (what, err, result.stderr))
    return result.stdout


def bus_name_owned(name):
    import dbus  # noqa: PLC0415
    return dbus.SessionBus().name_has_owner(name)


def without_display(world):
    for var in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        world.env.pop(var, None)
    scan = world.companion_exe
    scanner = os.path.join(world.bin, "vantle-scanner")
    inspect = os.environ["VANTLE_PLIST_INSPECT"]
    system_events = os.path.join(world.bundles, SYSTEM_EVENTS_APP)

    # Every program answers --version and --help on standard output and
    # refuses an option it does not know with status 2; the agent starts for
    # none of them.
    programs = {"VantleAgent": world.agent_exe, "VantleScan": scan, "SystemEvents": system_events,
                "vantle-buttons": os.path.join(world.bin, "vantle-buttons"), "vantle-scanner": scanner,
                "plist-inspect": inspect}
    for name, program in programs.items():
        version = run(world, [program, "--version"])
        require(version.startswith(name + " ") and version.count("\n") == 1, "%s --version: %r" % (name, version))
        run(world, [program, "--help"], out="usage: " + name)
        run(world, [program, "-h"], out="usage: " + name)
        run(world, [program, "--no-such-option"], status=2, err="usage: " + name)
        run(world, [program, "--version", "--help"], status=2, err="usage: " + name)
    run(world, [world.agent_exe, "some-file"], status=2, err="usage: VantleAgent")
    require(not bus_name_owned("org.vantle.agent"), "no agent was started on the way")

    # The companion stand-in: every use but the window.
    run(world, [scan, "--help"], out="usage: VantleScan")
    run(world, [scan, "--settings"], out="file " + world.env["XDG_CONFIG_HOME"])
    run(world, [scan, "--set", "start-on-connect", "1"], out="start-on-connect 1")
    run(world, [scan, "--add-job", "Scan to PDF", "5", "1", "0"], out='job 5 "Scan to PDF" button 1 type 0')
    run(world, [scan, "--add-job", "Mail", "6", "2", "1", "/no/such/icon"], out="icon /no/such/icon")
    run(world, [scan, "--remove-job", "6"])
    settings = run(world, [scan, "--settings"], out='job 5 "Scan to PDF"')
    require("job 6" not in settings, "the removed job is gone: %s" % settings)
    run(world, [scan, "--set", "colour", "1"], status=2, err="usage: VantleScan")
    run(world, [scan, "--clear-jobs"])
    run(world, [scan, "--no-job-list"], out="no job list")
    run(world, [scan, "--send-button", "3"], status=1, err="the agent did not take the event")
    peer = dc.Program([os.environ["VANTLE_HOST_EVENT_PEER"], "org.vantle.agent"], env=world.env)
    world.programs.append(peer)
    peer.expect("ready")
    run(world, [scan, "--send-button", "3", "--launch"])

    # The scanner's tool.
    run(world, [scanner, "--help"], out="usage: vantle-scanner")
    for command in (["plug"], ["press", "2"], ["release"], ["status", "-7"]):
        run(world, [scanner] + command)
    run(world, [scanner, "show"], out="connect -7 button 0")
    run(world, [scanner, "remove"])
    run(world, [scanner, "show"], out="no scanner")
    folder = os.path.join(world.root, "data-sources")
    run(world, [scanner, "install", folder], out="installed")
    run(world, [scanner, "uninstall", folder])
    run(world, [scanner, "press", "0"], status=2, err="usage: vantle-scanner")

    # Standing in for the installed agent's SANE scanner: a link of that name
    # in the user's folder of data sources; a folder of the user's own stays.
    sources = os.path.join(world.env["XDG_DATA_HOME"], "vantle/Library/Image Capture/TWAIN Data Sources")
    stand_in = os.path.join(sources, "Vantle SANE Scanner.ds")
    for _ in range(2):
        run(world, [scanner, "stand-in"], out="stands in for Vantle SANE Scanner.ds")
        require(os.path.islink(stand_in) and os.path.isfile(
            os.path.join(stand_in, "Contents/MacOS/VantleSimulatedScanner")), "the link leads to the simulated scanner")
    run(world, [scanner, "stand-in", "off"], out="watches Vantle SANE Scanner.ds again")
    require(not os.path.lexists(stand_in), "stand-in off removed the link")
    os.makedirs(os.path.join(stand_in, "Contents"))
    run(world, [scanner, "stand-in"], status=1, err="left as it is")
    run(world, [scanner, "stand-in", "off"], status=1, err="left as it is")
    require(os.path.isdir(os.path.join(stand_in, "Contents")) and not os.path.islink(stand_in),
            "the user's own folder is untouched")
    run(world, [scanner, "stand-in", "on"], status=2, err="usage: vantle-scanner")

    # The property-list inspector, on the settings file the stand-in wrote.
    run(world, [scan, "--add-job", "Scan to PDF", "5", "1", "0"])
    settings_file = os.path.join(world.env["XDG_CONFIG_HOME"], "vantle/Preferences/org.vantle.scan.plist")
    run(world, [inspect, "--help"], out="usage: plist-inspect")
    run(world, [inspect, settings_file], out='"Scan to PDF"')
    run(world, [inspect, "--full-data", settings_file], out="ZK_AppSetting")
    run(world, [inspect, os.path.join(world.root, "missing.plist")], status=1, err="cannot open the file")

    # System Events: its listing, and serving the login items in the background.
    run(world, [system_events, "--help"], out="usage: SystemEvents")
    run(world, [system_events, "--list"], out="# login items of")
    run(world, [system_events, "--serve"], status=2, err="usage: SystemEvents")
    world.programs.append(dc.Program([system_events], env=world.env))
    dc.wait_until(lambda: bus_name_owned(SYSTEM_EVENTS_NAME), 10, "System Events to take its name on the bus")


CHECKS = {f.__name__: f for f in (without_display,)}

if __name__ == "__main__":
    adt.run(CHECKS)
