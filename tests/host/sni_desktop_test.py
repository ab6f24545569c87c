"""The agent's status item on desktops that host StatusNotifierItems, on a
private desktop (scripts/desktop-session.sh) with Debian's watcher
(status-notifier-watcher) and host (gtk-sni-tray-standalone):

    sni_desktop_test.py CHECK BUNDLES_DIR BIN_DIR

The XEmbed tray (tint2) stays up throughout, so every check also sees that
the agent never shows two icons at once.
"""

import os
import signal
import subprocess
import sys
import time

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agent_desktop_test as adt  # noqa: E402
import desktop_checks as dc  # noqa: E402
import png_image  # noqa: E402

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
PROPERTIES = "org.freedesktop.DBus.Properties"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
SHOWN_AS_SNI = r".*: status item shown as a StatusNotifierItem .*"
SHOWN_IN_XEMBED = r".*: status item shown in the XEmbed system tray"
NO_TRAY = r".*: no system tray: .*"
FAKE_WATCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni_late_object_watcher.py")

require = adt.require


class Desktop:
    """The watcher and the host, started and ended by pid."""

    def __init__(self, world):
        self.world = world
        self.watcher = None
        self.host = None
        self.bus = dbus.SessionBus()

    def _start(self, args):
        return subprocess.Popen(args, env=self.world.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    @staticmethod
    def _end(process):
        if process and process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=3)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def start(self, watcher=("status-notifier-watcher",)):
        self.watcher = self._start(list(watcher))
        self.start_host()

    def start_host(self):
        self.host = self._start(["gtk-sni-tray-standalone", "--top"])
        dc.wait_until(lambda: self.watcher_property("IsStatusNotifierHostRegistered"), 10,
                      "the host registered with the watcher")

    def stop_host(self):
        self._end(self.host)
        self.host = None
        registered = lambda: self.watcher_property("IsStatusNotifierHostRegistered")  # noqa: E731
        dc.wait_until(lambda: registered() is not None and not registered(), 5, "the watcher to see the host gone")

    def stop(self):
        self._end(self.host)
        self._end(self.watcher)
        self.host = self.watcher = None
        dc.wait_until(lambda: not self.bus.name_has_owner(WATCHER_NAME), 5, "the watcher gone from the bus")

    def watcher_property(self, name):
        try:
            watcher = self.bus.get_object(WATCHER_NAME, WATCHER_PATH, introspect=False)
            return watcher.Get(WATCHER_NAME, name, dbus_interface=PROPERTIES, timeout=2)
        except dbus.DBusException:
            return None

    def items(self):
        return [str(item) for item in self.watcher_property("RegisteredStatusNotifierItems") or []]

    def agent_item(self):
        """(service, path) of the agent's registered item, or None."""
        for item in self.items():
            if "vantle" in item:
                service, _, path = item.partition("/")
                return service, "/" + path if path else "/StatusNotifierItem"
        return None


def item_proxy(bus, service, path):
    return bus.get_object(service, path, introspect=False)


def menu_of(bus, service, path):
    menu_path = item_proxy(bus, service, path).Get(ITEM, "Menu", dbus_interface=PROPERTIES)
    return bus.get_object(service, menu_path, introspect=False)


def published(menu, timeout=5):
    """The menu's items as (id, properties), as a host gets them."""
    _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU,
                                         timeout=timeout)
    return [(int(child[0]), dict(child[1])) for child in children]


def labels_of(entries):
    return [str(p.get("label", "")) for _, p in entries]


def layout(menu, until=None, what="the menu"):
    """The menu's items after the host's AboutToShow: the answer comes at
    once, the refresh it asks for is published a moment later (`until`)."""
    menu.AboutToShow(0, dbus_interface=MENU)
    if until is None:
        return published(menu)
    return dc.wait_until(lambda: (lambda e: e if until(e) else None)(published(menu)), 10, what)


def only_one_icon(desktop):
    shown_sni = desktop.agent_item() is not None and desktop.watcher_property("IsStatusNotifierHostRegistered")
    require(not (shown_sni and adt.agent_icons()), "never two icons of the agent: %r in the tray and %r on the bus"
            % (adt.agent_icons(), desktop.items()))
    return shown_sni


