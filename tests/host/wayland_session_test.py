"""The agent on a Wayland desktop: sway, with waybar's tray as the
StatusNotifierItem host, the agent on Qt's Wayland platform.

    wayland_session_test.py BUNDLES_DIR BIN_DIR

sway refuses to run as root, so a root caller runs the whole check as the
unprivileged user `nobody`. sway runs on its X11 backend inside a private
Xvfb (pixman renderer): a headless sway has no pointer to click waybar's
tray with, while the X11 backend gives it the X server's pointer, which
xdotool drives. Screenshots are taken with grim (and the X root window).
Everything started here is ended by its pid.
"""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

UNPRIVILEGED = 65534

SKIPPED = 77  # CTest's SKIP_RETURN_CODE for this check

if __name__ == "__main__" and os.getuid() == 0:
    as_nobody = ["/usr/bin/setpriv", "--reuid=%d" % UNPRIVILEGED, "--regid=%d" % UNPRIVILEGED, "--clear-groups", "--"]
    # A checkout in a private home folder cannot be read by that user: say so
    # and skip rather than fail on a permission.
    if len(sys.argv) == 3:
        agent = os.path.join(sys.argv[1], "Vantle Agent.app/Contents/MacOS/VantleAgent")
        readable = subprocess.run(as_nobody + ["/usr/bin/test", "-r", os.path.abspath(__file__), "-a", "-x", agent],
                                  check=False).returncode == 0
        if not readable:
            print("SKIPPED: uid %d cannot read this checkout or run %s; sway refuses root, so the Wayland check "
                  "needs a checkout others can read" % (UNPRIVILEGED, agent))
            sys.exit(SKIPPED)
    os.execv(as_nobody[0], ["setpriv"] + as_nobody[1:] + ["/usr/bin/python3", os.path.abspath(__file__)] + sys.argv[1:])

import dbus  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent_desktop_test as adt  # noqa: E402
import desktop_checks as dc  # noqa: E402

require = adt.require
WATCHER_NAME = "org.kde.StatusNotifierWatcher"


class Session:
    """Xvfb, a session bus, sway (with waybar), in a folder of their own."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="wayland-session-")
        self.processes = []
        self.runtime = os.path.join(self.root, "run")
        os.mkdir(self.runtime, 0o700)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": os.path.join(self.root, "home"),
                    "XDG_RUNTIME_DIR": self.runtime, "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
                    "NO_AT_BRIDGE": "1", "GTK_A11Y": "none", "LANG": "C.UTF-8"}
        os.makedirs(os.path.join(self.env["XDG_CONFIG_HOME"], "waybar"))
        os.mkdir(self.env["HOME"])

    def _start(self, args, log, **extra):
        env = dict(self.env, **extra)
        with open(os.path.join(self.root, log), "w") as out:
            process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        self.processes.append(process)
        return process

    def start(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x480x24", "-nolisten",
                                 "tcp", "-noreset"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write_end)
        with os.fdopen(read_end) as told:
            self.env["DISPLAY"] = ":" + told.readline().strip()
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--nopidfile", "--print-address=1",
                              "--print-pid=1", "--address=unix:dir=" + self.runtime], env=self.env,
                             stdout=subprocess.PIPE, text=True, check=True).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
        self.bus_pid = int(bus[1])

        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "waybar", "config"), "w") as f:
            json.dump({"layer": "top", "position": "top", "height": 30, "modules-right": ["tray"],
                       "tray": {"icon-size": 22, "spacing": 4}}, f)
        sway_config = os.path.join(self.root, "sway.conf")
        with open(sway_config, "w") as f:
            f.write("output * resolution 800x480 position 0 0\nbar {\n    swaybar_command waybar\n}\n")
        self.sway = self._start(["sway", "-c", sway_config], "sway.log", WLR_BACKENDS="x11", WLR_RENDERER="pixman",
                                WLR_LIBINPUT_NO_DEVICES="1")
        dc.wait_until(lambda: glob.glob(os.path.join(self.runtime, "sway-ipc.*.sock"))
                      and os.path.exists(os.path.join(self.runtime, "wayland-1")), 15, "sway to start")
        self.env["SWAYSOCK"] = glob.glob(os.path.join(self.runtime, "sway-ipc.*.sock"))[0]
        self.env["WAYLAND_DISPLAY"] = "wayland-1"
        os.environ.update(self.env)

        def host_registered():
            try:
                watcher = dbus.SessionBus().get_object(WATCHER_NAME, "/StatusNotifierWatcher", introspect=False)
                return bool(watcher.Get(WATCHER_NAME, "IsStatusNotifierHostRegistered",
                                        dbus_interface=dbus.PROPERTIES_IFACE, timeout=2))
            except dbus.DBusException:
                return False
        dc.wait_until(host_registered, 15, "waybar's tray to host StatusNotifierItems")

    def tree(self):
        out = subprocess.run(["swaymsg", "-t", "get_tree", "-r"], env=self.env, stdout=subprocess.PIPE, text=True,
                             check=False).stdout
        nodes, stack = [], [json.loads(out)] if out.strip() else []
        while stack:
            node = stack.pop()
            nodes.append(node)
            stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
        return nodes

    def grim(self, name):
        folder = dc.screenshot_folder() or self.root
        path = os.path.join(folder, "wayland-%s.png" % name)
        subprocess.run(["grim", path], env=self.env, check=False)
        return path

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if getattr(self, "bus_pid", None):
            try:
                os.kill(self.bus_pid, 15)
            except OSError:
                pass
        shutil.rmtree(self.root, ignore_errors=True)


def icon_in_panel(world, shot):
    """The bounding box of the ready image's own colours in the top bar."""
    colour = world.artwork.own["ready"][0][0]
    return shot.matching(colour, area=(400, 0, 400, 30), tolerance=12)