def wait_shown_as_sni(desktop, agent, timeout=10):
    def shown():
        only_one_icon(desktop)
        return desktop.agent_item() if not adt.agent_icons() else None
    found = dc.wait_until(shown, timeout, "the agent's item registered with the watcher")
    agent.expect(SHOWN_AS_SNI, timeout)
    return found


def start_agent(world):
    world.scanner("install")
    world.scanner("plug")
    agent = dc.Program([world.agent_exe], env=world.env, with_stderr=True)
    world.programs.append(agent)
    return agent


# --- the checks -------------------------------------------------------------

def host_before_agent(world):
    desktop = Desktop(world)
    try:
        desktop.start()
        agent = start_agent(world)
        service, path = wait_shown_as_sni(desktop, agent)
        require(not agent.saw(SHOWN_IN_XEMBED), "no XEmbed icon before the item: %r" % agent.lines)
        item = item_proxy(desktop.bus, service, path)
        props = item.GetAll(ITEM, dbus_interface=PROPERTIES)
        sizes = sorted(int(w) for w, _, _ in props["IconPixmap"])
        require({16, 22, 24, 32, 48} <= set(sizes), "the icon at every size panels ask for: %r" % sizes)
        require(props["Id"] != "VantleAgent" and props["Title"] and props["Menu"] != "/NO_DBUSMENU",
                "an id, a title and a menu of its own: %r" % {k: props[k] for k in ("Id", "Title", "Menu")})
        require(props["Status"] == "Active", "shown: %r" % props["Status"])
        # Sharp at 48 px: the art drawn at 44 px, centred pixel for pixel, not 22 px blown up.
        width, height, art = png_image.read_rgba(os.path.join(world.agent_app, "Contents/Resources/kiv_osx@2x.png"))
        side, _, argb = next(p for p in props["IconPixmap"] if int(p[0]) == 48)
        argb = bytes(argb)
        border = (48 - width) // 2
        for y in range(height):
            for x in range(width):
                r, g, b, a = art[y * width + x]
                at = ((y + border) * 48 + x + border) * 4
                require(a == 0 and argb[at] == 0 or tuple(argb[at:at + 4]) == (a, r, g, b),
                        "the 48 px icon at %d,%d: %r, the art %r" % (x, y, tuple(argb[at:at + 4]), (a, r, g, b)))
        print("registered as %s; sizes %r" % (service, sizes))
    finally:
        desktop.stop()
    # The watcher gone: back in the XEmbed tray.
    world.docked_icon(agent)
    agent.expect(SHOWN_IN_XEMBED, 5)


def menu_like_xembed(world):
    """Started on XEmbed, the host comes later: the same menu over dbusmenu,
    a choice, a refresh that shows a new job, and Activate answering while
    the agent's own menu is up."""
    art = os.path.join(world.root, "art")
    os.mkdir(art)
    red = adt._write_solid_png(os.path.join(art, "red.png"), (255, 0, 0))
    blue = adt._write_solid_png(os.path.join(art, "blue.png"), (0, 0, 255))
    world.companion_command("--clear-jobs")
    world.companion_command("--add-job", "Mail & Share", "5", "1", "4", red)
    world.companion_command("--add-job", "Blue job", "7", "2", "4", blue)
    agent = start_agent(world)
    icon = world.docked_icon(agent)
    agent.expect(SHOWN_IN_XEMBED, 5)
    xmenu, shot = adt._open_menu(world, icon)
    rows = dc.menu_rows(shot, xmenu)
    items, _ = dc.item_and_separator_rows(shot, xmenu)
    xembed_order = ["item" if row in items else "separator" for row in rows]
    red_box = adt._block(shot, xmenu, (255, 0, 0))
    blue_box = adt._block(shot, xmenu, (0, 0, 255))
    dc.key("Escape")
    dc.wait_for_no_popup(adt.AGENT_CLASS)

    desktop = Desktop(world)
    try:
        desktop.start()
        service, path = wait_shown_as_sni(desktop, agent)
        dc.wait_until(lambda: not adt.agent_icons(), 5, "the XEmbed icon to go")
        menu = menu_of(desktop.bus, service, path)
        # Brought up to date when offered to the host, before any opening.
        entries = dc.wait_until(lambda: (lambda e: e if len(e) == len(xembed_order) else None)(published(menu)), 10,
                                "the jobs published before the menu is opened")
        order = ["separator" if p.get("type") == "separator" else "item" for _, p in entries]
        require(order == xembed_order, "the same items as the XEmbed menu: %r, not %r" % (order, xembed_order))
        labels = [str(p.get("label", "")) for _, p in entries]
        require(labels[0] == "Quit Scanner Monitor" and labels[2] == "About Vantle Scan"
                and labels[5] == "Mail & Share" and labels[7] == "Blue job", "the titles as given: %r" % labels)
        require(all(bool(p.get("enabled", True)) for _, p in entries if p.get("type") != "separator"),
                "every item enabled, as on the XEmbed menu: %r" % entries)
        # Each job's function icon, square as hosts draw it, pixel for pixel as
        # the XEmbed menu drew it (its opaque pixels); the button's badge as a check.
        for (_, props), box, badged in ((entries[5], red_box, True), (entries[7], blue_box, False)):
            png = os.path.join(world.root, "job.png")
            with open(png, "wb") as f:
                f.write(bytes(props["icon-data"]))
            width, height, pixels = png_image.read_rgba(png)
            require((width, height) == (16, 16), "a square 16 x 16 job icon: %dx%d" % (width, height))
            checked = props.get("toggle-type") == "checkmark" and int(props.get("toggle-state", 0)) == 1
            require(checked == badged, "the button's badge as a check (%s): %r" % (badged, props))
            compared = 0
            for y in range(height):
                for x in range(width):
                    r, g, b, a = pixels[y * width + x]
                    if a == 255:
                        seen = shot.pixel(box[0] + x, box[1] + y)
                        require(all(abs(seen[c] - (r, g, b)[c]) <= 6 for c in range(3)),
                                "job image pixel %d,%d: %r on the XEmbed menu, %r over D-Bus" % (x, y, seen, (r, g, b)))
                        compared += 1
            require(compared >= 256, "opaque pixels compared: %d" % compared)

        # Chosen from the host's menu: launched with the job.
        menu.Event(entries[5][0], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
        world.wait_for_companion()
        adt._status_reply(world, "the status reply with launch type 1 (a job) and job 5", 1, 5)

        # The refresh asks the running companion: a job added there shows at the next opening.
        green = adt._write_solid_png(os.path.join(art, "green.png"), (0, 255, 0))
        world.companion_command("--add-job", "Green job", "9", "2", "4", green)
        layout(menu, lambda e: "Green job" in labels_of(e), "the added job after AboutToShow")

        # The host asks for the agent's own menu; Activate still answers at once while it is up.
        item = item_proxy(desktop.bus, service, path)
        item.ContextMenu(200, 40, dbus_interface=ITEM, timeout=1)
        dc.wait_for_popup(adt.AGENT_CLASS)
        start = time.monotonic()
        item.Activate(200, 40, dbus_interface=ITEM, timeout=1)
        took = time.monotonic() - start
        require(took < 1, "Activate answered in %.2f s" % took)
        print("Activate answered in %.3f s with the menu open" % took)
        dc.key("Escape")
        dc.wait_for_no_popup(adt.AGENT_CLASS)
        require(not adt.agent_icons(), "still no XEmbed icon")
    finally:
        desktop.stop()


def _stopped_companion(world, desktop):
    """The agent shown by the host, the companion launched from the host's
    menu and announced (the menu's refresh then asks it first)."""
    world.companion_command("--clear-jobs")
    art = os.path.join(world.root, "art")
    os.mkdir(art)
    world.companion_command("--add-job", "First job", "5", "1", "4",
                            adt._write_solid_png(os.path.join(art, "red.png"), (255, 0, 0)))
    desktop.start()
    agent = start_agent(world)
    service, path = wait_shown_as_sni(desktop, agent)
    menu = menu_of(desktop.bus, service, path)
    entries = dc.wait_until(lambda: (lambda e: e if "First job" in labels_of(e) else None)(published(menu)), 10,
                            "the job published")
    menu.Event(entries[3][0], "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
    companion = world.wait_for_companion()[0]
    adt._status_reply(world, "the status reply to the launched companion", 0, 0)
    return agent, item_proxy(desktop.bus, service, path), menu, companion


def host_calls(item, menu, timeout=5):
    """(name, call) for each call a host makes of an item and its menu."""
    none = dbus.Int32(0, variant_level=1)
    return [
        ("AboutToShow", lambda: menu.AboutToShow(0, dbus_interface=MENU, timeout=timeout)),
        ("Event opened", lambda: menu.Event(0, "opened", none, dbus.UInt32(0), dbus_interface=MENU, timeout=timeout)),
        ("Get Status", lambda: item.Get(ITEM, "Status", dbus_interface=PROPERTIES, timeout=timeout)),
        # Its icons as bytes: read byte by byte the client, not the agent, takes the time.
        ("GetAll", lambda: item.GetAll(ITEM, dbus_interface=PROPERTIES, timeout=timeout, byte_arrays=True)),
        ("GetLayout", lambda: published(menu, timeout=timeout)),
        ("GetGroupProperties", lambda: menu.GetGroupProperties(dbus.Array([], signature="i"),
                                                               dbus.Array([], signature="s"), dbus_interface=MENU,
                                                               timeout=timeout)),
        ("Event closed", lambda: menu.Event(0, "closed", none, dbus.UInt32(0), dbus_interface=MENU, timeout=timeout)),
    ]


def hosts_answered_while_companion_stopped(world):
    """A companion that does not answer (stopped): the agent's refresh of the
    menu waits for it, without a limit; hosts are answered at once all the
    same, from the menu last published, and get the refreshed one when the
    companion answers again."""
    desktop = Desktop(world)
    companion = None
    try:
        agent, item, menu, companion = _stopped_companion(world, desktop)
        os.kill(companion, signal.SIGSTOP)
        world.companion_command("--add-job", "Second job", "7", "2", "0")
        slowest = 0.0
        # Every call a host makes, for longer than one call's time-out.
        deadline = time.monotonic() + 8
        rounds = 0
        while time.monotonic() < deadline:
            for name, call in host_calls(item, menu):
                start = time.monotonic()
                try:
                    call()
                except dbus.DBusException as error:
                    raise dc.CheckFailed("%s with the companion stopped: %s" % (name, error)) from None
                slowest = max(slowest, time.monotonic() - start)
            rounds += 1
        require("Second job" not in labels_of(published(menu)), "the refresh waits for the stopped companion")
        print("%d rounds of host calls with the companion stopped; slowest answer %.1f ms" % (rounds, slowest * 1000))
        os.kill(companion, signal.SIGCONT)
        companion = None
        dc.wait_until(lambda: "Second job" in labels_of(published(menu)), 10,
                      "the refreshed menu published once the companion answers")
        require(agent.process.poll() is None, "the agent still runs")
    finally:
        if companion:
            os.kill(companion, signal.SIGCONT)
        desktop.stop()


def menu_current_before_opening(world):
    """GTK hosts draw the menu they have when it opens: the published menu
    follows the settings file with no host asking, so the first opening
    after the job list changed shows it whole."""
    world.companion_command("--clear-jobs")
    world.companion_command("--add-job", "First job", "5", "1", "0")
    desktop = Desktop(world)
    try:
        desktop.start()
        agent = start_agent(world)
        service, path = wait_shown_as_sni(desktop, agent)
        menu = menu_of(desktop.bus, service, path)
        layout(menu, lambda e: "First job" in labels_of(e), "the job after an opening")
        menu.Event(0, "closed", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
        for title, number in (("Second job", "6"), ("Third job", "7")):
            world.companion_command("--add-job", title, number, "2", "0")
            dc.wait_until(lambda: title in labels_of(published(menu)), 10,
                          "%s published with no host asking" % title)
        world.companion_command("--remove-job", "6")
        dc.wait_until(lambda: "Second job" not in labels_of(published(menu)), 10, "a removed job gone")
    finally:
        desktop.stop()


def sni_lost_twice_without_xembed(world):
    """No XEmbed tray: each time the panel goes the log says there is no
    tray, and the item is shown again when a panel comes back."""
    _end_xembed_tray()
    desktop = Desktop(world)
    try:
        desktop.start()
        agent = start_agent(world)
        # The panel alone, then the watcher with it, then the panel again.
        for whole in (False, True, False, True):
            wait_shown_as_sni(desktop, agent)
            if whole:
                desktop.stop()
            else:
                desktop.stop_host()
            agent.expect(NO_TRAY, 10)
            require(not agent.saw(SHOWN_IN_XEMBED), "no XEmbed tray claimed: %r" % agent.lines)
            if whole:
                desktop.start()
            else:
                desktop.start_host()
        wait_shown_as_sni(desktop, agent)
    finally:
        desktop.stop()


def freedesktop_watcher(world):
    """A watcher under the freedesktop name only."""
    desktop = Desktop(world)
    watcher = desktop._start(["/usr/bin/python3", FAKE_WATCHER, "org.freedesktop.StatusNotifierWatcher", "0"])
    try:
        agent = start_agent(world)
        agent.expect(SHOWN_AS_SNI, 10)

        def registered():
            try:
                proxy = desktop.bus.get_object("org.freedesktop.StatusNotifierWatcher", WATCHER_PATH,
                                               introspect=False)
                return [str(i) for i in proxy.Get("org.freedesktop.StatusNotifierWatcher",
                                                  "RegisteredStatusNotifierItems", dbus_interface=PROPERTIES)]
            except dbus.DBusException:
                return None
        items = dc.wait_until(registered, 5, "the item registered with the freedesktop watcher")
        require(any("vantle" in i for i in items), "the agent's item registered: %r" % items)
        dc.wait_until(lambda: not adt.agent_icons(), 5, "no XEmbed icon beside it")
    finally:
        Desktop._end(watcher)


def watcher_restarts(world):
    desktop = Desktop(world)
    try:
        desktop.start()
        agent = start_agent(world)
        wait_shown_as_sni(desktop, agent)
        started = time.monotonic()
        for _ in range(10):
            desktop.stop()
            desktop.start()
            wait_shown_as_sni(desktop, agent)
        print("ten restarts in %.1f s" % (time.monotonic() - started))

        # A watcher that owns its name a while before its object answers.
        desktop.stop()
        desktop.start(watcher=("/usr/bin/python3", FAKE_WATCHER))
        wait_shown_as_sni(desktop, agent)
    finally:
        desktop.stop()


def host_goes_watcher_stays(world):
    """The panel ends but the watcher stays (Debian's watcher says nothing
    when a host goes): the icon moves to the XEmbed tray, and back to the
    panel when one comes again."""
    desktop = Desktop(world)
    try:
        desktop.start()
        agent = start_agent(world)
        wait_shown_as_sni(desktop, agent)
        desktop.stop_host()
        world.docked_icon(agent)
        agent.expect(SHOWN_IN_XEMBED, 5)
        desktop.start_host()
        wait_shown_as_sni(desktop, agent)
        dc.wait_until(lambda: not adt.agent_icons(), 5, "the XEmbed icon to go")
        require(len([i for i in desktop.items() if "vantle" in i]) == 1,
                "the item registered once with the watcher: %r" % desktop.items())
    finally:
        desktop.stop()


def _end_xembed_tray():
    """The session's XEmbed tray ended (by its pid)."""
    for pid in os.environ.get("DESKTOP_SESSION_PIDS", "").split():
        try:
            with open("/proc/%s/comm" % pid) as f:
                if f.read().strip() == "tint2":
                    os.kill(int(pid), signal.SIGTERM)
        except OSError:
            continue


def no_tray_at_all(world):
    _end_xembed_tray()
    agent = start_agent(world)
    agent.expect(NO_TRAY, 10)
    world.scanner("press", "1")
    world.wait_for_companion()
    adt._status_reply(world, "the status reply with launch type 2 and data 1", 2, 1)


CHECKS = {f.__name__: f for f in (host_before_agent, menu_like_xembed, watcher_restarts, host_goes_watcher_stays,
                                  no_tray_at_all, hosts_answered_while_companion_stopped, menu_current_before_opening,
                                  sni_lost_twice_without_xembed, freedesktop_watcher)}

if __name__ == "__main__":
    adt.run(CHECKS)