def menu_drawn(shot):
    """waybar's menu: a light box below the bar, (x, y, w, h), or None."""
    box = shot.matching((255, 255, 255), area=(300, 30, 500, 450), tolerance=12)
    return box if box and box[2] > 60 and box[3] > 60 else None


def check(session, world):
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "SWAYSOCK"):
        world.env[name] = session.env[name]
    world.env["QT_QPA_PLATFORM"] = "wayland"
    world.scanner("install")
    world.scanner("plug")
    agent = dc.Program([world.agent_exe], env=world.env, with_stderr=True)
    world.programs.append(agent)
    agent.expect(r".*: status item shown as a StatusNotifierItem .*", 15)
    icon = dc.wait_until(lambda: icon_in_panel(world, dc.screenshot()), 10, "the agent's icon in waybar's tray")
    session.grim("icon")
    print("icon in waybar's tray at %r" % (icon,))

    # A host's Activate opens no Qt menu (a window of its own, tiled by sway):
    # the item answers that the host shows the menu (dbusmenu).
    bus = dbus.SessionBus()
    watcher = bus.get_object(WATCHER_NAME, "/StatusNotifierWatcher", introspect=False)
    items = [str(i) for i in watcher.Get(WATCHER_NAME, "RegisteredStatusNotifierItems",
                                         dbus_interface=dbus.PROPERTIES_IFACE)]
    service = next((i for i in items if "vantle" in i), "").partition("/")[0]
    require(service, "the agent's item registered: %r" % items)
    item = bus.get_object(service, "/StatusNotifierItem", introspect=False)
    for method in ("Activate", "ContextMenu"):
        try:
            getattr(item, method)(400, 10, dbus_interface="org.kde.StatusNotifierItem", timeout=5)
            answered = "no error"
        except dbus.DBusException as error:
            answered = error.get_dbus_name()
        require(answered == "org.freedesktop.DBus.Error.NotSupported",
                "%s answered that the host shows the menu: %s" % (method, answered))
    time.sleep(1)
    windows = [n.get("name") for n in session.tree() if n.get("pid") == agent.process.pid]
    require(not windows, "no window of the agent after Activate: %r" % windows)

    dc.click(icon[0] + icon[2] // 2, icon[1] + icon[3] // 2)
    menu = dc.wait_until(lambda: menu_drawn(dc.screenshot()), 10, "waybar's menu")
    shot = dc.wait_for_menu_drawn({"x": menu[0], "y": menu[1], "w": menu[2], "h": menu[3]})
    session.grim("menu")
    box = {"x": menu[0], "y": menu[1], "w": menu[2], "h": menu[3]}
    items, separators = dc.item_and_separator_rows(shot, box)
    print("waybar's menu at %r: %d item rows, %d separator rows" % (menu, len(items), len(separators)))
    # No settings: the three fixed items and the four default jobs.
    require(len(items) == 7, "seven items drawn by waybar: %r" % items)

    # The version item: the about panel opens.
    top, height = items[1]
    dc.click(menu[0] + menu[2] // 2, top + height // 2)

    def panel():
        return next((n for n in session.tree() if n.get("pid") == agent.process.pid
                     and n.get("type") in ("con", "floating_con")), None)
    node = dc.wait_until(panel, 10, "the about panel as a window of sway")
    time.sleep(0.3)  # for the screenshot only: the panel drawn
    session.grim("about")
    node = panel()
    print("about panel: %r, focused by sway: %s" % (node.get("name"), node.get("focused")))
    require(agent.process.poll() is None, "the agent still runs")


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: %s BUNDLES_DIR BIN_DIR" % sys.argv[0])
    for tool in ("sway", "waybar", "grim", "swaymsg", "Xvfb", "xdotool"):
        if not shutil.which(tool, path="/usr/bin:/bin"):
            sys.exit("%s is missing (scripts/install-deps.sh installs it)" % tool)
    agent = os.path.join(sys.argv[1], adt.AGENT_APP, "Contents/MacOS/VantleAgent")
    if not os.access(agent, os.X_OK):
        sys.exit("%s cannot be run by uid %d (the build must be readable by others)" % (agent, os.getuid()))
    session = Session()
    world = None
    try:
        session.start()
        world = adt.World(sys.argv[1], sys.argv[2], "wayland")
        check(session, world)
    except dc.CheckFailed as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        for log in ("sway.log",):
            try:
                with open(os.path.join(session.root, log)) as f:
                    print("--- %s\n%s" % (log, f.read()[-3000:]), file=sys.stderr)
            except OSError:
                pass
        sys.exit(1)
    finally:
        if world:
            world.close()
        session.close()
    print("passed")


if __name__ == "__main__":
    main()
